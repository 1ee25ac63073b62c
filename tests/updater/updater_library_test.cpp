// The native updater library through its C interface: in this process for request handling
// that needs no installation, and in a probe program inside a fake installation otherwise.
#include "fake_installation.h"

#include <gtest/gtest.h>
#include <zip.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <functional>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace vantrel::test {
namespace {

using CallFn = char* (*)(const char*);
using FreeFn = void (*)(char*);

// Loads the updater library named by VANTREL_UPDATER_LIB into this test process; RTLD_NOW resolves
// every symbol at load, so a library with an unresolvable symbol fails here.
class Library {
public:
    Library() {
        const char* path = std::getenv("VANTREL_UPDATER_LIB");
        _handle = path ? dlopen(path, RTLD_NOW | RTLD_LOCAL) : nullptr;
        if (!_handle) throw std::runtime_error("cannot load the updater library");
        call = reinterpret_cast<CallFn>(dlsym(_handle, "vantrel_update_call"));
        release = reinterpret_cast<FreeFn>(dlsym(_handle, "vantrel_update_free"));
    }
    ~Library() { dlclose(_handle); }
    // Copies the response into a string before handing it back to the library's release, so the
    // text stays usable afterwards; a null response becomes "<null>" so that comparisons fail with
    // readable output.
    std::string ask(const char* request) const {
        char* r = call(request);
        std::string text = r ? r : "<null>";
        release(r);
        return text;
    }
    CallFn call = nullptr;
    FreeFn release = nullptr;

private:
    void* _handle = nullptr;
};

/// The single member of a response, checking that the text is compact JSON with one member.
std::pair<std::string, json> member(const std::string& response) {
    // The response must parse, hold exactly one member and equal its own compact dump, so any
    // whitespace or a second member fails.
    json parsed = json::parse(response);
    EXPECT_TRUE(parsed.is_object()) << response;
    EXPECT_EQ(parsed.size(), 1u) << response;
    EXPECT_EQ(parsed.dump(), response) << "not compact";
    return {parsed.begin().key(), parsed.begin().value()};
}

// Status 10 means the library returned instead of ending the process; only then is the output
// parsed, because after another status it may not be JSON.
void expectRefused(const ProcessResult& r) {
    EXPECT_EQ(r.status, 10) << r.out;
    if (r.status == 10) {
        EXPECT_EQ(member(r.out), std::make_pair(std::string("error"), json(kRefused)));
    }
}

// ASSERT stops the test when the status is wrong, since the output is then not a response.
void expectResult(const ProcessResult& r, const json& expected) {
    ASSERT_EQ(r.status, 10) << r.out;
    EXPECT_EQ(member(r.out), std::make_pair(std::string("result"), expected));
}

TEST(UpdaterCall, MalformedRequestsGetTheGenericErrorAsCompactJson) {
    Library lib;
    // A null request gets its own "Missing request" text, not the generic refusal that every other
    // malformed request gets.
    EXPECT_EQ(lib.ask(nullptr), R"({"error":"Missing request"})");
    // Releasing a null response must be accepted without effect.
    lib.release(nullptr);

    // 200000 opening and 200000 closing brackets, and 100000 nested objects below, check that
    // extreme nesting still returns the generic error and the process survives to return it.
    std::string deep(200000, '[');
    deep += std::string(200000, ']');
    std::string deepObject;
    for (int i = 0; i < 100000; ++i) deepObject += R"({"a":)";
    deepObject += "1" + std::string(100000, '}');
    const std::vector<std::string> requests = {
        "",
        "{",
        "[]",
        R"("identity")",
        R"({"method":1})",
        R"({"verb":"identity"})",
        R"({"method":"identity"} x)",
        R"({"method":"identity"}{})",
        "{\"method\":\"identity\",\"x\":\"\xff\xfe\"}",
        "{\"method\":\"ident\xc3\x28ity\"}",
        "{\"method\":\"\xed\xa0\x80\"}",          // encoded surrogate
        "{\"method\":\"\xc0\xaf\"}",              // overlong
        "\xef\xbb\xbf{\"method\":\"identity\"}",  // byte order mark
        deep,
        deepObject,
        // Well-formed, but this process does not run from an AppImage.
        R"({"method":"identity"})",
        " \t\r\n{\"method\":\"prepare\"} \n",
    };
    // Every request, even the two well-formed ones, must get the same error, because this process
    // has no installation; the trace is cut to 60 characters to keep the huge requests readable.
    for (const auto& request : requests) {
        SCOPED_TRACE(request.substr(0, 60));
        EXPECT_EQ(member(lib.ask(request.c_str())), std::make_pair(std::string("error"), json(kRefused)));
    }
}

// Each test gets a fresh fake installation, so lock, staging and image states never carry over
// between tests.
class UpdaterInstallation : public ::testing::Test {
protected:
    FakeInstallation inst;
};

// Identity both reports the installed manifest and creates the staging directory with mode 0700.
TEST_F(UpdaterInstallation, IdentityReportsTheInstalledManifestAndCreatesAPrivateStagingDirectory) {
    expectResult(inst.call({{"method", "identity"}}),
                 {{"version", "1.2.3"}, {"packageId", "vantrel"}, {"install", true}});
    struct stat st {};
    // lstat, not stat, so a link to a directory there would fail the S_ISDIR check.
    ASSERT_EQ(lstat(inst.staging().c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // A loosened staging directory is made private again.
    fs::permissions(inst.staging(), fs::perms(0777));
    expectResult(inst.call({{"method", "identity"}}),
                 {{"version", "1.2.3"}, {"packageId", "vantrel"}, {"install", true}});
    ASSERT_EQ(lstat(inst.staging().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

// The accepted request carries an extra member and a non-ASCII character and is wrapped in JSON
// whitespace; extra members are ignored.
TEST_F(UpdaterInstallation, OnlyOneJsonObjectWithWhitespaceAroundIsARequest) {
    const json identity = {{"version", "1.2.3"}, {"packageId", "vantrel"}, {"install", true}};
    expectResult(inst.callText(" \t\r\n{\"method\":\"identity\",\"note\":\"caf\u00e9\"} \n"), identity);
    // Refused: trailing text, a second object, a byte order mark, an invalid UTF-8 byte, a method
    // given as an array, and a trailing form feed, which is not whitespace in JSON.
    for (const char* refused :
         {"{\"method\":\"identity\"} x", "{\"method\":\"identity\"}{}", "\xef\xbb\xbf{\"method\":\"identity\"}",
          "{\"method\":\"identity\",\"x\":\"\xff\"}", "{\"method\":[\"identity\"]}", "{\"method\":\"identity\"}\f"}) {
        SCOPED_TRACE(refused);
        expectRefused(inst.callText(refused));
    }
}

// Identity still answers when APPIMAGE names a link to the real image, but reports install as
// false.
TEST_F(UpdaterInstallation, IdentityThroughALinkedAppImageIsNotInstallable) {
    fs::path link = inst.root() / "links/Vantrel.AppImage";
    fs::create_directories(link.parent_path());
    fs::create_symlink(inst.appImage(), link);
    expectResult(inst.call({{"method", "identity"}}, {{"APPIMAGE", link.string()}}),
                 {{"version", "1.2.3"}, {"packageId", "vantrel"}, {"install", false}});
}

TEST_F(UpdaterInstallation, LocatingTheInstallationFails) {
    fs::path elsewhere = inst.root() / "elsewhere/vantrel";
    fs::create_directories(elsewhere.parent_path());
    // A copy of the installed program outside usr/bin, run directly in one case below.
    fs::copy_file(inst.binDir() / "vantrel", elsewhere);
    // Target of the linked staging case; it must stay empty in every case, which catches writes
    // that follow the link.
    fs::create_directories(inst.root() / "real-staging");

    struct Case {
        const char* name;
        EnvChanges env;
        std::function<void()> arrange;
        fs::path program;
    };
    // An empty program path means the installed usr/bin program; entries in env are laid over the
    // installation's environment.
    const std::vector<Case> cases = {
        {"no APPIMAGE", {{"APPIMAGE", std::nullopt}}, {}, {}},
        {"APPIMAGE names a missing file", {{"APPIMAGE", (inst.appDir() / "gone.AppImage").string()}}, {}, {}},
        {"executable outside usr/bin", {}, {}, elsewhere},
        {"staging directory is a symbolic link",
         {},
         [&] { fs::create_directory_symlink(inst.root() / "real-staging", inst.staging()); },
         {}},
        {"staging path is a file", {}, [&] { writeFile(inst.staging(), "x"); }, {}},
        {"read-only folder holding the AppImage",
         {{"PROBE_DROP_DAC", "1"}},
         [&] { fs::permissions(inst.appDir(), fs::perms(0555)); },
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::error_code ignored;
        // Undoes the previous case first: the folder is writable again and any staging directory,
        // file or link is gone; errors are ignored because often there is nothing to undo.
        fs::permissions(inst.appDir(), fs::perms(0755), ignored);
        fs::remove_all(inst.staging(), ignored);
        fs::remove(inst.staging(), ignored);
        if (c.arrange) c.arrange();
        EnvChanges env = inst.env;
        env["PROBE_MODE"] = "call";
        for (const auto& [k, v] : c.env) env[k] = v;
        // Both identity and prepare must be refused in each case, so neither method gets past
        // locating the installation.
        for (const char* method : {"identity", "prepare"}) {
            env["PROBE_REQUEST"] = json{{"method", method}}.dump();
            expectRefused(runProcess(c.program.empty() ? inst.binDir() / "vantrel" : c.program, {}, env));
        }
        EXPECT_TRUE(fs::is_empty(inst.root() / "real-staging")) << "nothing written through the link";
    }
    fs::permissions(inst.appDir(), fs::perms(0755));
}

// The good request passes first, so every refused request below differs from a working one in only
// the change it names.
TEST_F(UpdaterInstallation, PrepareVerifiesThePackageByteForByte) {
    fs::path pkg = inst.package("good.nupkg", FakeInstallation::manifest("1.3.0"), inst.recordingProgram());
    const json good = FakeInstallation::request("prepare", "1.3.0", pkg);
    expectResult(inst.call(good), json::object());

    const std::string bytes = readFile(pkg);
    const std::string hash = sha256Hex(bytes);
    // Copies one byte shorter and one byte longer than the declared length, and a link to the good
    // package, to test length and link checks apart from the hash.
    fs::path shortPkg = inst.root() / "packages/short.nupkg";
    writeFile(shortPkg, bytes.substr(0, bytes.size() - 1));
    fs::path longPkg = inst.root() / "packages/long.nupkg";
    writeFile(longPkg, bytes + "x");
    fs::path linked = inst.root() / "packages/linked.nupkg";
    fs::create_symlink(pkg, linked);

    // Copies the good request and applies one change to the copy.
    auto with = [&](const std::function<void(json&)>& change) {
        json r = good;
        change(r);
        return r;
    };
    // An uppercase copy of the hash is refused, so only lowercase hex is accepted.
    std::string upper = hash;
    for (char& c : upper) c = static_cast<char>(std::toupper(c));
    std::string wrong = hash;
    // Swapping the first digit between 0 and 1 gives a hash that is still valid lowercase hex of
    // the right length but names other bytes.
    wrong[0] = wrong[0] == '0' ? '1' : '0';

    // The NUL case checks that an embedded NUL is not cut off, which would leave exactly the good
    // path; a size given as text, negative or fractional is refused even when its value matches.
    const std::vector<std::pair<const char*, json>> refused = {
        {"shorter than declared", with([&](json& r) { r["path"] = shortPkg.string(); })},
        {"longer than declared", with([&](json& r) { r["path"] = longPkg.string(); })},
        {"wrong hash", with([&](json& r) { r["release"]["artifact"]["sha256"] = wrong; })},
        {"uppercase hash", with([&](json& r) { r["release"]["artifact"]["sha256"] = upper; })},
        {"hash too short", with([&](json& r) { r["release"]["artifact"]["sha256"] = hash.substr(1); })},
        {"hash not hex", with([&](json& r) { r["release"]["artifact"]["sha256"] = "g" + hash.substr(1); })},
        {"hash missing", with([&](json& r) { r["release"]["artifact"].erase("sha256"); })},
        {"negative size", with([&](json& r) { r["release"]["artifact"]["byteLength"] = -1; })},
        {"fractional size", with([&](json& r) { r["release"]["artifact"]["byteLength"] = 10.5; })},
        {"size as text", with([&](json& r) { r["release"]["artifact"]["byteLength"] = std::to_string(bytes.size()); })},
        {"no artifact", with([&](json& r) { r["release"].erase("artifact"); })},
        {"no path", with([&](json& r) { r.erase("path"); })},
        {"path cut short by a NUL", with([&](json& r) { r["path"] = pkg.string() + std::string(1, '\0') + "x"; })},
        {"missing file", with([&](json& r) { r["path"] = (inst.root() / "packages/none.nupkg").string(); })},
        {"package through a link", with([&](json& r) { r["path"] = linked.string(); })},
        {"a directory", with([&](json& r) { r["path"] = (inst.root() / "packages").string(); })},
        {"unknown operation after a good package", with([&](json& r) { r["method"] = "remove"; })},
    };
    for (const auto& [name, request] : refused) {
        SCOPED_TRACE(name);
        expectRefused(inst.call(request));
    }
    // Checking a package, even in the refused cases, leaves its bytes unchanged.
    EXPECT_EQ(readFile(pkg), bytes) << "a checked package is left as it is";
}

// The first prepare leaves the lock file behind in staging, so it can be opened below.
TEST_F(UpdaterInstallation, ASecondPrepareFailsAtOnceWhileTheLockIsHeld) {
    fs::path pkg = inst.package("good.nupkg", FakeInstallation::manifest("1.3.0"), inst.recordingProgram());
    const json request = FakeInstallation::request("prepare", "1.3.0", pkg);
    expectResult(inst.call(request), json::object());  // creates the lock file

    // The lock is per open file: this process holding it stands for a prepare in progress.
    int fd = open((inst.staging() / "vantrel-install.lock").c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);
    expectRefused(inst.call(request));
    // Install is refused under the same lock, and the installed image still holds the old program.
    expectRefused(inst.call(FakeInstallation::request("install", "1.3.0", pkg)));
    EXPECT_EQ(readFile(inst.appImage()), FakeInstallation::kOldProgram);
    // Identity takes no lock.
    expectResult(inst.call({{"method", "identity"}}),
                 {{"version", "1.2.3"}, {"packageId", "vantrel"}, {"install", true}});
    close(fd);
    // Closing the descriptor releases the lock, and the same prepare succeeds again.
    expectResult(inst.call(request), json::object());
}

// The lock path is a link to a file that does not exist yet.
TEST_F(UpdaterInstallation, ALinkedLockFileIsRefused) {
    fs::path pkg = inst.package("good.nupkg", FakeInstallation::manifest("1.3.0"), inst.recordingProgram());
    fs::create_directories(inst.staging());
    fs::path target = inst.root() / "elsewhere.lock";
    fs::create_symlink(target, inst.staging() / "vantrel-install.lock");
    expectRefused(inst.call(FakeInstallation::request("prepare", "1.3.0", pkg)));
    // The refusal must come before anything opens through the link, since an open that creates
    // would make the target file.
    EXPECT_FALSE(fs::exists(target));
}

TEST_F(UpdaterInstallation, InstallSwapsTheAppImageStartsItAndEndsTheProcess) {
    // The release package comes from the package tool, as for a real release.
    fs::path image = inst.root() / "build/Vantrel-1.3.0.AppImage";
    // Written with mode 0644; the check after install expects 0755, so install sets the executable
    // mode itself.
    writeFile(image, inst.recordingProgram(), fs::perms(0644));
    fs::path pkg = inst.root() / "packages/vantrel-1.3.0.nupkg";
    fs::create_directories(pkg.parent_path());
    const char* tool = std::getenv("VANTREL_NUPKG_TOOL");
    ASSERT_TRUE(tool);
    // Packs the image with the external tool named by VANTREL_NUPKG_TOOL and requires it to
    // succeed.
    ASSERT_EQ(runProcess(tool,
                         {"pack", "--id", "vantrel", "--version", "1.3.0", "--os", "linux", "--arch", "x64",
                          "--appimage", image.string(), "--output", pkg.string()},
                         {})
                  .status,
              0);

    ProcessResult r = inst.call(FakeInstallation::request("install", "1.3.0", pkg));
    // Status 0 with no output means the library ended the process, since the probe would otherwise
    // print and exit with 10.
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(readFile(inst.appImage()), inst.recordingProgram());
    EXPECT_EQ(fs::status(inst.appImage()).permissions() & fs::perms::all, fs::perms(0755));

    // The new version starts while the probe ends, so the test polls for its record for up to 400
    // times 25 ms, ten seconds.
    for (int i = 0; i < 400 && !fs::exists(inst.record()); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    ASSERT_TRUE(fs::exists(inst.record())) << "the new version was not started";
    const std::string started = readFile(inst.record());
    // The started program received no arguments, kept an ordinary variable, and lost the three
    // AppImage variables of the old run.
    EXPECT_NE(started.find("args=0\n"), std::string::npos) << started;
    EXPECT_NE(started.find("\nVANTREL_TEST_MARKER=kept\n"), std::string::npos) << started;
    for (const char* gone : {"\nAPPIMAGE=", "\nAPPDIR=", "\nARGV0="})
        EXPECT_EQ(started.find(gone), std::string::npos) << gone;

    // After install, staging holds only the lock file, so the extraction directory was removed.
    EXPECT_EQ(inst.stagingEntries(), std::vector<std::string>{"vantrel-install.lock"}) << "temporary directory left";

    // The running new version must not hold the install lock on: it prepares its own updates.
    fs::path next = inst.package("next.nupkg", FakeInstallation::manifest("1.4.0"), "#!/bin/sh\n");
    // If the started program had inherited the install lock, this prepare would be refused like
    // the one in the lock test.
    expectResult(inst.call(FakeInstallation::request("prepare", "1.4.0", next)), json::object());
    writeFile(inst.record().string() + ".done", "");
}

TEST_F(UpdaterInstallation, RefusedInstallsLeaveTheInstalledAppImageUntouched) {
    const std::string program = inst.recordingProgram();
    auto pkg = [&](const std::string& name, nupkg::ManifestFields m) { return inst.package(name, m, program); };
    // Builds a 1.3.0 manifest with one change, so each case differs from an installable package in
    // a single field.
    auto other = [](auto change) {
        auto m = FakeInstallation::manifest("1.3.0");
        change(m);
        return m;
    };
    fs::path good = pkg("good.nupkg", FakeInstallation::manifest("1.3.0"));
    fs::path link = inst.root() / "links/Vantrel.AppImage";
    fs::create_directories(link.parent_path());
    fs::create_symlink(inst.appImage(), link);

    struct Case {
        const char* name;
        json request;
        // Cases without env run with the installation's environment unchanged.
        EnvChanges env = {};
    };
    // Refused because not newer: 1.2.3, 1.2.2 and 1.2.3-rc.1, which orders below 1.2.3; a
    // description of 2 << 20 = 2,097,152 bytes exceeds 1 MiB, 1,048,576 bytes; 1.3.0+5 differs in
    // text from the requested 1.3.0.
    const std::vector<Case> cases = {
        {"equal version", FakeInstallation::request("install", "1.2.3", pkg("same.nupkg", FakeInstallation::manifest("1.2.3")))},
        {"lower version", FakeInstallation::request("install", "1.2.2", pkg("lower.nupkg", FakeInstallation::manifest("1.2.2")))},
        {"pre-release of the installed version",
         FakeInstallation::request("install", "1.2.3-rc.1", pkg("pre.nupkg", FakeInstallation::manifest("1.2.3-rc.1")))},
        {"other id", FakeInstallation::request("install", "1.3.0", pkg("id.nupkg", other([](auto& m) { m.id = "other"; })))},
        {"other os", FakeInstallation::request("install", "1.3.0", pkg("os.nupkg", other([](auto& m) { m.os = "windows"; })))},
        {"other architecture",
         FakeInstallation::request("install", "1.3.0", pkg("arch.nupkg", other([](auto& m) { m.machineArchitecture = "arm64"; })))},
        {"version text differs from the display version",
         FakeInstallation::request("install", "1.3.0", pkg("build.nupkg", FakeInstallation::manifest("1.3.0+5")))},
        {"manifest without id", FakeInstallation::request("install", "1.3.0", pkg("noid.nupkg", other([](auto& m) { m.id.clear(); })))},
        {"manifest over 1 MiB",
         FakeInstallation::request("install", "1.3.0",
                                   pkg("big.nupkg", other([](auto& m) { m.description.assign(2 << 20, 'x'); })))},
        {"no AppImage entry",
         FakeInstallation::request("install", "1.3.0",
                                   inst.package("noimage.nupkg", FakeInstallation::manifest("1.3.0"), std::nullopt))},
        {"entry named only like an image",
         FakeInstallation::request("install", "1.3.0",
                                   inst.package("appimagedir.nupkg", FakeInstallation::manifest("1.3.0"), program, "Vantrel.AppImage.txt"))},
        {"no display version",
         [&] {
             // A valid install request with only the display version removed.
             json r = FakeInstallation::request("install", "1.3.0", good);
             r["release"].erase("displayVersion");
             return r;
         }()},
        {"AppImage reached through a link", FakeInstallation::request("install", "1.3.0", good), {{"APPIMAGE", link.string()}}},
    };
    // Each refusal must leave the old program in place, the link still a link and staging holding
    // only the lock file.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        expectRefused(inst.call(c.request, c.env));
        EXPECT_EQ(readFile(inst.appImage()), FakeInstallation::kOldProgram);
        EXPECT_TRUE(fs::is_symlink(link));
        EXPECT_EQ(inst.stagingEntries(), std::vector<std::string>{"vantrel-install.lock"});
    }
    // No case may start any program, checked once after all cases.
    EXPECT_FALSE(fs::exists(inst.record())) << "nothing was started";
}

TEST_F(UpdaterInstallation, AFailedStartPutsThePreviousAppImageBack) {
    // Passes every check and is swapped in, but cannot be executed.
    fs::path pkg = inst.package("broken.nupkg", FakeInstallation::manifest("1.3.0"), "#!/nonexistent/interpreter\n");
    expectRefused(inst.call(FakeInstallation::request("install", "1.3.0", pkg)));
    EXPECT_EQ(readFile(inst.appImage()), FakeInstallation::kOldProgram);
    // The mode is put back too, not just the contents.
    EXPECT_EQ(fs::status(inst.appImage()).permissions() & fs::perms::all, fs::perms(0755));
    EXPECT_EQ(inst.stagingEntries(), std::vector<std::string>{"vantrel-install.lock"});

    // The lock went with the failed call: a good package installs next.
    fs::path good = inst.package("good.nupkg", FakeInstallation::manifest("1.3.0"), inst.recordingProgram());
    EXPECT_EQ(inst.call(FakeInstallation::request("install", "1.3.0", good)).status, 0);
    EXPECT_EQ(readFile(inst.appImage()), inst.recordingProgram());
    writeFile(inst.record().string() + ".done", "");
}

TEST_F(UpdaterInstallation, BootstrapHandsTheHookArgumentsOverWithAnEmptyPackageFolder) {
    // Start-up without hook arguments: the application goes on.
    EXPECT_EQ(inst.bootstrap({}).out, "returned");
    struct stat st {};
    // Even a start without hook arguments creates staging/bootstrap-empty as a directory with mode
    // 0700.
    ASSERT_EQ(lstat((inst.staging() / "bootstrap-empty").c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // An option the bootstrap does not know is no hook, and the application goes on.
    EXPECT_EQ(inst.bootstrap({"--some-option"}).out, "returned");

    // A lifecycle hook start ends the process.
    ProcessResult hook = inst.bootstrap({"--vantrel-hook-updated", "1.3.0"});
    // Status 0 and empty output show that bootstrap ended the process before the probe could print
    // "returned".
    EXPECT_EQ(hook.status, 0);
    EXPECT_EQ(hook.out, "");

    // A package folder that is not empty is not handed over at all.
    writeFile(inst.staging() / "bootstrap-empty/stray.nupkg", "x");
    // The same hook start now returns, because the package folder holds a stray file.
    EXPECT_EQ(inst.bootstrap({"--vantrel-hook-updated", "1.3.0"}).out, "returned");

    // Outside an AppImage it does nothing and returns.
    EnvChanges env = inst.env;
    env["APPIMAGE"] = std::nullopt;
    env["PROBE_MODE"] = "bootstrap";
    // Without APPIMAGE even a hook argument is ignored.
    EXPECT_EQ(runProcess(inst.binDir() / "vantrel", {"--vantrel-hook-updated"}, env).out, "returned");
}

/// One entry of a package written as given: a name, its bytes, and whether the archive calls
/// it a symbolic link. Stored uncompressed, so that its bytes can be found in the file.
struct RawEntry {
    // Entry name written exactly as given, including parent-directory parts.
    std::string name;
    std::string data;
    // When set, data is the link's target text and the entry is marked as a link.
    bool link = false;
};

/// A package with entries no packaging tool would write.
fs::path rawPackage(const fs::path& path, const std::vector<RawEntry>& entries) {
    fs::create_directories(path.parent_path());
    int error = 0;
    // ZIP_TRUNCATE replaces any earlier archive at the path.
    zip_t* zip = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (!zip) throw std::runtime_error("cannot create " + path.string());
    for (const auto& e : entries) {
        // libzip reads the buffer only at zip_close, so the entries must stay alive until then,
        // which they do as a parameter.
        zip_source_t* source = zip_source_buffer(zip, e.data.data(), e.data.size(), 0);
        const zip_int64_t index = zip_file_add(zip, e.name.c_str(), source, ZIP_FL_ENC_UTF_8);
        if (index < 0) throw std::runtime_error("cannot add " + e.name);
        // Stored without compression so that the entry's bytes appear verbatim in the file, which
        // the checksum case searches for.
        zip_set_file_compression(zip, static_cast<zip_uint64_t>(index), ZIP_CM_STORE, 0);
        // With ZIP_OPSYS_UNIX the upper 16 bits of the external attributes carry the Unix mode;
        // S_IFLNK with 0777 makes the entry a symbolic link.
        if (e.link)
            zip_file_set_external_attributes(zip, static_cast<zip_uint64_t>(index), 0, ZIP_OPSYS_UNIX,
                                             static_cast<zip_uint32_t>(S_IFLNK | 0777) << 16);
    }
    if (zip_close(zip) != 0) throw std::runtime_error("cannot write " + path.string());
    return path;
}

// Each case runs in its own fake installation, with a file outside that must keep its bytes and
// its 0600 mode whatever the package does.
TEST(UpdaterHostileArchives, EntriesNeverChooseWhereAnythingIsWritten) {
    const std::string nuspec = nupkg::manifestXml(FakeInstallation::manifest("1.3.0"));
    struct Case {
        const char* name;
        std::function<fs::path(const FakeInstallation&)> make;
        bool installs;
    };
    // installs tells whether the package is expected to install; all other cases must be refused
    // and start nothing.
    const std::vector<Case> cases = {
        // Entry names are never paths: the image lands where the installation is, and only there.
        {"image named up and out of the staging directory",
         [&](const FakeInstallation& inst) {
             return rawPackage(inst.root() / "packages/up.nupkg",
                               {{"vantrel.nuspec", nuspec}, {"../../escaped.AppImage", inst.recordingProgram()}});
         },
         true},
        {"manifest only up and out of the archive's root",
         [&](const FakeInstallation& inst) {
             return rawPackage(inst.root() / "packages/manifest.nupkg",
                               {{"../vantrel.nuspec", nuspec}, {"Vantrel.AppImage", inst.recordingProgram()}});
         },
         false},
        // Extracted as the link's text in a file of its own; that text is no program.
        {"image as a link to a file outside",
         [&](const FakeInstallation& inst) {
             return rawPackage(
                 inst.root() / "packages/link.nupkg",
                 {{"vantrel.nuspec", nuspec}, {"Vantrel.AppImage", (inst.root() / "outside").string(), true}});
         },
         false},
        {"image whose bytes differ from its checksum",
         [&](const FakeInstallation& inst) {
             const fs::path pkg = rawPackage(
                 inst.root() / "packages/crc.nupkg",
                 {{"vantrel.nuspec", nuspec}, {"Vantrel.AppImage", inst.recordingProgram() + "#CHECKSUMMED\n"}});
             // Changes the C of CHECKSUMMED to X in the stored bytes, keeping the size but making
             // the entry's data disagree with its recorded checksum.
             std::string bytes = readFile(pkg);
             const auto at = bytes.find("#CHECKSUMMED");
             if (at == std::string::npos) throw std::runtime_error("stored bytes not found");
             bytes[at + 1] = 'X';
             writeFile(pkg, bytes);
             return pkg;
         },
         false},
    };
    // Taken before the cases, so the check at the end looks for an escaped image in the working
    // directory and its two parents.
    const fs::path cwd = fs::current_path();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeInstallation inst;
        writeFile(inst.root() / "outside", "not to be touched\n", fs::perms(0600));
        const fs::path pkg = c.make(inst);
        const ProcessResult r = inst.call(FakeInstallation::request("install", "1.3.0", pkg));
        // An installed case also starts the new version, so it waits up to ten seconds for the
        // record as the install test does.
        if (c.installs) {
            EXPECT_EQ(r.status, 0) << r.out;
            EXPECT_EQ(readFile(inst.appImage()), inst.recordingProgram());
            for (int i = 0; i < 400 && !fs::exists(inst.record()); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(25));
            EXPECT_TRUE(fs::exists(inst.record())) << "the new version was not started";
            writeFile(inst.record().string() + ".done", "");
        } else {
            expectRefused(r);
            EXPECT_EQ(readFile(inst.appImage()), FakeInstallation::kOldProgram);
            EXPECT_FALSE(fs::exists(inst.record())) << "something was started";
        }
        // The installed image must be a regular file, never a link taken from the archive.
        EXPECT_FALSE(fs::is_symlink(inst.appImage()));
        EXPECT_EQ(readFile(inst.root() / "outside"), "not to be touched\n");
        EXPECT_EQ(fs::status(inst.root() / "outside").permissions() & fs::perms::all, fs::perms(0600));
        EXPECT_EQ(inst.stagingEntries(), std::vector<std::string>{"vantrel-install.lock"});
        // Walks the whole installation: no link may exist anywhere, and no file named
        // escaped.AppImage.
        for (const auto& e : fs::recursive_directory_iterator(inst.root())) {
            EXPECT_FALSE(e.is_symlink()) << e.path();
            EXPECT_NE(e.path().filename(), "escaped.AppImage") << e.path();
        }
        for (const fs::path& dir : {cwd, cwd.parent_path(), cwd.parent_path().parent_path()})
            EXPECT_FALSE(fs::exists(dir / "escaped.AppImage")) << dir;
    }
}

}  // namespace
}  // namespace vantrel::test
