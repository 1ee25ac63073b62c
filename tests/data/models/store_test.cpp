/*
 * Runs PersistentStore against in-memory preferences and an in-memory secure store, then reads the
 * raw preference values to check what went where. A session is split into two halves: the record
 * with the user and creation time goes under session in preferences, and the API key goes to the
 * secure store under apiKey. A read needs both halves. Reads treat corrupt or non-object JSON as
 * nothing stored. Settings differ in one way: an object with a wrongly typed field throws.
 * Targets, recent targets, the active membership, a proxy backup and cache: entries share the same
 * preferences.
 */
#include "data/store.h"
#include "platform/preferences.h"
#include "platform/secure_store.h"

#include "await.h"

#include <gtest/gtest.h>

using namespace vantrel;
using vantrel::test::await;

namespace {

// Members are initialised in declaration order, so prefs and keyring must stay above store, which
// is built from them.
struct Fixture : ::testing::Test {
    std::shared_ptr<PreferencesStore> prefs = memoryPreferences();
    std::shared_ptr<SecureStore> keyring = memorySecureStore();
    PersistentStore store{prefs, keyring};

    // Writes raw text straight into preferences, bypassing the store, so tests can plant malformed
    // records.
    void put(const char* key, const char* text) { prefs->set(QString::fromUtf8(key), QString::fromUtf8(text)); }
};

// Builds a fresh session on each call, so later checks call it again instead of keeping a copy.
Session sampleSession() {
    User u;
    u.id = "u1";
    u.email = "ana@example.com";
    u.name = "Ana";
    u.walletBalance = 3.25;
    return {u, "vk_live_secret", DateTime(std::chrono::microseconds(1797460237654321))};
}

}  // namespace

TEST_F(Fixture, SessionRoundTripAndHalfStoredSessions) {
    await(store.writeSession(sampleSession()));
    auto back = await(store.readSession());
    ASSERT_TRUE(back);
    EXPECT_EQ(back->apiKey, "vk_live_secret");
    // Reading a second time checks that a read leaves the key in the secure store.
    EXPECT_EQ(await(store.readSession())->apiKey, "vk_live_secret") << "reading took the key away";
    EXPECT_EQ(back->createdAt, sampleSession().createdAt);
    EXPECT_EQ(back->user.toJson(), sampleSession().user.toJson());
    EXPECT_FALSE(prefs->get("session")->contains("vk_live_secret"));

    // Key without record, record without key: signed out.
    prefs->remove("session");
    EXPECT_FALSE(await(store.readSession()));
    await(store.writeSession(sampleSession()));
    await(keyring->remove("apiKey"));
    EXPECT_FALSE(await(store.readSession()));

    // A record without a readable time is still a session, made now.
    await(keyring->write("apiKey", "k"));
    // An unparseable createdAt falls back to the current time, so the result can be no earlier
    // than before.
    put("session", R"({"user":{"id":"u","email":"e"},"createdAt":"soon"})");
    auto before = now();
    auto undated = await(store.readSession());
    ASSERT_TRUE(undated);
    EXPECT_GE(undated->createdAt, before);

    // A missing user, a non-object user, a non-string id and a non-object record all read as
    // signed out.
    for (const char* bad :
         {R"({"createdAt":"2026-01-01T00:00:00"})", R"({"user":"u"})", R"({"user":{"id":1,"email":"e"}})", R"([])"}) {
        put("session", bad);
        EXPECT_FALSE(await(store.readSession())) << bad;
    }

    await(store.writeSession(std::nullopt));
    EXPECT_FALSE(prefs->get("session"));
    EXPECT_FALSE(await(keyring->read("apiKey")));
}

// A failing secure store makes reads report no session. Clearing ignores the failure but still
// removes the record, and writing throws before any record is stored.
TEST(Store, FailingKeyring) {
    auto prefs = memoryPreferences();
    PersistentStore store(prefs, memorySecureStore(/*failing=*/true));
    prefs->set("session", QString::fromStdString(Json{{"user", sampleSession().user.toJson()}}.dump()));

    EXPECT_FALSE(await(store.readSession()));
    await(store.writeSession(std::nullopt));  // the keyring's failure is swallowed
    EXPECT_FALSE(prefs->get("session"));

    EXPECT_THROW(await(store.writeSession(sampleSession())), StoreError);
    EXPECT_FALSE(prefs->get("session"));  // no record without its key
}

// Every key gets the same corrupt text, including empty and non-object JSON. Every read must fall
// back to defaults or nothing, even though an API key is present.
TEST_F(Fixture, CorruptJsonReadsAsNothingStored) {
    for (const char* text : {"{not json", "", "[]", "42", "\"text\"", "null"}) {
        SCOPED_TRACE(text);
        for (const char* key : {"session", "settings", "targets", "recentTargets", "systemProxyBackup", "cache:k"})
            put(key, text);
        await(keyring->write("apiKey", "k"));
        EXPECT_FALSE(await(store.readSession()));
        // Settings are compared through their JSON form.
        EXPECT_EQ(await(store.readSettings()).toJson(), ProxySettings{}.toJson());
        EXPECT_TRUE(await(store.readTargets()).empty());
        EXPECT_TRUE(await(store.readRecentTargets()).empty());
        EXPECT_FALSE(await(store.readProxyBackup()));
        EXPECT_FALSE(await(store.readCache("k")));
    }
}

TEST_F(Fixture, SettingsRoundTripAndWrongTypeFails) {
    auto s = ProxySettings{}.copyWith({.sessionMode = SessionMode::rotating, .language = [] { return OptText("ja"); }});
    await(store.writeSettings(s));
    EXPECT_EQ(await(store.readSettings()).toJson(), s.toJson());
    // A non-object settings value reads as defaults, but an object with a wrongly typed field lets
    // invalid_argument from ProxySettings::fromJson reach the caller.
    put("settings", R"({"ttlSeconds":"600","language":"de"})");
    EXPECT_THROW(await(store.readSettings()), std::invalid_argument);
}

TEST_F(Fixture, TargetsKeepReadableEntries) {
    // Targets form a map keyed by membership id. Entries that fail Target::fromJson are dropped
    // one at a time, which leaves m1 and m4.
    put("targets", R"({"m1":{"kind":"residential","country":{"code":"de","name":"Germany"}},)"
                   R"("m2":{"kind":"isp","ip":{"id":5}},"m3":"residential","m4":{"kind":"isp","ip":)"
                   R"({"id":"x","country":"us","city":null,"asn":null,"isp":"V","seq":1,"seqOf":1}}})");
    auto targets = await(store.readTargets());
    ASSERT_EQ(targets.size(), 2u);
    EXPECT_TRUE(std::dynamic_pointer_cast<const ResidentialTarget>(targets.at("m1")));
    EXPECT_TRUE(std::dynamic_pointer_cast<const IspTarget>(targets.at("m4")));

    await(store.writeTargets(targets));
    auto again = await(store.readTargets());
    ASSERT_EQ(again.size(), 2u);
    EXPECT_EQ(again.at("m4")->toJson(), targets.at("m4")->toJson());

    // Recent targets hold only residential targets, so the ISP entry, the number and the unknown
    // kind are dropped, and only the fr entry remains.
    put("recentTargets", R"([{"kind":"isp","ip":{"id":"x","country":"us","isp":"V"}},)"
                         R"({"kind":"residential","country":{"code":"fr","name":"France"}},7,{"kind":"mobile"}])");
    auto recent = await(store.readRecentTargets());
    ASSERT_EQ(recent.size(), 1u);
    EXPECT_EQ(recent[0]->country->code, "fr");
    // The shared random target survives a write and read and keeps its place at the front.
    std::vector<ResidentialTargetPtr> order{ResidentialTarget::random(), recent[0]};
    await(store.writeRecentTargets(order));
    auto reread = await(store.readRecentTargets());
    ASSERT_EQ(reread.size(), 2u);
    EXPECT_TRUE(reread[0]->isRandom());
    EXPECT_EQ(reread[1]->country->code, "fr");
}

TEST_F(Fixture, PlainValuesBackupAndCache) {
    await(store.writeActiveMembership("m1"));
    EXPECT_EQ(await(store.readActiveMembership()), OptText("m1"));
    // Clearing the active membership removes the key instead of storing an empty value.
    await(store.writeActiveMembership(std::nullopt));
    EXPECT_FALSE(await(store.readActiveMembership()));
    EXPECT_FALSE(prefs->keys().contains("activeMembership"));

    // The backup is stored and returned as opaque JSON; its quoted strings are not interpreted.
    const Json backup = Json::parse(R"({"mode":"'none'","http":{"host":"''","port":0}})");
    await(store.writeProxyBackup(backup));
    EXPECT_EQ(await(store.readProxyBackup()), backup);
    await(store.writeProxyBackup(std::nullopt));
    EXPECT_FALSE(prefs->get("systemProxyBackup"));

    const auto before = now();
    // writeCache stamps the entry with the write time and stores it under the key with a cache:
    // prefix.
    await(store.writeCache("geo:asns:country=de", Json::parse(R"([{"asn":3320}])")));
    auto entry = await(store.readCache("geo:asns:country=de"));
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->data, Json::parse(R"([{"asn":3320}])"));
    EXPECT_GE(entry->at, before);
    EXPECT_TRUE(prefs->get("cache:geo:asns:country=de"));

    // A missing or unreadable at makes the entry read as nothing, but the shape of data is not
    // checked.
    put("cache:a", R"({"at":"last week","data":[]})");
    put("cache:b", R"({"data":[]})");
    put("cache:c", R"({"at":"2026-01-02T03:04:05.000006","data":{"not":"a list"}})");
    EXPECT_FALSE(await(store.readCache("a")));
    EXPECT_FALSE(await(store.readCache("b")));
    auto unchecked = await(store.readCache("c"));
    ASSERT_TRUE(unchecked);
    EXPECT_TRUE(unchecked->data.is_object());
}
