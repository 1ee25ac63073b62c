#pragma once
// A fake AppImage installation in a temporary directory: an executable script as the
// installed AppImage, the probe program as the running executable in the image's usr/bin
// next to its "sq.version" manifest, and packages built on demand.
#include "nupkg_writer.h"
#include "temp_dir.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vantrel::test {

namespace fs = std::filesystem;
using nlohmann::json;

/// What a finished child process left: its exit status (or -signal) and its standard output.
struct ProcessResult {
    int status = -1;
    std::string out;
};

using EnvChanges = std::map<std::string, std::optional<std::string>>;

/// Runs `program` with `args` and the test's environment changed by `env` (none removes a
/// variable), waiting at most `limit`.
ProcessResult runProcess(const fs::path& program, const std::vector<std::string>& args, const EnvChanges& env,
                         std::chrono::seconds limit = std::chrono::seconds(30));

std::string readFile(const fs::path& path);
void writeFile(const fs::path& path, const std::string& bytes, fs::perms mode = fs::perms(0644));
std::string sha256Hex(const std::string& bytes);

/// Generic refusal text of the library.
inline constexpr const char* kRefused = "Native update validation failed. Check installation permissions and retry.";

class FakeInstallation {
public:
    static constexpr const char* kInstalledVersion = "1.2.3";
    static constexpr const char* kOldProgram = "#!/bin/sh\necho old version\n";

    FakeInstallation();

    const fs::path& root() const { return _tmp.path(); }
    fs::path appDir() const { return root() / "apps"; }
    fs::path appImage() const { return appDir() / "Vantrel.AppImage"; }
    fs::path staging() const { return appDir() / ".vantrel-updates"; }
    fs::path binDir() const { return root() / "mount/usr/bin"; }
    fs::path record() const { return root() / "started.txt"; }

    /// The environment the probe runs with: APPIMAGE, APPDIR, ARGV0 and the library path.
    EnvChanges env;

    /// Runs one library call in the probe; `status` 10 means the call returned.
    ProcessResult call(const json& request, const EnvChanges& extra = {}) const;
    /// The same with the request text as given.
    ProcessResult callText(const std::string& request) const;
    /// Runs the start-up hook entry in the probe with `args` on its command line.
    ProcessResult bootstrap(const std::vector<std::string>& args) const;

    /// A program that records that it ran, with how many arguments and which environment, and
    /// keeps running until `record()` + ".done" exists.
    std::string recordingProgram() const;
    /// Builds a package in the installation's folder and returns its path.
    fs::path package(const std::string& name, const nupkg::ManifestFields& manifest,
                     std::optional<std::string> appImage, const std::string& entry = "Vantrel.AppImage") const;
    static nupkg::ManifestFields manifest(const std::string& version);
    /// A release object as the feed carries it, describing the package at `path`.
    static json release(const std::string& displayVersion, const fs::path& path);
    static json request(const std::string& method, const std::string& displayVersion, const fs::path& path);

    /// Names below the staging directory (the lock file, "bootstrap-empty", temporary directories).
    std::vector<std::string> stagingEntries() const;

private:
    TempDir _tmp;
};

}  // namespace vantrel::test
