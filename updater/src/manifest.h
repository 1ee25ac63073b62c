#pragma once
// Application manifests (the installed "sq.version" and a package's ".nuspec") and the
// semantic versions they carry.
#include <compare>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

namespace vantrel::updater {

/// A semantic version: major.minor.patch, optional pre-release and build metadata.
struct SemVer {
    unsigned long long major = 0, minor = 0, patch = 0;
    std::vector<std::string> preRelease;
    std::vector<std::string> build;

    /// None unless `text` is a well-formed semantic version.
    static std::optional<SemVer> parse(std::string_view text);
    std::string str() const;
};

/// Orders by major, minor, patch, then pre-release (a release is above its pre-releases),
/// then build metadata (none sorts first).
std::strong_ordering compare(const SemVer& a, const SemVer& b);

/// The fields of a manifest that identify an installation.
struct Manifest {
    std::string id;
    SemVer version;
    std::string os;
    std::string machineArchitecture;
};

/// Reads a manifest document; throws Failure when it is not one or lacks "id" or "version".
Manifest parseManifest(std::string_view xml);
/// Reads a manifest file; file system errors are thrown as std::system_error.
Manifest readManifestFile(const std::filesystem::path& path);

}  // namespace vantrel::updater
