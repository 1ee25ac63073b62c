// The location pickers against the real controller and the simulated service: a residential
// draft saved through the controller (recent targets, the applied title, the picker reopening at
// the saved place) and an ISP plan's addresses loaded over HTTPS and chosen, in the model and
// in the picker's list.
#include "await.h"
#include "sim_process.h"
#include "temp_dir.h"
#include "wait_until.h"

#include "data/format.h"
#include "data/http_api.h"
#include "data/store.h"
#include "platform/preferences.h"
#include "platform/secure_store.h"
#include "proxy/proxy_engine.h"
#include "state/app_controller.h"
#include "ui/screens/location/location_logic.h"
#include "ui/screens/location/location_models.h"
#include "vantrel_app.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QSslCertificate>
#include <QThread>
#include <QtQml/QQmlExtensionPlugin>

#include <gtest/gtest.h>

// Every Vantrel QML module this binary links in is imported here, so the engine in the list test
// can resolve the "import Vantrel.Screens" of its inline window.
Q_IMPORT_QML_PLUGIN(Vantrel_ThemePlugin)
Q_IMPORT_QML_PLUGIN(Vantrel_I18nPlugin)
Q_IMPORT_QML_PLUGIN(Vantrel_ComponentsPlugin)
Q_IMPORT_QML_PLUGIN(Vantrel_LinksPlugin)
Q_IMPORT_QML_PLUGIN(Vantrel_AppPlugin)
Q_IMPORT_QML_PLUGIN(Vantrel_ScreensPlugin)

using namespace vantrel;
using namespace vantrel::ui;
using namespace std::chrono_literals;
using vantrel::test::await;

namespace {

// Membership ids of the demo account the fixture signs in with: a residential plan for the picker
// test and an ISP plan whose service answers with five addresses.
constexpr const char* fullPlan = "res_full_7c21";
constexpr const char* ispPlan = "isp_dual_88e2";

using vantrel::test::waitUntil;

// Depth-first search by objectName over the visual children, checking the item itself first; a
// null item or no match anywhere gives nullptr.
QQuickItem* findItem(QQuickItem* item, const QString& name) {
    if (!item || item->objectName() == name) return item;
    for (QQuickItem* child : item->childItems())
        if (QQuickItem* found = findItem(child, name)) return found;
    return nullptr;
}

class LocationTest : public ::testing::Test {
protected:
    // Runs once before any test: gsettings is pointed at a keyfile under the temporary home before
    // anything reads the environment, so no test touches the real user's desktop settings, and one
    // simulated service serves the whole suite.
    static void SetUpTestSuite() {
        home = new vantrel::test::TempDir();
        qputenv("GSETTINGS_BACKEND", "keyfile");
        qputenv("XDG_CONFIG_HOME", (home->qpath() + "/config").toUtf8());
        sim = new vantrel::test::SimProcess();
    }
    // The simulated service is stopped before its temporary home is removed; both pointers are
    // cleared so a later suite starts from nothing.
    static void TearDownTestSuite() {
        delete sim;
        sim = nullptr;
        delete home;
        home = nullptr;
    }

    // Each test gets its own preferences file (prefs-1.ini, prefs-2.ini, and so on), so a target
    // saved in one test is not seen by the next.
    void SetUp() override {
        const QString prefs = home->qpath() + "/prefs-" + QString::number(++counter) + ".ini";
        auto store = std::make_shared<PersistentStore>(desktopPreferences(prefs), memorySecureStore());
        // The simulated service's CA is trusted by both the API client and the exit check, which
        // reach it over HTTPS.
        const auto ca = QSslCertificate::fromPath(QString::fromStdString(sim->caPath()));
        HttpVantrelApi::Options apiOptions;
        apiOptions.caCertificates = ca;
        apiOptions.stepTimeout = 5s;
        auto api = std::make_shared<HttpVantrelApi>(sim->api(), store, apiOptions);
        ExitCheckOptions exit;
        exit.ipInfoUrl = QUrl(QString::fromStdString(sim->ipInfo()));
        exit.caCertificates = ca;
        exit.stepTimeout = 5s;
        ControllerOptions options;
        // No restart suppression is consumed, so boot behaves as an ordinary start.
        options.consumeRestartSuppression = [] { return false; };
        options.catalogPath = vantrel::test::sourceDir() / "assets/geo/catalog.json";
        controller =
            std::make_unique<AppController>(api, ProxyEngine::forPlatform(store, sim->api(), exit), store, options);
        // Boot must finish before signing in; the session comes from verifying the demo key
        // against the service.
        await(controller->booted());
        Session session = await(controller->api()->verifyApiKey(sim->demoKey()));
        await(controller->signIn(session));
        // The models built below take no controller argument; they reach this controller through
        // AppScope, which is why it is set only after sign-in.
        AppScope::instance()->setController(controller.get());
    }

    // AppScope is cleared before the controller is disposed, so it never holds a pointer to a
    // destroyed controller.
    void TearDown() override {
        AppScope::instance()->setController(nullptr);
        controller->dispose();
        controller.reset();
    }

    /// A picker as QML would make it, once its properties are set.
    std::unique_ptr<ResidentialPickerModel> picker(const char* membership, const char* pool = "full") {
        // classBegin and componentComplete bracket the property setters as the QML engine would,
        // so loading starts only once membership and pool are both known; EXPECT rather than
        // ASSERT because gtest's ASSERT macros can only be used in functions returning void.
        auto model = std::make_unique<ResidentialPickerModel>();
        model->classBegin();
        model->setMembershipId(QString::fromLatin1(membership));
        model->setPool(QString::fromLatin1(pool));
        model->componentComplete();
        EXPECT_TRUE(waitUntil([&] { return !model->loading(); }));
        return model;
    }

    // Index of the first row whose map holds the given value under key, or -1 when no row does.
    static int rowWhere(const ResidentialPickerModel& model, const QString& key, const QVariant& value) {
        const QVariantList rows = model.rows();
        for (int i = 0; i < rows.size(); ++i)
            if (rows[i].toMap().value(key) == value) return i;
        return -1;
    }

    static inline vantrel::test::TempDir* home = nullptr;
    static inline vantrel::test::SimProcess* sim = nullptr;
    // Numbers each test's preferences file; shared across the suite because it is static.
    static inline int counter = 0;
    std::unique_ptr<AppController> controller;
};

// Drills from the countries list into Germany, then into its cities tab, picks Munich as a draft
// and applies it.
TEST_F(LocationTest, DraftSavedThroughTheControllerAndReopenedThere) {
    auto model = picker(fullPlan);
    QStringList applied;
    QObject::connect(model.get(), &ResidentialPickerModel::applied, [&](const QString& title) { applied << title; });
    EXPECT_EQ(model->level(), "countries");

    model->activate(rowWhere(*model, QStringLiteral("countryCode"), QStringLiteral("de")));
    // Activating a country moves the picker a level down and loads it, so the rows must settle
    // before the cities tab is read.
    ASSERT_TRUE(waitUntil([&] { return !model->loading(); }));
    model->setTab(QStringLiteral("cities"));
    model->activate(rowWhere(*model, QStringLiteral("title"), QStringLiteral("Munich")));
    // Activating Munich only changes the draft; nothing is saved until applyDraft, which finishes
    // asynchronously and reports through the applied signal.
    EXPECT_FALSE(model->draftIsSaved());
    model->applyDraft();
    ASSERT_TRUE(waitUntil([&] { return applied.count() == 1; }));
    EXPECT_EQ(applied.at(0), "Munich");
    EXPECT_TRUE(model->draftIsSaved());

    // The saved target is checked in the controller itself, where it carries both the city and the
    // region it belongs to.
    auto saved = std::dynamic_pointer_cast<const ResidentialTarget>(controller->targetFor(fullPlan));
    ASSERT_TRUE(saved && saved->city);
    EXPECT_EQ(saved->city->slug, "munich");
    ASSERT_TRUE(saved->region);
    EXPECT_EQ(saved->region->slug, "bavaria");
    ASSERT_FALSE(controller->recentTargets().empty());
    EXPECT_TRUE(sameTarget(controller->recentTargets().front(), saved));

    // A new picker opens at the saved city's region, the city selected, the button keeping it.
    auto again = picker(fullPlan);
    // A fresh picker for the same plan opens on the saved city's region, not at the top.
    EXPECT_EQ(again->level(), "region");
    EXPECT_EQ(again->title(), "Bavaria");
    EXPECT_TRUE(again->draftIsSaved());
    const int munich = rowWhere(*again, QStringLiteral("title"), QStringLiteral("Munich"));
    ASSERT_GE(munich, 0);
    EXPECT_TRUE(again->rows().at(munich).toMap().value(QStringLiteral("selected")).toBool());

    // The recent row at the countries level is the saved place.
    again->up();
    again->up();
    ASSERT_TRUE(waitUntil([&] { return !again->loading(); }));
    const int recent = rowWhere(*again, QStringLiteral("type"), QStringLiteral("recent"));
    ASSERT_GE(recent, 0);
    // The recent row's subtitle names the saved place's region and country.
    EXPECT_EQ(again->rows().at(recent).toMap().value(QStringLiteral("subtitle")).toString(), "Bavaria, Germany");
}

TEST_F(LocationTest, IspAddressesLoadOncePerMembershipAndAreChosen) {
    // AsyncValue loads from the "ispIps" source as soon as it has a key; setting the same key a
    // second time must not start another load, as loadCount confirms.
    AsyncValue addresses;
    addresses.setSource(QStringLiteral("ispIps"));
    addresses.setKey(QString::fromLatin1(ispPlan));
    ASSERT_TRUE(waitUntil([&] { return !addresses.loading(); }));
    const QVariantList ips = addresses.data().toList();
    ASSERT_EQ(ips.size(), 5);
    QStringList labels;
    for (const QVariant& ip : ips) labels << ip.toMap().value(QStringLiteral("label")).toString();
    // Labels end in a running number, #1 for the first address and #2 for the second; on failure
    // the message lists all of them.
    EXPECT_TRUE(labels.at(0).endsWith(" #1")) << labels.join(", ").toStdString();
    EXPECT_TRUE(labels.at(1).endsWith(" #2")) << labels.join(", ").toStdString();
    addresses.setKey(QString::fromLatin1(ispPlan));
    EXPECT_EQ(addresses.loadCount(), 1);

    // With the "all" filter and empty strings for the other two arguments, the five addresses fall
    // into three groups; the third is titled DE.
    const QVariantList groups = LocationLogic().ispGroups(ips, QStringLiteral("all"), QString(), QString());
    ASSERT_EQ(groups.size(), 3);
    EXPECT_EQ(groups.at(2).toMap().value(QStringLiteral("title")).toString(), "DE");

    // With no target yet for this membership, saved() reports kind "none"; saveIsp works
    // asynchronously and signals stored with the address's label.
    TargetSaver saver;
    saver.setMembershipId(QString::fromLatin1(ispPlan));
    EXPECT_EQ(saver.saved().value(QStringLiteral("kind")).toString(), "none");
    QStringList stored;
    QObject::connect(&saver, &TargetSaver::stored, [&](const QString& title) { stored << title; });
    saver.saveIsp(ips.at(1).toMap());
    ASSERT_TRUE(waitUntil([&] { return stored.count() == 1; }));
    EXPECT_EQ(stored.at(0), labels.at(1));
    auto target = std::dynamic_pointer_cast<const IspTarget>(controller->targetFor(ispPlan));
    ASSERT_TRUE(target);
    EXPECT_EQ(QString::fromStdString(target->ip.id), ips.at(1).toMap().value(QStringLiteral("id")).toString());
    EXPECT_EQ(saver.saved().value(QStringLiteral("kind")).toString(), "isp");
    EXPECT_EQ(saver.saved().value(QStringLiteral("id")), ips.at(1).toMap().value(QStringLiteral("id")));
}

// A choice marks another address: the list changes those rows where they are instead of
// starting again at the top, out of sight of the row just tapped.
TEST_F(LocationTest, IspListStaysWhereItIsAfterAChoice) {
    // Software rendering lets the window run without a GPU; Qt requires the graphics API to be
    // chosen before any window is created.
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    QQmlApplicationEngine engine;
    engine.addImportPath(QStringLiteral("qrc:/"));
    // membershipId is a required property of the inline window, so it must be supplied before
    // loadData creates it.
    engine.setInitialProperties({{QStringLiteral("membershipId"), QString::fromLatin1(ispPlan)}});
    // Short enough that the five addresses in their three groups scroll.
    engine.loadData(R"(
import QtQuick
import QtQuick.Window
import Vantrel.Screens
Window {
    id: window
    required property string membershipId
    width: 420
    height: 300
    visible: true
    IspPicker {
        objectName: "picker"
        anchors.fill: parent
        membership: ({ id: window.membershipId, ipCount: 5 })
    }
}
)");
    // rootObjects is empty when the inline QML failed to load or create.
    ASSERT_FALSE(engine.rootObjects().isEmpty());
    auto* window = qobject_cast<QQuickWindow*>(engine.rootObjects().first());
    ASSERT_TRUE(window);
    auto* picker = findItem(window->contentItem(), QStringLiteral("picker"));
    auto* list = findItem(window->contentItem(), QStringLiteral("ipList"));
    ASSERT_TRUE(picker && list);
    // The picker exposes its saver and address loader as properties, so the test drives the very
    // objects the list is bound to.
    auto* saver = qobject_cast<TargetSaver*>(picker->property("saver").value<QObject*>());
    auto* addresses = qobject_cast<AsyncValue*>(picker->property("addresses").value<QObject*>());
    ASSERT_TRUE(saver && addresses);
    // Eight list entries, as many as the five addresses and their three groups together, mark the
    // list as fully built.
    ASSERT_TRUE(waitUntil([&] { return !addresses->loading() && list->property("count").toInt() == 8; }));

    // The rows' heights are known once built: the end is where it stays after a second try.
    for (int i = 0; i < 2; ++i) {
        // The first jump to the end uses estimated row heights; after a 300 ms pause spent in the
        // event loop (the condition is never true) the second lands at the true end.
        QMetaObject::invokeMethod(list, "positionViewAtEnd");
        waitUntil([] { return false; }, 300ms);
    }
    const qreal scrolled = list->property("contentY").toReal();
    // Without room to scroll, contentY would equal originY and the check after the choice would
    // prove nothing.
    ASSERT_GT(scrolled, list->property("originY").toReal()) << "the list does not scroll in this window";

    const QVariantList ips = addresses->data().toList();
    // The last address is the one in view at the end; once it is saved and the event loop has run
    // for a while, the list must keep its scroll position and its entry count.
    saver->saveIsp(ips.last().toMap());
    ASSERT_TRUE(waitUntil([&] { return saver->saved().value(QStringLiteral("kind")) == QStringLiteral("isp"); }));
    waitUntil([] { return false; }, 300ms);
    EXPECT_EQ(list->property("contentY").toReal(), scrolled);
    EXPECT_EQ(list->property("count").toInt(), 8);
}

}  // namespace
