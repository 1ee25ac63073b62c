#include "vantrel_app.h"

#include "data/store.h"
#include "i18n/i18n.h"
#include "platform/preferences.h"
#include "platform/secure_store.h"
#include "state/app_controller.h"

#include "await.h"

#include <vantrel/build_config.h>

#include <QElapsedTimer>
#include <QQmlApplicationEngine>
#include <QTest>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QtQml/qqmlextensionplugin.h>
#include <gtest/gtest.h>

Q_IMPORT_QML_PLUGIN(Vantrel_AppPlugin)
Q_IMPORT_QML_PLUGIN(Vantrel_I18nPlugin)
Q_IMPORT_QML_PLUGIN(Vantrel_ShellPlugin)
Q_IMPORT_QML_PLUGIN(Vantrel_ScreensPlugin)
Q_IMPORT_QML_PLUGIN(Vantrel_ComponentsPlugin)
Q_IMPORT_QML_PLUGIN(Vantrel_ThemePlugin)
Q_IMPORT_QML_PLUGIN(Vantrel_LinksPlugin)

using namespace vantrel;
using vantrel::test::await;

namespace {

struct StartupCase {
    const char* stored;  // the "settings" value, or null for none
    std::optional<QList<QLocale>> preferred;
    const char* expected;
};

}  // namespace

TEST(Startup, LanguageFromSettingsElseDesktop) {
    const QList<QLocale> french{QLocale(QLocale::French, QLocale::Canada)};
    const StartupCase cases[] = {
        {R"({"language":"de"})", french, "de"},
        {R"({"language":"de","ttlSeconds":"600"})", french, "fr"},  // wrong type: defaults, so automatic
        {R"({"language":null})", french, "fr"},
        {"{corrupt", french, "fr"},
        {nullptr, QList<QLocale>{QLocale(QLocale::Italian)}, "en"},
        {nullptr, std::nullopt, "ko"},  // the desktop's own languages (set for this test)
        {R"({"language":"../../etc/passwd"})", french, "en"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored ? c.stored : "(none)");
        I18n::loadNow(QStringLiteral("en"));
        auto prefs = memoryPreferences();
        if (c.stored) prefs->set("settings", QString::fromUtf8(c.stored));
        PersistentStore store(prefs, memorySecureStore());
        const ProxySettings used = await(loadStartupLanguage(store, c.preferred));
        EXPECT_EQ(I18n::instance().code(), c.expected);
        if (c.stored && QByteArray(c.stored).contains("ttlSeconds")) {
            EXPECT_EQ(used.ttlSeconds, 600);
            EXPECT_FALSE(used.language);
        }
    }
    I18n::loadNow(QStringLiteral("en"));
}

TEST(Startup, CommandLineOptions) {
    auto defaults = std::get<AppOptions>(AppOptions::parse({"vantrel_app"}));
    EXPECT_EQ(defaults.serviceOrigin, build::serviceOrigin);
    EXPECT_EQ(defaults.updateKey, build::updateKey);
    EXPECT_TRUE(defaults.caFiles.isEmpty());

    auto o = std::get<AppOptions>(AppOptions::parse(
        {"vantrel_app", "--service-origin", "https://127.0.0.1:4443", "--ip-info=https://127.0.0.1:4444",
         "--update-origin", "127.0.0.1:4445", "--update-key", "AAAA", "--ca-file", "/a.pem", "--ca-file", "/b.pem"}));
    EXPECT_EQ(o.serviceOrigin, "https://127.0.0.1:4443");
    EXPECT_EQ(o.ipInfoUrl, "https://127.0.0.1:4444");
    EXPECT_EQ(o.updateOrigin, "127.0.0.1:4445");
    EXPECT_EQ(o.updateKey, "AAAA");
    EXPECT_EQ(o.updateKeyId, build::updateKeyId);
    EXPECT_EQ(o.caFiles, (QStringList{"/a.pem", "/b.pem"}));

    for (const QStringList& bad : {QStringList{"vantrel_app", "--bogus"}, QStringList{"vantrel_app", "--ca-file"},
                                   QStringList{"vantrel_app", "stray"}}) {
        EXPECT_TRUE(std::holds_alternative<QString>(AppOptions::parse(bad))) << bad.join(' ').toStdString();
    }
}

namespace {

class FakeController : public QObject {
    Q_OBJECT
Q_SIGNALS:
    void changed();
};

}  // namespace

TEST(Scope, PublishesTheControllerAndItsNotifications) {
    AppScope* scope = AppScope::instance();
    EXPECT_THROW(AppScope::read(), std::logic_error);
    {
        FakeController controller;
        scope->setController(&controller);
        EXPECT_EQ(&AppScope::read(), &controller);
        EXPECT_EQ(&AppScope::read<FakeController>(), &controller);
        QSignalSpy revisions(scope, &AppScope::revisionChanged);
        Q_EMIT controller.changed();
        Q_EMIT controller.changed();
        EXPECT_EQ(revisions.count(), 2);
    }
    // A controller that went away is not handed out.
    EXPECT_EQ(scope->controller(), nullptr);
    EXPECT_THROW(AppScope::read(), std::logic_error);
}

TEST(Root, WindowTitledVantrelRebuildsOnLanguageChange) {
    I18n::loadNow(QStringLiteral("en"));
    VantrelApp root(AppOptions::defaults());
    ASSERT_TRUE(root.show());
    auto* window = qobject_cast<QQuickWindow*>(root.window());
    ASSERT_TRUE(window);
    EXPECT_EQ(window->title(), "Vantrel");
    AppController* controller = root.controller();

    auto texts = [&] {
        QStringList out;
        std::function<void(QQuickItem*)> visit = [&](QQuickItem* item) {
            if (item->isVisible() && item->property("text").isValid()) out << item->property("text").toString();
            for (QQuickItem* child : item->childItems()) visit(child);
        };
        visit(window->contentItem());
        return out;
    };
    // Without a stored session the splash gives way to the login screen.
    auto shows = [&](const QString& text) {
        QElapsedTimer timer;
        timer.start();
        while (!texts().contains(text) && timer.elapsed() < 15000) QTest::qWait(20);
        return texts().contains(text);
    };
    EXPECT_TRUE(shows("Continue")) << texts().join('|').toStdString();
    I18n::loadNow(QStringLiteral("de"));
    EXPECT_TRUE(shows("Weiter")) << texts().join('|').toStdString();
    EXPECT_FALSE(texts().contains("Continue"));
    // The language rebuilds the views, never the services behind them.
    EXPECT_EQ(root.controller(), controller);
    I18n::loadNow(QStringLiteral("en"));
}

#include "app_test.moc"
