/*
 * Table tests for the update data types: ordering in compareVersions, the field checks in the
 * Release constructor and its accessors, the installed identity's feed path and newness test, and
 * the origin, key and path rules of UpdateConfig. Each failure is checked by its exact
 * UpdateFailure message through failureOf, where "" means the input was accepted. Release checks
 * only its own fields; artifact details are left to the feed verifier, which
 * update_repository_test covers.
 */
#include "update/update_models.h"
#include "update/update_config.h"

#include <gtest/gtest.h>

#include <functional>

namespace vantrel {
namespace {

// Runs `f` and returns the UpdateFailure text, or "" when nothing was thrown.
std::string failureOf(const std::function<void()>& f) {
    // Unlike the fixture's template version, this one takes a std::function, and exceptions of
    // other types still pass through uncaught.
    try {
        f();
    } catch (const UpdateFailure& e) {
        return e.message();
    }
    return "";
}

TEST(CompareVersions, OrdersNumericallyAndRefusesNonStableVersions) {
    struct Case {
        const char* a;
        const char* b;
        int sign;
    };
    // Parts compare as numbers, so 1.10.0 is above 1.9.9. The last case has 21-digit parts, past
    // the 64-bit range, and must still order correctly.
    for (const Case& c : {Case{"1.10.0", "1.9.9", 1}, Case{"2.0.0", "2.0.0", 0}, Case{"0.0.1", "0.1.0", -1},
                          Case{"10.0.0", "9.99.99", 1}, Case{"1.2.3", "1.2.4", -1},
                          Case{"123456789012345678901.0.0", "123456789012345678900.9.9", 1}}) {
        const int r = compareVersions(c.a, c.b);
        // Normalizes the result to -1, 0 or 1 so only its sign is compared.
        EXPECT_EQ((r > 0) - (r < 0), c.sign) << c.a << " vs " << c.b;
    }
    // Refused inputs: a leading zero, a pre-release or build suffix, two or four parts, an empty
    // part, a prefix, whitespace on either side, a minus sign, and the empty string; each is tried
    // as both the first and the second argument.
    for (const char* bad : {"01.0.0", "1.0.0-beta", "1.0", "1.0.0.0", "", "v1.0.0", "1..0", "1.0.0+build", " 1.0.0",
                            "1.0.0\n", "1.-1.0"}) {
        EXPECT_EQ(failureOf([&] { compareVersions(bad, "1.0.0"); }), "Invalid stable release version.") << bad;
        EXPECT_EQ(failureOf([&] { compareVersions("1.0.0", bad); }), "Invalid stable release version.") << bad;
    }
}

Json validRelease() {
    // sha256 "ab" and byteLength 3 pass here because Release does not check what the artifact
    // contains.
    return Json::parse(R"({"releaseId":"r-1","applicationId":"vantrel","displayVersion":"1.2.3","build":7,
        "minimumOs":"5.15","notes":"Fixes.","enabled":true,"rolloutPercentage":50,
        "artifact":{"relativePath":"p/a.nupkg","sha256":"ab","byteLength":3,"format":"nupkg","expectedSigner":"x"}})");
}

TEST(Release, ValidationTable) {
    struct Case {
        const char* name;
        std::function<void(Json&)> change;
        const char* error;  // "" = accepted
    };
    const std::string metadata = "Invalid release metadata.";
    // Each field must have its JSON type: build is a positive integer (1.0 and "7" fail), rollout
    // is an integer from 0 to 100, and automaticInstall may be absent but not null. A pre-release
    // version fails with the version message, not the metadata one.
    const std::vector<Case> cases = {
        {"valid", [](Json&) {}, ""},
        {"missing releaseId", [](Json& j) { j.erase("releaseId"); }, "Invalid release metadata."},
        {"numeric applicationId", [](Json& j) { j["applicationId"] = 3; }, "Invalid release metadata."},
        {"missing notes", [](Json& j) { j.erase("notes"); }, "Invalid release metadata."},
        {"null minimumOs", [](Json& j) { j["minimumOs"] = nullptr; }, "Invalid release metadata."},
        {"pre-release version", [](Json& j) { j["displayVersion"] = "1.2.3-rc1"; }, "Invalid stable release version."},
        {"build 0", [](Json& j) { j["build"] = 0; }, "Invalid release metadata."},
        {"build 1.0", [](Json& j) { j["build"] = 1.0; }, "Invalid release metadata."},
        {"build text", [](Json& j) { j["build"] = "7"; }, "Invalid release metadata."},
        {"enabled text", [](Json& j) { j["enabled"] = "true"; }, "Invalid release metadata."},
        {"enabled missing", [](Json& j) { j.erase("enabled"); }, "Invalid release metadata."},
        {"automaticInstall null", [](Json& j) { j["automaticInstall"] = nullptr; }, "Invalid release metadata."},
        {"automaticInstall true", [](Json& j) { j["automaticInstall"] = true; }, ""},
        {"manualDownloadPath number", [](Json& j) { j["manualDownloadPath"] = 1; }, "Invalid release metadata."},
        {"rollout 0", [](Json& j) { j["rolloutPercentage"] = 0; }, ""},
        {"rollout 100", [](Json& j) { j["rolloutPercentage"] = 100; }, ""},
        {"rollout 101", [](Json& j) { j["rolloutPercentage"] = 101; }, "Invalid release metadata."},
        {"rollout -1", [](Json& j) { j["rolloutPercentage"] = -1; }, "Invalid release metadata."},
        {"rollout 50.5", [](Json& j) { j["rolloutPercentage"] = 50.5; }, "Invalid release metadata."},
        {"rollout missing", [](Json& j) { j.erase("rolloutPercentage"); }, "Invalid release metadata."},
        // "é" is two bytes in UTF-8: 4096 of them are exactly 8192 bytes.
        {"notes 8192 bytes",
         [](Json& j) {
             j["notes"] = [] {
                 std::string s;
                 for (int i = 0; i < 4096; ++i) s += "\xc3\xa9";
                 return s;
             }();
         },
         ""},
        {"notes 8193 bytes",
         [](Json& j) {
             j["notes"] = [] {
                 // The leading "a" adds one byte to the same 8192, so this text is one byte over
                 // the limit.
                 std::string s = "a";
                 for (int i = 0; i < 4096; ++i) s += "\xc3\xa9";
                 return s;
             }();
         },
         "Invalid release metadata."},
        {"no artifact (checked by the feed)", [](Json& j) { j.erase("artifact"); }, ""},
    };
    for (const Case& c : cases) {
        Json object = validRelease();
        c.change(object);
        // Each case starts from a fresh validRelease(), so changes never carry over from one case
        // to the next.
        EXPECT_EQ(failureOf([&] { Release r(object); }), c.error) << c.name;
    }
    // Text that is not an object fails with the metadata message.
    EXPECT_EQ(failureOf([] { Release r(Json::array()); }), metadata);
}

TEST(Release, KeepsTheObjectAsReceivedAndReadsIt) {
    Json object = validRelease();
    object["zExtra"] = {{"b", 1}, {"a", 2}};
    object["manualDownloadPath"] = "d/Vantrel.AppImage";
    const Release r(object);
    // json() returns the object as given, unknown members and their order included, so it
    // re-encodes to the same text.
    EXPECT_EQ(r.json().dump(), object.dump());  // member order included
    EXPECT_EQ(r.id(), "r-1");
    EXPECT_EQ(r.byteLength(), 3);
    EXPECT_EQ(r.sha256(), "ab");
    EXPECT_EQ(r.build(), 7);
    EXPECT_TRUE(r.enabled());
    // automaticInstall is false when absent.
    EXPECT_FALSE(r.automaticInstall());
    EXPECT_EQ(r.manualDownloadPath(), OptText("d/Vantrel.AppImage"));

    const InstalledIdentity identity{"vantrel", "linux", "x64", "1.2.2", 3};
    // The feed path is built from the identity's platform and architecture.
    EXPECT_EQ(identity.feedPath(), "desktop/linux/x64/stable.json");
    // newer compares display versions: 1.2.3 is newer than an installed 1.2.2, but an equal
    // version is not newer even though the release's build 7 is above the installed build 3.
    EXPECT_TRUE(identity.newer(r));
    EXPECT_FALSE((InstalledIdentity{"vantrel", "linux", "x64", "1.2.3", 3}.newer(r)));
}

TEST(Release, SameArtifactComparesReceivedEncodings) {
    const Release base(validRelease());
    Json reordered = validRelease();
    reordered["artifact"] = Json::parse(
        R"({"sha256":"ab","relativePath":"p/a.nupkg","byteLength":3,"format":"nupkg","expectedSigner":"x"})");
    Json otherNotes = validRelease();
    otherNotes["notes"] = "Other text; same package.";
    Json otherBuild = validRelease();
    otherBuild["build"] = 8;
    Json noArtifact = validRelease();
    noArtifact.erase("artifact");

    // The artifact is compared by its received encoding, not by meaning. The same values in
    // another member order differ, notes may change freely, a changed build counts as a different
    // artifact, and two releases without an artifact match.
    EXPECT_TRUE(base.sameArtifact(Release(validRelease())));
    EXPECT_TRUE(base.sameArtifact(Release(otherNotes)));
    EXPECT_FALSE(base.sameArtifact(Release(reordered)));
    EXPECT_FALSE(base.sameArtifact(Release(otherBuild)));
    EXPECT_FALSE(base.sameArtifact(Release(noArtifact)));
    EXPECT_TRUE(Release(noArtifact).sameArtifact(Release(noArtifact)));
}

// One 32-byte key; 31- and 33-byte keys are refused below.
UpdateKeys oneKey() { return {{"k", std::vector<std::uint8_t>(32, 7)}}; }

TEST(UpdateConfig, ConstructionChecks) {
    const std::string origin = "Updates require a configured HTTPS origin.";
    const std::string keys = "Update signing keys are not configured.";
    struct Case {
        std::string origin;
        UpdateKeys keys;
        std::string error;
    };
    // An origin must be lowercase https with a host and nothing beyond an optional trailing slash:
    // no credentials, query, fragment or path. A key map must not be empty, and one key of the
    // wrong length fails the whole map.
    const std::vector<Case> cases = {
        {"https://updates.example", oneKey(), ""},
        {"https://updates.example/", oneKey(), ""},
        {"https://127.0.0.1:8443", oneKey(), ""},
        {"http://updates.example", oneKey(), origin},
        {"HTTPS://updates.example", oneKey(), origin},
        {"https://", oneKey(), origin},
        {"https://user:pw@updates.example", oneKey(), origin},
        {"https://updates.example?x=1", oneKey(), origin},
        {"https://updates.example#f", oneKey(), origin},
        {"https://updates.example/feed", oneKey(), origin},
        {"updates.example", oneKey(), origin},
        // The origin is checked first.
        {"ftp://x", {}, origin},
        {"https://updates.example", {}, keys},
        {"https://updates.example", {{"k", std::vector<std::uint8_t>(31, 1)}}, keys},
        {"https://updates.example",
         {{"k", std::vector<std::uint8_t>(32, 1)}, {"j", std::vector<std::uint8_t>(33, 1)}},
         keys},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(failureOf([&] { UpdateConfig config(c.origin, c.keys); }), c.error) << c.origin;
    }
}

TEST(UpdateConfig, ProductionUsesTheBuildKeyAndTakesDevelopmentOverrides) {
    // With no arguments, production() uses the built-in origin and a single 32-byte key under the
    // production key id.
    const UpdateConfig production = UpdateConfig::production();
    EXPECT_EQ(production.origin().scheme(), "https");
    ASSERT_EQ(production.keys().size(), 1u);
    EXPECT_EQ(production.keys().begin()->first, "production-2026");
    EXPECT_EQ(production.keys().begin()->second.size(), 32u);

    // 44 base64 characters, the encoded length of a 32-byte key.
    const std::string key = "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=";
    // An override of the form "id:base64" names its own key; a bare base64 text, as on the next
    // lines, is filed under the production id.
    const UpdateConfig dev = UpdateConfig::production("https://127.0.0.1:9443", "dev-key:" + key);
    EXPECT_EQ(dev.origin().toString().toStdString(), "https://127.0.0.1:9443");
    EXPECT_EQ(dev.keys().count("dev-key"), 1u);
    EXPECT_EQ(UpdateConfig::production(std::nullopt, key).keys().count("production-2026"), 1u);

    // Text that is not base64, that decodes to the wrong length, or that is JSON is refused with
    // the keys message, and decodeKeys refuses a JSON array.
    for (const char* bad : {"not base64!", "AAAA", "{\"a\":1}"}) {
        EXPECT_EQ(failureOf([&] { UpdateConfig::production(std::nullopt, std::string(bad)); }),
                  "Update signing keys are not configured.")
            << bad;
    }
    EXPECT_EQ(failureOf([] { UpdateConfig::decodeKeys("[\"x\"]"); }), "Update signing keys are not configured.");
    EXPECT_EQ(failureOf([] { UpdateConfig::production("http://127.0.0.1:1"); }),
              "Updates require a configured HTTPS origin.");
}

TEST(UpdateConfig, ResolveAcceptsOnlyPlainPathsOnTheOrigin) {
    // The resolved URL keeps the origin's port and puts the relative path right under the root.
    const UpdateConfig config("https://updates.example:8443/", oneKey());
    EXPECT_EQ(config.resolve("releases/1.2.3/app.nupkg").toString().toStdString(),
              "https://updates.example:8443/releases/1.2.3/app.nupkg");
    EXPECT_EQ(config.resolve("desktop/linux/x64/stable.json").path().toStdString(), "/desktop/linux/x64/stable.json");
    EXPECT_EQ(config.resolve("a-b_c").toString().toStdString(), "https://updates.example:8443/a-b_c");
    // Refused forms include traversal, empty or dot segments, doubled, leading or trailing
    // slashes, spaces, backslashes, query or fragment marks, percent escapes, colons and anything
    // naming a host; "a..b" fails although it is a single segment.
    for (const char* unsafe : {"../x", "a//b", "/a", "a/", "a b", "a..b", "", ".", "a/./b", "a\\b", "a?b", "a#b",
                               "%2e%2e/x", "https://evil.example/x", "//evil.example/x", "a/../../b", "a:b"}) {
        EXPECT_EQ(failureOf([&] { config.resolve(unsafe); }), "Unsafe update artifact path.") << unsafe;
    }
}

}  // namespace
}  // namespace vantrel
