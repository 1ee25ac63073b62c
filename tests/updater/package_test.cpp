// Package reading of the updater, checked directly: what is read is what was verified, and
// nothing is read or written without a bound.
#include "package.h"
#include "failure.h"
#include "fake_installation.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

namespace vantrel::updater {
namespace {

using test::readFile;
using test::sha256Hex;
using test::writeFile;
namespace fs = std::filesystem;

nupkg::ManifestFields manifestFields(const std::string& version) {
    nupkg::ManifestFields m;
    m.id = "vantrel";
    m.version = version;
    return m;
}

fs::path writePackage(const fs::path& path, const nupkg::ManifestFields& m, const std::string& image) {
    nupkg::writePackage(path, m, {{"Vantrel.AppImage", std::nullopt, image}});
    return path;
}

// Sets the uncompressed size that the archive states for `entry`, in its local header and in
// the central directory alike, leaving the data as it is.
void stateUncompressedSize(const fs::path& path, const std::string& entry, std::uint32_t size) {
    std::string zip = readFile(path);
    auto u16 = [&](std::size_t at) {
        return std::uint32_t(std::uint8_t(zip[at])) | std::uint32_t(std::uint8_t(zip[at + 1])) << 8;
    };
    auto u32 = [&](std::size_t at) { return u16(at) | u16(at + 2) << 16; };
    auto put32 = [&](std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) zip[at + static_cast<std::size_t>(i)] = static_cast<char>((v >> (8 * i)) & 0xFF);
    };
    const std::size_t end = zip.rfind(std::string("PK\x05\x06", 4));
    ASSERT_NE(end, std::string::npos);
    std::size_t at = u32(end + 16);
    bool found = false;
    for (std::uint32_t i = 0, n = u16(end + 10); i < n; ++i) {
        ASSERT_EQ(u32(at), 0x02014b50u);
        const std::size_t nameLength = u16(at + 28);
        if (zip.compare(at + 46, nameLength, entry) == 0) {
            put32(at + 24, size);
            put32(u32(at + 42) + 22, size);
            found = true;
        }
        at += 46 + nameLength + u16(at + 30) + u16(at + 32);
    }
    ASSERT_TRUE(found);
    writeFile(path, zip);
}

class UpdaterPackage : public ::testing::Test {
protected:
    test::TempDir dir;
};

TEST_F(UpdaterPackage, TheVerifiedFileIsTheOneRead) {
    // Another package takes the verified one's name after the check: the archive read is still
    // the verified one.
    const fs::path path = writePackage(dir / "p.nupkg", manifestFields("1.3.0"), "image 1.3.0");
    const fs::path other = writePackage(dir / "other.nupkg", manifestFields("9.9.9"), "image 9.9.9");
    const std::string bytes = readFile(path);
    const VerifiedPackage verified = verifyPackage(path, bytes.size(), sha256Hex(bytes));
    fs::rename(other, path);
    PackageArchive archive(verified);
    EXPECT_EQ(archive.manifest().version.str(), "1.3.0");
}

TEST_F(UpdaterPackage, ManifestIsReadUpToOneMebibyte) {
    for (const std::size_t size : {std::size_t{1} << 20, (std::size_t{1} << 20) + 1}) {
        SCOPED_TRACE(size);
        nupkg::ManifestFields m = manifestFields("1.3.0");
        m.description = "x";
        m.description.append(size - nupkg::manifestXml(m).size(), 'x');
        ASSERT_EQ(nupkg::manifestXml(m).size(), size);
        const fs::path path = writePackage(dir / "m.nupkg", m, "image");
        const std::string bytes = readFile(path);
        const VerifiedPackage verified = verifyPackage(path, bytes.size(), sha256Hex(bytes));
        PackageArchive archive(verified);
        if (size <= (std::size_t{1} << 20)) {
            EXPECT_EQ(archive.manifest().version.str(), "1.3.0");
        } else {
            EXPECT_THROW(archive.manifest(), Failure);
        }
    }
}

TEST_F(UpdaterPackage, AnEntryThatInflatesPastItsStatedSizeIsCutThere) {
    // Four mebibytes that the archive says are one kilobyte.
    const fs::path path = writePackage(dir / "bomb.nupkg", manifestFields("1.3.0"), std::string(4 << 20, '\0'));
    stateUncompressedSize(path, "Vantrel.AppImage", 1000);
    const std::string bytes = readFile(path);
    const VerifiedPackage verified = verifyPackage(path, bytes.size(), sha256Hex(bytes));
    PackageArchive archive(verified);
    const auto entry = archive.appImageEntry();
    ASSERT_TRUE(entry);
    const fs::path out = dir / "next.AppImage";
    EXPECT_THROW(archive.extract(*entry, out), Failure);
    EXPECT_LE(fs::exists(out) ? fs::file_size(out) : 0, 1000u);
}

TEST_F(UpdaterPackage, AnEntryLargerThanTheBoundIsRefusedBeforeAnythingIsWritten) {
    // The bound is the largest package a release may state (4 GiB); a lower one stands in for
    // it here.
    const fs::path path = writePackage(dir / "p.nupkg", manifestFields("1.3.0"), std::string(10000, 'a'));
    const std::string bytes = readFile(path);
    const VerifiedPackage verified = verifyPackage(path, bytes.size(), sha256Hex(bytes));
    PackageArchive archive(verified);
    const auto entry = archive.appImageEntry();
    ASSERT_TRUE(entry);
    EXPECT_THROW(archive.extract(*entry, dir / "refused.AppImage", 9999), Failure);
    EXPECT_FALSE(fs::exists(dir / "refused.AppImage"));
    archive.extract(*entry, dir / "fits.AppImage", 10000);
    EXPECT_EQ(readFile(dir / "fits.AppImage"), std::string(10000, 'a'));
    EXPECT_EQ(kMaxAppImageBytes, 4294967296u);
}

}  // namespace
}  // namespace vantrel::updater
