// Runs inside its own session bus with an unlocked gnome-keyring and a private HOME.
#include "data/store.h"
#include "platform/preferences.h"
#include "platform/secure_store.h"

#include "await.h"
#include "temp_dir.h"

#include <QStandardPaths>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

using namespace vantrel;
using vantrel::test::await;

namespace {

// Reads the whole file as raw bytes, so the searches below see exactly what was written to disk.
std::string readBytes(const QString& path) {
    std::ifstream in(path.toStdString(), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace

// Uses the real platform store, which puts the session record in the preferences file under the
// config location and the API key in the keyring. The test then inspects each place directly.
TEST(DesktopStore, SessionRoundTripThroughKeyringAndPreferencesFile) {
    const std::string apiKey = "vk_live_Zt9QmX2c8LrPq4Wd";
    auto store = PersistentStore::forPlatform();
    User u;
    u.id = "u-42";
    u.email = "ana@example.com";
    u.name = "Ana";
    const Session session{u, apiKey, DateTime(std::chrono::microseconds(1797460237654321))};
    await(store->writeSession(session));

    // A second instance sees the same data: nothing is cached in memory.
    auto back = await(PersistentStore::forPlatform()->readSession());
    ASSERT_TRUE(back);
    EXPECT_EQ(back->apiKey, apiKey);
    EXPECT_EQ(back->user.toJson(), u.toJson());
    EXPECT_EQ(back->createdAt, session.createdAt);

    // The path is built from Qt's config location, so it follows the environment the test runs in.
    // The record must hold the email, but the API key must never reach this file.
    const QString file =
        QStandardPaths::writableLocation(QStandardPaths::ConfigLocation) + QStringLiteral("/vantrel/preferences.ini");
    const std::string bytes = readBytes(file);
    EXPECT_NE(bytes.find("ana@example.com"), std::string::npos) << "the session record is in " << file.toStdString();
    EXPECT_EQ(bytes.find(apiKey), std::string::npos);

    // The key really is in the keyring, under "apiKey".
    EXPECT_EQ(await(desktopSecureStore()->read("apiKey")), QString::fromStdString(apiKey));

    // Signing out removes both halves: the keyring entry and the session record in preferences.
    await(store->writeSession(std::nullopt));
    EXPECT_FALSE(await(store->readSession()));
    EXPECT_FALSE(await(desktopSecureStore()->read("apiKey")));
    EXPECT_FALSE(store->preferences()->get("session"));
}

// Keys and values containing characters that INI files treat specially must read back unchanged in
// a fresh instance. The inner block ends the first instance before the file is reopened, so the
// values must really have reached the file.
TEST(DesktopStore, PreferencesKeysAndValuesSurviveTheFile) {
    vantrel::test::TempDir dir;
    const QString file = dir.qpath() + "/p.ini";
    const std::pair<QString, QString> entries[] = {
        {"cache:geo:asns:country=us&q=a/b\\c%2F", R"({"at":"x","data":[1,"a,b"]})"},
        {"settings", R"({"bypassList":["*.local","10.0.0.0/8"],"language":null})"},
        {"plain", "@at start, with \"quotes\" and ; = [x]"},
        {"unicode", "日本語 ü"},
    };
    {
        auto prefs = desktopPreferences(file);
        for (const auto& [k, v] : entries) prefs->set(k, v);
    }
    auto prefs = desktopPreferences(file);
    for (const auto& [k, v] : entries) EXPECT_EQ(prefs->get(k), v) << k.toStdString();
    QStringList keys = prefs->keys();
    keys.sort();
    QStringList expected;
    for (const auto& [k, v] : entries) expected << k;
    expected.sort();
    EXPECT_EQ(keys, expected);
    // A removal must be visible to a newly opened instance as well.
    prefs->remove("plain");
    EXPECT_FALSE(desktopPreferences(file)->get("plain"));

    // A file that cannot be read is an error, not an empty store.
    EXPECT_THROW(desktopPreferences(dir.qpath())->get("settings"), StoreError);
}
