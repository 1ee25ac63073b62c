#pragma once
// Downloaded packages: byte-for-byte verification and reading the archive.
#include "manifest.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

typedef struct zip zip_t;

namespace vantrel::updater {

/// Checks that `path` is a regular file of exactly `byteLength` bytes whose SHA-256, as
/// lowercase hex, equals `sha256`.
void verifyPackage(const std::filesystem::path& path, std::uint64_t byteLength, const std::string& sha256);

/// A package archive: a ZIP with a ".nuspec" manifest and the AppImage as an entry.
class PackageArchive {
public:
    /// Opens the archive (with the file retry rule); throws Failure when it is not one.
    explicit PackageArchive(const std::filesystem::path& path);
    ~PackageArchive();
    PackageArchive(const PackageArchive&) = delete;
    PackageArchive& operator=(const PackageArchive&) = delete;

    /// The first root-level ".nuspec" entry, parsed.
    Manifest manifest() const;
    /// Index of the first entry whose name ends with ".AppImage".
    std::optional<std::uint64_t> appImageEntry() const;
    /// Writes an entry to `destination` (created or overwritten); the archive reader checks
    /// the entry's CRC as it reads.
    void extract(std::uint64_t index, const std::filesystem::path& destination) const;

private:
    zip_t* _zip = nullptr;
};

}  // namespace vantrel::updater
