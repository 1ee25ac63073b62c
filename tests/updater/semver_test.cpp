// Version ordering and manifest reading of the updater, checked directly.
#include "failure.h"
#include "manifest.h"
#include "nupkg_writer.h"

#include <gtest/gtest.h>

namespace vantrel::updater {
namespace {

// Parses or throws std::invalid_argument carrying the text, so a bad entry in a table fails the
// test loudly instead of dereferencing an empty result.
SemVer v(const char* text) {
    auto parsed = SemVer::parse(text);
    if (!parsed) throw std::invalid_argument(text);
    return *parsed;
}

// Build metadata takes part in the order here, and numeric identifiers compare as numbers, so
// build.2 sorts before build.10 and 1.9.9 before 1.10.0; the last entry is the largest unsigned
// 64-bit value.
TEST(UpdaterVersions, OrderIsNumericThenPreReleaseThenBuild) {
    const std::vector<const char*> ascending = {
        "0.9.9",
        "1.0.0-alpha",
        "1.0.0-alpha.1",
        "1.0.0-alpha.beta",
        "1.0.0-beta",
        "1.0.0-beta.2",
        "1.0.0-beta.11",
        "1.0.0-rc.1",
        "1.0.0",
        "1.0.0+build.1",
        "1.0.0+build.2",
        "1.0.0+build.10",
        "1.9.9",
        "1.10.0",
        "2.0.0",
        "10.0.0",
        "18446744073709551615.0.0",
    };
    // Only neighbours are compared, in both directions, with each value also equal to itself and
    // printed back exactly as written, so the list must stay in ascending order.
    for (size_t i = 0; i + 1 < ascending.size(); ++i) {
        SCOPED_TRACE(std::string(ascending[i]) + " < " + ascending[i + 1]);
        EXPECT_TRUE(compare(v(ascending[i]), v(ascending[i + 1])) < 0);
        EXPECT_TRUE(compare(v(ascending[i + 1]), v(ascending[i])) > 0);
        EXPECT_TRUE(compare(v(ascending[i]), v(ascending[i])) == 0);
        EXPECT_EQ(v(ascending[i]).str(), ascending[i]);
    }
}

TEST(UpdaterVersions, MalformedVersionsAreRefused) {
    // Leading zeros in numbers and numeric pre-release parts, empty identifiers, an underscore in
    // build metadata, surrounding space and a major part above the unsigned 64-bit range (20
    // digits of 9) must all parse to nothing.
    for (const char* bad : {"", "1", "1.2", "1.2.3.4", "01.2.3", "1.02.3", "1.2.3-", "1.2.3-01", "1.2.3-a..b", "1.2.3+",
                            "1.2.3+a_b", "a.b.c", "1.2.-3", " 1.2.3", "99999999999999999999.0.0"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(SemVer::parse(bad));
    }
}

TEST(UpdaterManifest, ReadsTheWrittenManifestAndRefusesIncompleteOnes) {
    nupkg::ManifestFields fields;
    fields.id = "vantrel";
    fields.version = "1.3.0-beta.2";
    fields.machineArchitecture = "arm64";
    Manifest m = parseManifest(nupkg::manifestXml(fields));
    EXPECT_EQ(m.id, "vantrel");
    EXPECT_EQ(m.version.str(), "1.3.0-beta.2");
    // The fields set no os, yet the written manifest reads back as linux.
    EXPECT_EQ(m.os, "linux");
    EXPECT_EQ(m.machineArchitecture, "arm64");

    // Namespaced documents as other packagers write them.
    m = parseManifest(R"(<?xml version="1.0"?><package xmlns="urn:x"><metadata><id> app </id>
        <version>2.0.0</version><os>linux</os></metadata></package>)");
    EXPECT_EQ(m.id, "app");
    EXPECT_EQ(m.machineArchitecture, "");

    // Missing id, missing version, a two-part version, a foreign root element and an unclosed
    // document all throw Failure rather than yielding a partial manifest.
    for (const char* bad : {"", "<package/>", "<package><metadata><version>1.0.0</version></metadata></package>",
                            "<package><metadata><id>a</id></metadata></package>",
                            "<package><metadata><id>a</id><version>1.0</version></metadata></package>",
                            "<other><metadata><id>a</id><version>1.0.0</version></metadata></other>",
                            "<package><metadata><id>a</id><version>1.0.0</version>"}) {
        SCOPED_TRACE(bad);
        EXPECT_THROW(parseManifest(bad), Failure);
    }
}

}  // namespace
}  // namespace vantrel::updater
