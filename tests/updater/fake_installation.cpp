/*
 * Builds and drives a fake AppImage installation for updater tests. runProcess starts a program
 * with an edited copy of the current environment, captures its standard output and enforces one
 * deadline. FakeInstallation's constructor writes an old AppImage script, copies the probe into
 * mount/usr/bin beside an "sq.version" manifest, and fills `env`. call, callText and bootstrap add
 * PROBE_MODE and request settings on top of `env` and run the probe through runProcess. package,
 * release and request build archives and the JSON that describes them by byte length and SHA-256.
 */
#include "fake_installation.h"

#include <openssl/sha.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <spawn.h>
#include <sstream>
#include <stdexcept>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace vantrel::test {

ProcessResult runProcess(const fs::path& program, const std::vector<std::string>& args, const EnvChanges& changes,
                         std::chrono::seconds limit) {
    // Starts from the current process environment as a sorted map, so later changes replace keys
    // instead of duplicating them; entries without '=' are dropped.
    std::map<std::string, std::string> vars;
    for (char** e = environ; *e; ++e) {
        std::string kv = *e;
        auto eq = kv.find('=');
        if (eq != std::string::npos) vars[kv.substr(0, eq)] = kv.substr(eq + 1);
    }
    // A value sets or overrides a variable, and nullopt removes it, even if it was inherited.
    for (const auto& [k, v] : changes) {
        if (v) vars[k] = *v;
        else vars.erase(k);
    }
    std::vector<std::string> envText;
    for (const auto& [k, v] : vars) envText.push_back(k + "=" + v);
    std::vector<char*> envp;
    // envp and argv point into envText and argText, which are not resized afterwards, so the
    // pointers stay valid through posix_spawn.
    for (auto& s : envText) envp.push_back(s.data());
    envp.push_back(nullptr);
    // argv[0] is the program path itself, followed by the caller's arguments.
    std::vector<std::string> argText{program.string()};
    argText.insert(argText.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& s : argText) argv.push_back(s.data());
    argv.push_back(nullptr);

    int fds[2];
    // O_CLOEXEC keeps both pipe ends out of the child; only the dup2 copy on stdout survives exec.
    // Stderr is inherited, not captured.
    if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    pid_t pid = 0;
    int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // The parent must drop its write end, or read would never see end-of-file after the child
    // exits.
    close(fds[1]);
    if (rc != 0) {
        close(fds[0]);
        throw std::runtime_error("cannot start " + program.string());
    }

    ProcessResult result;
    // One deadline covers both reading output and waiting for exit, so the whole call is bounded
    // by `limit`.
    auto deadline = std::chrono::steady_clock::now() + limit;
    char buf[4096];
    while (true) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd p{fds[0], POLLIN, 0};
        // A poll timeout or error ends reading early, and whatever output was already collected is
        // kept.
        if (poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
        ssize_t n = read(fds[0], buf, sizeof buf);
        if (n <= 0) break;
        result.out.append(buf, static_cast<size_t>(n));
    }
    close(fds[0]);
    int status = 0;
    // Polls every 10 ms. Once the deadline has passed, the child is killed with SIGKILL and reaped
    // before the exception, so no zombie is left.
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            throw std::runtime_error("process did not finish in time: " + program.string());
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Example: exit(10) gives 10, while death by SIGTERM (15) gives -15.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
    return result;
}

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path.string());
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void writeFile(const fs::path& path, const std::string& bytes, fs::perms mode) {
    fs::create_directories(path.parent_path());
    // trunc replaces any earlier content. Permissions are set after writing, so `mode` applies
    // even to a file that already existed.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    fs::permissions(path, mode);
}

std::string sha256Hex(const std::string& bytes) {
    unsigned char d[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), d);
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    // Each digest byte becomes two lowercase hex digits, high nibble first, so 0xA7 gives "a7" and
    // the result is 64 characters.
    for (unsigned char c : d) (out += hex[c >> 4]) += hex[c & 15];
    return out;
}

FakeInstallation::FakeInstallation() {
    // The old AppImage is written before the environment check, so a missing variable throws after
    // the directory is already partly set up.
    writeFile(appImage(), kOldProgram, fs::perms(0755));
    fs::create_directories(binDir());
    const char* probe = std::getenv("VANTREL_UPDATER_PROBE");
    const char* lib = std::getenv("VANTREL_UPDATER_LIB");
    if (!probe || !lib) throw std::runtime_error("VANTREL_UPDATER_PROBE and VANTREL_UPDATER_LIB must be set");
    // Copied, not linked: the library finds the running executable through its real path.
    fs::copy_file(probe, binDir() / "vantrel");
    // The installed manifest carries kInstalledVersion, which package versions in tests are
    // compared against.
    writeFile(binDir() / "sq.version", nupkg::manifestXml(manifest(kInstalledVersion)));
    env = {{"APPIMAGE", appImage().string()},
           {"APPDIR", (root() / "mount").string()},
           {"ARGV0", "Vantrel.AppImage"},
           {"VANTREL_TEST_MARKER", "kept"},
           {"PROBE_LIB", std::string(lib)}};
}

// `extra` is applied last, so it can override `env` and even PROBE_MODE or PROBE_REQUEST, or
// remove them with nullopt.
ProcessResult FakeInstallation::call(const json& request, const EnvChanges& extra) const {
    EnvChanges all = env;
    all["PROBE_MODE"] = "call";
    all["PROBE_REQUEST"] = request.dump();
    for (const auto& [k, v] : extra) all[k] = v;
    return runProcess(binDir() / "vantrel", {}, all);
}

ProcessResult FakeInstallation::callText(const std::string& request) const {
    EnvChanges all = env;
    all["PROBE_MODE"] = "call";
    // The text is passed unparsed, so malformed JSON can reach the probe.
    all["PROBE_REQUEST"] = request;
    return runProcess(binDir() / "vantrel", {}, all);
}

ProcessResult FakeInstallation::bootstrap(const std::vector<std::string>& args) const {
    EnvChanges all = env;
    all["PROBE_MODE"] = "bootstrap";
    return runProcess(binDir() / "vantrel", args, all);
}

std::string FakeInstallation::recordingProgram() const {
    // Stays alive until the test lets it go (at most 5 s), as a started program would.
    const std::string rec = record().string();
    // The record is written to ".partial" and then renamed, so a reader never sees a half-written
    // file. The loop waits for ".done" for up to 100 rounds of 0.05 s.
    return "#!/bin/sh\nexec >/dev/null 2>&1\n{ echo \"args=$#\"; env; } > '" + rec + ".partial'\nmv '" + rec +
           ".partial' '" + rec + "'\ni=0\nwhile [ ! -e '" + rec +
           ".done' ] && [ $i -lt 100 ]; do sleep 0.05; i=$((i+1)); done\n";
}

fs::path FakeInstallation::package(const std::string& name, const nupkg::ManifestFields& m,
                                   std::optional<std::string> appImage, const std::string& entry) const {
    fs::path out = root() / "packages" / name;
    fs::create_directories(out.parent_path());
    // Every package has a readme entry; the image entry is added under `entry` only when
    // `appImage` is given.
    std::vector<nupkg::Entry> entries{{"lib/readme.txt", std::nullopt, "not the image"}};
    if (appImage) entries.push_back({entry, std::nullopt, *appImage});
    nupkg::writePackage(out, m, entries);
    return out;
}

nupkg::ManifestFields FakeInstallation::manifest(const std::string& version) {
    nupkg::ManifestFields m;
    m.id = "vantrel";
    m.version = version;
    return m;
}

// byteLength and sha256 are taken from the file's current bytes, while the artifact path is always
// "releases/x.nupkg", whatever `path` is.
json FakeInstallation::release(const std::string& displayVersion, const fs::path& path) {
    std::string bytes = readFile(path);
    return json{
        {"releaseId", "r-" + displayVersion},
        {"displayVersion", displayVersion},
        {"artifact", {{"path", "releases/x.nupkg"}, {"byteLength", bytes.size()}, {"sha256", sha256Hex(bytes)}}}};
}

json FakeInstallation::request(const std::string& method, const std::string& displayVersion, const fs::path& path) {
    return json{{"method", method}, {"release", release(displayVersion, path)}, {"path", path.string()}};
}

std::vector<std::string> FakeInstallation::stagingEntries() const {
    std::vector<std::string> names;
    std::error_code ec;
    // The error_code overload turns a missing staging directory into an empty list instead of an
    // exception; sorting makes comparisons independent of directory order.
    for (const auto& e : fs::directory_iterator(staging(), ec)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace vantrel::test
