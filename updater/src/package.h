#pragma once
// Downloaded packages: byte-for-byte verification and reading the archive.
#include "manifest.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

typedef struct zip zip_t;

namespace vantrel::updater {

/// Most bytes of a package's manifest entry that are read.
inline constexpr std::uint64_t kMaxManifestBytes = std::uint64_t{1} << 20;
/// Most bytes of a package's AppImage entry: the largest package a release may state.
inline constexpr std::uint64_t kMaxAppImageBytes = 4294967296;

/// A package file that passed `verifyPackage`, held open: whatever is read later comes from
/// the very file that was hashed, whatever becomes of its name meanwhile.
class VerifiedPackage {
public:
    explicit VerifiedPackage(int fd) : _fd(fd) {}
    ~VerifiedPackage();
    VerifiedPackage(VerifiedPackage&& other) noexcept : _fd(std::exchange(other._fd, -1)) {}
    VerifiedPackage(const VerifiedPackage&) = delete;
    VerifiedPackage& operator=(const VerifiedPackage&) = delete;
    VerifiedPackage& operator=(VerifiedPackage&&) = delete;

    int fd() const { return _fd; }

private:
    int _fd = -1;
};

/// Opens `path` without following a link and checks that it is a regular file of exactly
/// `byteLength` bytes whose SHA-256, as lowercase hex, equals `sha256`.
VerifiedPackage verifyPackage(const std::filesystem::path& path, std::uint64_t byteLength, const std::string& sha256);

/// A package archive: a ZIP with a ".nuspec" manifest and the AppImage as an entry.
class PackageArchive {
public:
    /// Opens the verified file as an archive (with the file retry rule); throws Failure when
    /// it is not one.
    explicit PackageArchive(const VerifiedPackage& package);
    ~PackageArchive();
    PackageArchive(const PackageArchive&) = delete;
    PackageArchive& operator=(const PackageArchive&) = delete;

    /// The first root-level ".nuspec" entry, parsed; refused when over kMaxManifestBytes.
    Manifest manifest() const;
    /// Index of the first entry whose name ends with ".AppImage".
    std::optional<std::uint64_t> appImageEntry() const;
    /// Writes an entry to `destination` (created or overwritten); the archive reader checks
    /// the entry's CRC as it reads. An entry said to be larger than `limit` is refused before
    /// anything is written, and one that yields more than it said stops there.
    void extract(std::uint64_t index, const std::filesystem::path& destination,
                 std::uint64_t limit = kMaxAppImageBytes) const;

private:
    zip_t* _zip = nullptr;
};

}  // namespace vantrel::updater
