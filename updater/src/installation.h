#pragma once
// Finding the installed AppImage of the running process and its private staging directory.
#include <filesystem>

namespace vantrel::updater {

/// Where the running installation lives; located again on every call.
struct InstallationContext {
    std::filesystem::path appImagePath;
    std::filesystem::path updaterPath;
    std::filesystem::path stagingDirectory;
    std::filesystem::path manifestPath;
    std::filesystem::path executableDirectory;
};

/// Where the locator finds the installation: the AppImage named by APPIMAGE and the running
/// executable inside the image's usr/bin.
struct Locator {
    std::filesystem::path appImagePath;
    std::filesystem::path executableDirectory;
    std::filesystem::path updaterPath;
};

/// Throws Failure when the process does not run from an AppImage.
Locator locateRunningImage();

/// The locator's result plus the manifest path and a private staging directory beside the
/// AppImage (created when missing).
InstallationContext locateInstallation();
/// The same from a locator's result.
InstallationContext locateInstallation(const Locator& locator);

/// Makes `path` a directory with mode 0700, refusing anything else found there (a symbolic
/// link included) with "Unsafe staging directory".
void ensurePrivateDirectory(const std::filesystem::path& path);

/// Runs `f`, retrying a failure up to three times after pauses of 333, 666 and 1000 ms.
template <typename F>
auto withFileRetry(F&& f) -> decltype(f());

}  // namespace vantrel::updater

#include "retry.inl"
