// The desktop adapter with the real native library: outside an installation (a development
// build), and inside a fake AppImage installation where this test binary runs a copy of itself
// from the image's usr/bin.
#include "update/adapters/desktop_updater.h"

#include "await.h"
#include "nupkg_writer.h"
#include "temp_dir.h"

#include <QProcess>
#include <QProcessEnvironment>

#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace vantrel {
namespace {

namespace fs = std::filesystem;
using test::await;
using test::TempDir;

// The message the real library's refusal produces when this process is not inside an installation;
// both prepare and install must surface it word for word.
constexpr const char* kRefused = "Native update validation failed. Check installation permissions and retry.";

// Path of the real native library from the environment; if the variable is unset the result is
// empty, which the adapter must also survive.
QString realLibrary() { return QString::fromLocal8Bit(qgetenv("VANTREL_UPDATER_LIB")); }

// Build defaults to "42", which identity reports as the number 42; a non-numeric build such as
// "12a" comes back as 0.
PackageInfo package(QString build = QStringLiteral("42")) {
    return PackageInfo{QStringLiteral("vantrel"), QStringLiteral("1.0.0"), std::move(build)};
}

// Parent folders are created first and the file is truncated before the mode is set, so scripts
// written with 0755 can be run directly.
void writeFile(const fs::path& path, const std::string& bytes, fs::perms mode = fs::perms(0644)) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    fs::permissions(path, mode);
}

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

/// A stand-in for "uname" that reports `release` for "-r".
QString fakeUname(const TempDir& dir, const std::string& release) {
    // The file name is derived from a hash of the release text, so several scripts can share one
    // folder, and writing the same release again overwrites the same script.
    fs::path script = dir / ("uname-" + std::to_string(std::hash<std::string>{}(release)));
    // The script prints the release only for "-r"; with any other argument the test fails and it
    // prints nothing.
    writeFile(script, "#!/bin/sh\n[ \"$1\" = \"-r\" ] && echo '" + release + "'\n", fs::perms(0755));
    return QString::fromStdString(script.string());
}

// Builds release 1.3.0 with build 130 and full rollout. The default artifact claims 3 bytes, the
// size of the "abc" package used in the error test.
Release release(const std::string& minimumOs, bool manualDownload, Json artifact = nullptr) {
    Json j = {{"releaseId", "r-1.3.0"}, {"applicationId", "vantrel"}, {"displayVersion", "1.3.0"},
              {"build", 130},           {"minimumOs", minimumOs},     {"notes", "Fixes."},
              {"enabled", true},        {"rolloutPercentage", 100}};
    // Without a usable native library, this path is the only thing that lets a release be
    // eligible.
    if (manualDownload) j["manualDownloadPath"] = "downloads/vantrel-1.3.0.AppImage";
    // A caller-supplied artifact, like the one hashed from a real package in the installation
    // test, replaces the default.
    if (artifact.is_null())
        artifact = {{"relativePath", "releases/vantrel-1.3.0.nupkg"},
                    {"format", "nupkg"},
                    {"byteLength", 3},
                    {"sha256", std::string(64, 'a')}};
    j["artifact"] = artifact;
    return Release(j);
}

// The expectations show that only a leading triple of numbers is taken: "6.8.0-45-generic" gives
// 6.8.0, and the four-part WSL release keeps its first three parts. Two parts, an empty string or
// a leading space all give 0.0.0.
TEST(DesktopUpdater, KernelReleaseAndMinimumOs) {
    const std::vector<std::pair<const char*, const char*>> releases = {
        {"6.8.0-45-generic\n", "6.8.0"},
        {"6.8-arch1\n", "0.0.0"},
        {"5.15.153.1-microsoft-standard", "5.15.153"},
        {"", "0.0.0"},
        {" 6.8.0", "0.0.0"},
    };
    for (const auto& [text, expected] : releases)
        EXPECT_EQ(DesktopUpdaterAdapter::kernelVersion(QString::fromUtf8(text)), expected) << text;

    struct Case {
        const char* os;
        const char* minimum;
        bool eligible;
    };
    const std::vector<Case> cases = {
        {"6.8.0", "6.8", true},      {"6.8.0", "6.8.0.0", true}, {"6.8.0", "6.9", false},   {"6.8.0", "7", false},
        {"6.8.0", "5.15.999", true}, {"6.8.0", "6.8.1", false},  {"0.0.0", "0.0.1", false}, {"0.0.0", "0", true},
        {"6.10.0", "6.9", true},     {"6.8.0", "06.8", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DesktopUpdaterAdapter::meetsMinimumOs(c.os, c.minimum), c.eligible) << c.os << " vs " << c.minimum;
    // A malformed minimum is not treated as unmet; it throws, so bad feed metadata cannot silently
    // hide a release.
    for (const char* bad : {"6.x", "", "6..8", "-6", "6.8 "}) {
        try {
            DesktopUpdaterAdapter::meetsMinimumOs("6.8.0", bad);
            ADD_FAILURE() << "accepted " << bad;
        } catch (const UpdateFailure& e) {
            EXPECT_EQ(e.message(), "Invalid release metadata.");
        }
    }
}

TEST(DesktopUpdater, IdentityFallsBackToThePackageWithoutAUsableLibrary) {
    TempDir dir;
    writeFile(dir / "not-a-library.so", "text");
    // The kernel release is parsed to 6.8.0, which osVersion reports below.
    const QString uname = fakeUname(dir, "6.8.0-45-generic");
    // Missing, not loadable, and the real library answering an error (this process does not
    // run from an AppImage).
    for (const QString& lib : {QString::fromStdString((dir / "missing.so").string()),
                               QString::fromStdString((dir / "not-a-library.so").string()), realLibrary()}) {
        SCOPED_TRACE(lib.toStdString());
        // Each of the three libraries must leave the adapter usable, falling back to PackageInfo
        // for version and build instead of throwing.
        DesktopUpdaterAdapter adapter(lib, package(), uname);
        InstalledIdentity id = await(adapter.identity());
        EXPECT_EQ(id.applicationId, "vantrel");
        EXPECT_EQ(id.platform, "linux");
        EXPECT_EQ(id.architecture, DesktopUpdaterAdapter::architecture());
        EXPECT_EQ(id.version, "1.0.0");
        EXPECT_EQ(id.build, 42);
        EXPECT_FALSE(adapter.nativeAvailable());
        EXPECT_FALSE(adapter.installable());
        EXPECT_EQ(adapter.osVersion(), "6.8.0");

        UpdateCapabilities caps = await(adapter.capabilities());
        EXPECT_FALSE(caps.canDownload);
        // Cancelling stays possible even when neither download nor install is.
        EXPECT_TRUE(caps.canCancel);
        EXPECT_FALSE(caps.canInstall);
        EXPECT_EQ(caps.reason, "Install a packaged Vantrel release to enable updates.");

        // Only a manual download may be offered, and only when asked for.
        EXPECT_FALSE(await(adapter.eligible(release("6.8", true), true)));
        EXPECT_TRUE(await(adapter.eligible(release("6.8", true), false)));
        EXPECT_FALSE(await(adapter.eligible(release("6.8", false), false)));
        EXPECT_FALSE(await(adapter.eligible(release("6.9", true), false)));
    }
#if defined(__x86_64__)
    EXPECT_STREQ(DesktopUpdaterAdapter::architecture(), "x64");
#endif
}

TEST(DesktopUpdater, KernelVersionComesFromUname) {
    TempDir dir;
    // "6.8-arch1" parses to 0.0.0, so a 6.8 minimum fails while "0" passes.
    DesktopUpdaterAdapter arch(realLibrary(), package(QStringLiteral("12a")), fakeUname(dir, "6.8-arch1"));
    EXPECT_EQ(await(arch.identity()).build, 0);
    EXPECT_EQ(arch.osVersion(), "0.0.0");
    EXPECT_FALSE(await(arch.eligible(release("6.8", true), false)));
    EXPECT_TRUE(await(arch.eligible(release("0", true), false)));

    // A bare "uname" is resolved through PATH, so the real kernel is read; only a non-empty result
    // can be checked.
    DesktopUpdaterAdapter real(realLibrary(), package(), QStringLiteral("uname"));
    await(real.identity());
    EXPECT_NE(real.osVersion(), "");

    // A uname that cannot be started makes identity fail rather than fall back to 0.0.0.
    DesktopUpdaterAdapter missing(realLibrary(), package(), QString::fromStdString((dir / "no-uname").string()));
    EXPECT_THROW(await(missing.identity()), UpdateFailure);
}

TEST(DesktopUpdater, LibraryErrorsBecomeUpdateFailuresWithTheirText) {
    TempDir dir;
    writeFile(dir / "p.nupkg", "abc");
    const QString path = QString::fromStdString((dir / "p.nupkg").string());
    struct Case {
        QString lib;
        const char* message;
    };
    for (const auto& c : {Case{realLibrary(), kRefused}, Case{QString::fromStdString((dir / "missing.so").string()),
                                                              "The native updater could not be loaded."}}) {
        DesktopUpdaterAdapter adapter(c.lib, package(), QStringLiteral("uname"));
        for (bool install : {false, true}) {
            try {
                auto r = release("6.8", true);
                // prepare and install must report the same text for a given library.
                await(install ? adapter.install(r, path) : adapter.prepare(r, path));
                ADD_FAILURE() << "no failure";
            } catch (const UpdateFailure& e) {
                EXPECT_EQ(e.message(), c.message);
            }
        }
    }
}

TEST(DesktopUpdater, PrepareAndInstallSendThePackagePathOnlyWhenThereIsOne) {
    TempDir dir;
    const fs::path log = dir / "requests";
    // The recording library appends each request to this file. The variable is removed afterwards
    // so later loads of that library write nothing.
    qputenv("VANTREL_RECORDED_REQUESTS", QByteArray::fromStdString(log.string()));
    DesktopUpdaterAdapter adapter(QString::fromLocal8Bit(qgetenv("VANTREL_RECORDING_UPDATER")), package(),
                                  QStringLiteral("uname"));
    const Release r = release("6.8", true);
    await(adapter.prepare(r, QStringLiteral("/tmp/p.nupkg")));
    // An empty path must leave the "path" key out of the request entirely, not send an empty
    // string.
    await(adapter.install(r, QString()));
    qunsetenv("VANTREL_RECORDED_REQUESTS");

    std::ifstream in(log);
    std::vector<Json> requests;
    // One JSON request per line, in call order.
    for (std::string line; std::getline(in, line);) requests.push_back(Json::parse(line));
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0]["method"], "prepare");
    EXPECT_EQ(requests[0]["path"], "/tmp/p.nupkg");
    EXPECT_EQ(requests[1]["method"], "install");
    EXPECT_FALSE(requests[1].contains("path")) << requests[1].dump();
    // The whole release object is forwarded unchanged.
    EXPECT_EQ(requests[1]["release"], r.json());
}

// The second half runs in a copy of this binary inside the fake installation.
constexpr const char* kInnerTest = "DesktopUpdater.InstalledAppImageIsIdentifiedPreparedAndInstalled";

TEST(DesktopUpdater, InstalledAppImageIsIdentifiedPreparedAndInstalled) {
    // The same test runs twice: the outer run builds the installation and starts a copy of this
    // binary there, and that copy takes this branch.
    if (qEnvironmentVariableIsSet("VANTREL_ADAPTER_INNER")) {
        const QString uname = QString::fromLocal8Bit(qgetenv("VANTREL_ADAPTER_UNAME"));
        const QString pkg = QString::fromLocal8Bit(qgetenv("VANTREL_ADAPTER_PACKAGE"));
        const Json artifact = Json::parse(qgetenv("VANTREL_ADAPTER_ARTIFACT").toStdString());
        DesktopUpdaterAdapter adapter(realLibrary(), package(), uname);
        InstalledIdentity id = await(adapter.identity());
        ASSERT_EQ(id.version, "1.2.3");  // the installed manifest, not the package information
        ASSERT_TRUE(adapter.nativeAvailable());
        ASSERT_TRUE(adapter.installable());
        UpdateCapabilities caps = await(adapter.capabilities());
        ASSERT_TRUE(caps.canDownload && caps.canInstall && !caps.reason);
        ASSERT_TRUE(await(adapter.eligible(release("6.8", false, artifact), true)));
        await(adapter.prepare(release("6.8", false, artifact), pkg));
        // The outer run requires exit code 0 and no failure text, so a successful install ends
        // this process instead of returning; reaching the next line counts as failure.
        await(adapter.install(release("6.8", false, artifact), pkg));
        ADD_FAILURE() << "install returned";
        return;
    }

    TempDir dir;
    // APPIMAGE points at this image, while the running program sits under the mounted usr/bin, the
    // layout the library checks.
    const fs::path image = dir / "apps/Vantrel.AppImage";
    const fs::path bin = dir / "mount/usr/bin";
    const fs::path record = dir / "started";
    writeFile(image, "#!/bin/sh\necho old\n", fs::perms(0755));
    fs::create_directories(bin);
    // A copy, not a link, so the library resolves the installation from the executable's real
    // path.
    fs::copy_file("/proc/self/exe", bin / "vantrel");
    nupkg::ManifestFields installed;
    installed.id = "vantrel";
    installed.version = "1.2.3";
    installed.machineArchitecture = DesktopUpdaterAdapter::architecture();
    // The installed manifest gives version 1.2.3 and this machine's architecture, both of which
    // the library reads.
    writeFile(bin / "sq.version", nupkg::manifestXml(installed));
    nupkg::ManifestFields offered = installed;
    offered.version = "1.3.0";
    // The replacement image records that it ran by creating the record file; its output is
    // discarded so nothing reaches the child's captured output.
    const std::string newProgram = "#!/bin/sh\nexec >/dev/null 2>&1\necho ran > '" + record.string() + "'\n";
    const fs::path pkg = dir / "download/vantrel-1.3.0.nupkg";
    fs::create_directories(pkg.parent_path());
    nupkg::writePackage(pkg, offered, {{"Vantrel.AppImage", std::nullopt, newProgram}});
    const std::string bytes = readFile(pkg);
    unsigned char d[SHA256_DIGEST_LENGTH];
    // The digest covers the exact package bytes, so the artifact's length and hash match what the
    // library validates, unlike the default artifact.
    SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), d);
    std::string hex;
    // Each byte becomes two lowercase hex digits, high nibble first; 0x3f gives "3f".
    for (unsigned char c : d) hex += "0123456789abcdef"[c >> 4], hex += "0123456789abcdef"[c & 15];
    const Json artifact = {{"relativePath", "releases/vantrel-1.3.0.nupkg"},
                           {"format", "nupkg"},
                           {"byteLength", bytes.size()},
                           {"sha256", hex}};

    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("VANTREL_ADAPTER_INNER"), QStringLiteral("1"));
    env.insert(QStringLiteral("VANTREL_ADAPTER_UNAME"), fakeUname(dir, "6.8.0-45-generic"));
    env.insert(QStringLiteral("VANTREL_ADAPTER_PACKAGE"), QString::fromStdString(pkg.string()));
    env.insert(QStringLiteral("VANTREL_ADAPTER_ARTIFACT"), QString::fromStdString(artifact.dump()));
    env.insert(QStringLiteral("APPIMAGE"), QString::fromStdString(image.string()));
    child.setProcessEnvironment(env);
    // stderr is merged so assertion text from either stream is caught by the "Failure" check.
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QString::fromStdString((bin / "vantrel").string()),
                {QStringLiteral("--gtest_filter=") + QString::fromLatin1(kInnerTest)});
    // The child is given 60 seconds to install and exit.
    ASSERT_TRUE(child.waitForFinished(60000)) << "the installing process did not end";
    const QString out = QString::fromUtf8(child.readAll());
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit) << out.toStdString();
    EXPECT_EQ(child.exitCode(), 0) << out.toStdString();
    EXPECT_FALSE(out.contains(QStringLiteral("Failure"))) << out.toStdString();

    // The image file itself must now hold the packaged program.
    EXPECT_EQ(readFile(image), newProgram);
    // The new version starts separately and may finish after the child exits, so this polls up to
    // 400 × 25 ms = 10 seconds.
    for (int i = 0; i < 400 && !fs::exists(record); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
    EXPECT_TRUE(fs::exists(record)) << "the new version was not started";
}

}  // namespace
}  // namespace vantrel
