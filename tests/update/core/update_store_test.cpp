/*
 * Tests UpdateStore over a preferences store. open loads only the keys that carry
 * UpdateStore::prefix. write goes to both the preferences and the store's cached values. object
 * and time parse stored text and yield nothing for bad text. FailingPreferences wraps memory
 * preferences so that writes can be made to throw StoreError, which shows that the cache changes
 * only after the backing write succeeds.
 */
#include "update/update_store.h"
#include "platform/preferences.h"
#include "update/update_models.h"

#include <gtest/gtest.h>

namespace vantrel {
namespace {

// Preferences that fail every write once `failing` is set.
class FailingPreferences : public PreferencesStore {
public:
    // Reads and key listing pass through even while failing, so only set and remove can throw.
    std::optional<QString> get(const QString& key) override { return _inner->get(key); }
    void set(const QString& key, const QString& value) override {
        if (failing) throw StoreError("disk full");
        _inner->set(key, value);
    }
    void remove(const QString& key) override {
        if (failing) throw StoreError("disk full");
        _inner->remove(key);
    }
    QStringList keys() override { return _inner->keys(); }
    bool failing = false;

private:
    // Each instance wraps its own memory preferences, so no state is shared between tests.
    std::shared_ptr<PreferencesStore> _inner = memoryPreferences();
};

// Builds the stored key as the prefix followed by the short key, so full("cohort") is the prefix
// plus "cohort".
const QString full(const char* key) { return QString::fromUtf8(UpdateStore::prefix) + key; }

TEST(UpdateStore, OpenKeepsOnlyItsPrefixedKeysAndWritesThrough) {
    auto prefs = memoryPreferences();
    prefs->set(full("lastPrompt"), "2026-01-02T03:04:05.000Z");
    prefs->set("settings", "{}");
    // This key only resembles the store's own keys, so read("cohort") below must not see it.
    prefs->set(QStringLiteral("vantrel.updates.v2.cohort"), "5");

    auto store = UpdateStore::open(prefs);
    EXPECT_EQ(store->read("lastPrompt"), OptText("2026-01-02T03:04:05.000Z"));
    EXPECT_EQ(store->read("settings"), std::nullopt);
    EXPECT_EQ(store->read("cohort"), std::nullopt);

    store->write("staged", R"({"envelope":"e","releaseId":"r"})");
    EXPECT_EQ(prefs->get(full("staged")), QString(R"({"envelope":"e","releaseId":"r"})"));
    // Writing nullopt removes the key from the preferences rather than storing empty text.
    store->write("lastPrompt", std::nullopt);
    EXPECT_FALSE(prefs->get(full("lastPrompt")));
    EXPECT_EQ(store->read("lastPrompt"), std::nullopt);

    auto reopened = UpdateStore::open(prefs);
    EXPECT_EQ(reopened->read("lastPrompt"), std::nullopt);
    EXPECT_EQ(reopened->object("staged")->at("releaseId"), "r");
}

TEST(UpdateStore, ObjectAndTimeReadBadValuesAsNothing) {
    auto prefs = memoryPreferences();
    auto store = UpdateStore::open(prefs);
    // A JSON array, a JSON string, malformed JSON and empty text all read as nothing from object.
    for (const char* bad : {"[1]", "\"text\"", "{broken", ""}) {
        store->write("pending", std::string(bad));
        EXPECT_EQ(store->object("pending"), std::nullopt) << bad;
    }
    store->write("laterUntil", std::string("next week"));
    EXPECT_EQ(store->time("laterUntil"), std::nullopt);
    // The time is cast to milliseconds because the ISO text keeps millisecond precision, so the
    // round trip compares equal.
    const auto now = std::chrono::time_point_cast<std::chrono::milliseconds>(std::chrono::system_clock::now());
    store->write("laterUntil", formatIsoUtc(now));
    EXPECT_EQ(store->time("laterUntil"), DateTime(now));
    // The +02:00 offset is normalised to UTC: 10:00 minus two hours gives 08:00:00.000Z.
    store->write("lastSuccess", std::string("2026-03-01T10:00:00+02:00"));
    EXPECT_EQ(formatIsoUtc(*store->time("lastSuccess")), "2026-03-01T08:00:00.000Z");
    EXPECT_EQ(store->time("missing"), std::nullopt);
}

TEST(UpdateStore, CohortIsDrawnOnceAndSurvivesARestart) {
    auto prefs = memoryPreferences();
    const int first = UpdateStore::open(prefs)->cohort();
    EXPECT_GE(first, 0);
    EXPECT_LE(first, 99);
    EXPECT_EQ(prefs->get(full("cohort")), QString::number(first));
    EXPECT_EQ(UpdateStore::open(prefs)->cohort(), first);

    // An unparsable cohort is drawn again, and the new value is written back.
    prefs->set(full("cohort"), "not a number");
    const int redrawn = UpdateStore::open(prefs)->cohort();
    EXPECT_EQ(prefs->get(full("cohort")), QString::number(redrawn));
}

TEST(UpdateStore, RestartSuppressionAfterAnUpdateOrAChangedProgram) {
    auto prefs = memoryPreferences();
    const auto v1 = UpdateStore::identityText("vantrel", "1.0.0", "10");
    const auto v2 = UpdateStore::identityText("vantrel", "1.1.0", "11");
    EXPECT_EQ(v1, "vantrel:1.0.0:10");

    // The first run records the identity and finds no flag, so this returns false; repeating it
    // with the same identity is still false.
    EXPECT_FALSE(UpdateStore::consumeRestartSuppression(prefs, v1));  // very first run
    EXPECT_FALSE(UpdateStore::consumeRestartSuppression(prefs, v1));

    UpdateStore::open(prefs)->write("suppressReconnect", std::string("true"));
    EXPECT_TRUE(UpdateStore::consumeRestartSuppression(prefs, v1));
    EXPECT_FALSE(prefs->get(full("suppressReconnect")));
    EXPECT_FALSE(UpdateStore::consumeRestartSuppression(prefs, v1));

    // A new identity suppresses once even without the flag, and it is then stored as
    // installedIdentity.
    EXPECT_TRUE(UpdateStore::consumeRestartSuppression(prefs, v2));  // program changed
    EXPECT_FALSE(UpdateStore::consumeRestartSuppression(prefs, v2));
    EXPECT_EQ(prefs->get(full("installedIdentity")), QString::fromStdString(v2));

    // The running program's own identity works the same way.
    auto fresh = memoryPreferences();
    EXPECT_FALSE(UpdateStore::consumeRestartSuppression(fresh));
    EXPECT_FALSE(UpdateStore::consumeRestartSuppression(fresh));
}

TEST(UpdateStore, AFailedWriteFailsTheCallerAndLeavesTheCacheAlone) {
    auto prefs = std::make_shared<FailingPreferences>();
    auto store = UpdateStore::open(prefs);
    store->write("automaticInstall", std::string("true"));
    prefs->failing = true;
    // The cache keeps "true" because the removal threw before the cache was touched.
    EXPECT_THROW(store->write("automaticInstall", std::nullopt), StoreError);
    EXPECT_EQ(store->read("automaticInstall"), OptText("true"));
    EXPECT_THROW(store->write("lastPrompt", std::string("x")), StoreError);
    EXPECT_EQ(store->read("lastPrompt"), std::nullopt);
}

}  // namespace
}  // namespace vantrel
