#include "call.h"
#include "failure.h"
#include "installation.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace vantrel::updater {
namespace {

// Arguments with which the framework starts an installed program for a lifecycle event;
// such a start has no work of its own to do, so the process ends.
constexpr const char* kLifecycleHooks[] = {"--vantrel-hook-install", "--vantrel-hook-updated",
                                           "--vantrel-hook-obsolete", "--vantrel-hook-uninstall"};

bool directoryIsEmpty(const fs::path& dir) {
    DIR* d = ::opendir(dir.c_str());
    if (!d) return false;
    bool empty = true;
    while (dirent* e = ::readdir(d)) {
        std::string_view n = e->d_name;
        if (n != "." && n != "..") {
            empty = false;
            break;
        }
    }
    ::closedir(d);
    return empty;
}

std::vector<std::string> commandLineArguments() {
    std::vector<std::string> args;
    int fd = ::open("/proc/self/cmdline", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return args;
    std::string raw;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0) raw.append(buf, static_cast<size_t>(n));
    ::close(fd);
    size_t start = 0;
    while (start < raw.size()) {
        size_t end = raw.find('\0', start);
        if (end == std::string::npos) end = raw.size();
        args.emplace_back(raw, start, end - start);
        start = end + 1;
    }
    if (!args.empty()) args.erase(args.begin());  // the program name
    return args;
}

/// The framework's start-up handling: applies packages found in `packageDirectory` (none, by
/// construction) and ends the process when it was started for a lifecycle hook.
void handleStartupHooks(const Locator&, const fs::path& packageDirectory, const std::vector<std::string>& args) {
    if (!directoryIsEmpty(packageDirectory) || args.empty()) return;
    for (const char* hook : kLifecycleHooks)
        if (args.front() == hook) std::exit(0);
}

}  // namespace

void bootstrap() {
    try {
        Locator locator = locateRunningImage();
        InstallationContext ctx = locateInstallation(locator);
        fs::path empty = ctx.stagingDirectory / "bootstrap-empty";
        ensurePrivateDirectory(empty);
        if (!directoryIsEmpty(empty)) return;
        handleStartupHooks(locator, empty, commandLineArguments());
    } catch (const std::exception& e) {
        // Not an installed AppImage, or no staging folder: nothing to hand over.
        logWarning("start-up hooks skipped", e.what());
    } catch (...) {
        logWarning("start-up hooks skipped", "an unknown error");
    }
}

}  // namespace vantrel::updater
