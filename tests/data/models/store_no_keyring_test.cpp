// Runs with the session bus pointing nowhere: the desktop keyring is unavailable.
#include "data/store.h"
#include "platform/preferences.h"
#include "platform/secure_store.h"

#include "await.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

using namespace vantrel;
using vantrel::test::await;

// When the secure store fails, readSession reports no session even though a record is present, and
// signing out still clears the record. Writing a session throws StoreError and leaves no record,
// so a record is never kept without its key.
TEST(NoKeyring, SignOutStillRemovesTheSession) {
    vantrel::test::TempDir dir;
    auto prefs = desktopPreferences(dir.qpath() + "/p.ini");
    PersistentStore store(prefs, desktopSecureStore(QStringLiteral("vantrel-test")));
    User u;
    u.id = "u";
    u.email = "e@example.com";
    prefs->set("session", QString::fromStdString(Json{{"user", u.toJson()}}.dump()));

    EXPECT_THROW(await(desktopSecureStore()->read("apiKey")), StoreError);
    EXPECT_FALSE(await(store.readSession()));
    await(store.writeSession(std::nullopt));
    EXPECT_FALSE(prefs->get("session"));

    EXPECT_THROW(await(store.writeSession(Session{u, "secret-key", now()})), StoreError);
    EXPECT_FALSE(prefs->get("session"));
}
