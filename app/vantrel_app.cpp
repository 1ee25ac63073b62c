/*
 * Assembles the program: command-line overrides over the build defaults, the start-up language
 * from stored settings, the service objects with their controller, a process-wide QML singleton
 * that publishes the controller, and the root that owns the QML engine and window. VantrelApp
 * creates AppServices and hands the controller to AppScope before any view loads, and withdraws it
 * before the services are destroyed. A window close passes through an event filter into
 * requestExit, which awaits controller shutdown and quits only when that succeeds.
 */
#include "vantrel_app.h"

#include "data/http_api.h"
#include "data/store.h"
#include "i18n/i18n.h"
#include "platform/logging.h"
#include "proxy/proxy_engine.h"
#include "state/app_controller.h"

#include <vantrel/build_config.h>

#include <QCommandLineParser>
#include <QEvent>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QSslCertificate>

namespace vantrel {

AppOptions AppOptions::defaults() {
    // No extra CA files by default.
    return {QString::fromUtf8(build::serviceOrigin), QString::fromUtf8(build::ipInfoUrl),
            QString::fromUtf8(build::updateOrigin),  QString::fromUtf8(build::updateKeyId),
            QString::fromUtf8(build::updateKey),     {}};
}

void AppOptions::addTo(QCommandLineParser& parser) {
    parser.addOptions({
        {QStringLiteral("service-origin"), QStringLiteral("Web origin of the service."), QStringLiteral("url")},
        {QStringLiteral("ip-info"), QStringLiteral("IP-information endpoint."), QStringLiteral("url")},
        {QStringLiteral("update-origin"), QStringLiteral("Host of the update feed."), QStringLiteral("host")},
        {QStringLiteral("update-key"), QStringLiteral("Public key of the update feed (Base64)."),
         QStringLiteral("key")},
        {QStringLiteral("ca-file"), QStringLiteral("Extra trusted CA certificates (PEM); repeatable."),
         QStringLiteral("file")},
    });
}

AppOptions AppOptions::from(const QCommandLineParser& parser) {
    AppOptions o = defaults();
    // A field changes only when its option was given, so unset options keep the build value;
    // updateKeyId has no option and always stays the build setting.
    auto take = [&parser](const char* name, QString& field) {
        if (parser.isSet(QLatin1String(name))) field = parser.value(QLatin1String(name));
    };
    take("service-origin", o.serviceOrigin);
    take("ip-info", o.ipInfoUrl);
    take("update-origin", o.updateOrigin);
    take("update-key", o.updateKey);
    // Every --ca-file in the order given; an empty list when there are none.
    o.caFiles = parser.values(QStringLiteral("ca-file"));
    return o;
}

std::variant<AppOptions, QString> AppOptions::parse(const QStringList& arguments) {
    QCommandLineParser parser;
    addTo(parser);
    parser.addHelpOption();
    // parse (not process) leaves --help as a plain flag and returns unknown options as error text
    // instead of exiting.
    if (!parser.parse(arguments)) return parser.errorText();
    if (!parser.positionalArguments().isEmpty())
        return QStringLiteral("Unexpected argument: %1").arg(parser.positionalArguments().first());
    return from(parser);
}

QCoro::Task<ProxySettings> loadStartupLanguage(PersistentStore& store, std::optional<QList<QLocale>> preferred) {
    ProxySettings settings;
    try {
        settings = co_await store.readSettings();
    } catch (...) {
        // A wrong member type or an unreadable preferences file: start with the defaults.
        qCWarning(lcApp) << "reading the settings failed:" << currentErrorText();
        settings = ProxySettings{};
    }
    std::optional<QString> code;
    // Without a stored language the code stays unset, and I18n::load then goes by the preferred or
    // desktop locales.
    if (settings.language) code = QString::fromStdString(*settings.language);
    co_await I18n::load(code, std::move(preferred));
    co_return settings;
}

// ---- AppScope ----

AppScope::AppScope(QObject* parent) : QObject(parent) {}

AppScope* AppScope::instance() {
    static AppScope* scope = new AppScope;  // lives as long as the process
    return scope;
}

AppScope* AppScope::create(QQmlEngine*, QJSEngine*) {
    AppScope* scope = instance();
    // C++ ownership keeps the QML engine from deleting this shared singleton when the engine is
    // torn down.
    QJSEngine::setObjectOwnership(scope, QJSEngine::CppOwnership);
    return scope;
}

void AppScope::setController(QObject* controller) {
    // Setting the same controller again emits nothing and leaves revision unchanged.
    if (_controller == controller) return;
    QObject::disconnect(_changed);
    // The old connection and view go first, so a former controller's changed() no longer bumps
    // revision and no view outlives its controller.
    _view.reset();
    _controller = controller;
    // Only an AppController gets a view; any other QObject leaves view null while read still
    // returns it.
    if (auto* app = qobject_cast<AppController*>(controller)) {
        _view = std::make_unique<ControllerView>(*app);
        QJSEngine::setObjectOwnership(_view.get(), QJSEngine::CppOwnership);
    }
    if (controller) {
        const QMetaObject* meta = controller->metaObject();
        // Looked up by name at run time, so any controller with a parameterless changed() signal
        // is followed; without one nothing is connected.
        const int changed = meta->indexOfSignal("changed()");
        if (changed >= 0)
            _changed = connect(controller, meta->method(changed), this,
                               metaObject()->method(metaObject()->indexOfSlot("_notified()")));
    }
    Q_EMIT controllerChanged();
    // Every switch, including to null, bumps revision once so bound views re-read.
    _notified();
}

void AppScope::_notified() {
    ++_revision;
    Q_EMIT revisionChanged();
}

QObject& AppScope::read() {
    QObject* c = instance()->controller();
    if (!c) throw std::logic_error("No application controller has been published yet.");
    return *c;
}

// ---- VantrelApp ----

namespace {

QList<QSslCertificate> loadCertificates(const QStringList& files) {
    QList<QSslCertificate> certificates;
    // An unreadable file or one without PEM data adds no certificates and raises no error.
    for (const QString& file : files) certificates += QSslCertificate::fromPath(file, QSsl::Pem);
    return certificates;
}

}  // namespace

/// Turns a window close into an exit that restores the desktop's settings first.
class VantrelApp::CloseFilter : public QObject {
public:
    explicit CloseFilter(VantrelApp& app) : _app(app) {}
    bool eventFilter(QObject* watched, QEvent* event) override { return _app.eventFilter(watched, event); }

private:
    VantrelApp& _app;
};

AppServices::AppServices(const AppOptions& options) : AppServices(options, ControllerOptions{}) {}

AppServices::AppServices(const AppOptions& options, ControllerOptions controllerOptions) {
    // The same extra CA list goes to both the API client and the exit check.
    const auto certificates = loadCertificates(options.caFiles);
    _store = PersistentStore::forPlatform();
    HttpVantrelApi::Options apiOptions;
    apiOptions.caCertificates = certificates;
    _api = std::make_shared<HttpVantrelApi>(options.serviceOrigin.toStdString(), _store, apiOptions);
    ExitCheckOptions exitCheck = ExitCheckOptions::defaults();
    exitCheck.ipInfoUrl = QUrl(options.ipInfoUrl);
    exitCheck.caCertificates = certificates;
    _proxyEngine = ProxyEngine::forPlatform(_store, options.serviceOrigin.toStdString(), exitCheck);
    // The controller comes last because it takes the store, API client and proxy engine.
    _controller = std::make_unique<AppController>(_api, _proxyEngine, _store, std::move(controllerOptions));
}

AppServices::~AppServices() { _controller->dispose(); }

VantrelApp::VantrelApp(AppOptions options)
    : _engine(std::make_unique<QQmlApplicationEngine>()), _services(std::make_unique<AppServices>(options)) {
    // Published before any QML loads, so views find the controller from their first binding.
    AppScope::instance()->setController(&_services->controller());

    AppScope::instance()->setOptions(std::move(options));
    // The toolkit's own formatting (numbers, dates in controls) follows the interface language.
    QLocale::setDefault(I18n::locale());
    // The engine is the connection's context, so the locale follow-up ends when the engine is
    // destroyed.
    QObject::connect(&I18n::instance(), &I18n::codeChanged, _engine.get(), [] { QLocale::setDefault(I18n::locale()); });
    // Modules are compiled into the program; their QML files live in the resource system.
    _engine->addImportPath(QStringLiteral("qrc:/"));
}

VantrelApp::~VantrelApp() {
    // Withdrawing first drops the scope's view, which refers to the controller, before the
    // services are destroyed.
    AppScope::instance()->setController(nullptr);
    _services.reset();
}

bool VantrelApp::load() {
    // A second call with a root already loaded returns true without loading again.
    if (window()) return true;
    _engine->load(QUrl(QStringLiteral("qrc:/Vantrel/Shell/Main.qml")));
    QWindow* w = window();
    // When the QML root fails to load, no close filter is installed.
    if (!w) return false;
    _closeFilter = std::make_unique<CloseFilter>(*this);
    w->installEventFilter(_closeFilter.get());
    return true;
}

bool VantrelApp::show() {
    if (!load()) return false;
    window()->show();
    return true;
}

bool VantrelApp::raise() {
    if (!load()) return false;
    QWindow* w = window();
    // A minimized window is restored first, so the following show and raise bring it to the front.
    if (w->visibility() == QWindow::Minimized) w->showNormal();
    w->show();
    w->raise();
    w->requestActivate();
    return true;
}

bool VantrelApp::eventFilter(QObject* watched, QEvent* event) {
    // Once a successful exit sets _mayClose, closes pass through; until then each close is ignored
    // and handled here.
    if (event->type() != QEvent::Close || _mayClose) return false;
    event->ignore();
    if (_closeHides && _closeHides()) {
        if (auto* w = qobject_cast<QWindow*>(watched)) w->hide();
        return true;
    }
    requestExit();
    return true;
}

void VantrelApp::requestExit(std::function<void(bool restored)> done) {
    // A second request joins the exit under way and is answered when it ends.
    if (_exiting) {
        // The exit under way answers this caller too.
        if (done) _exitWaiters.push_back(std::move(done));
        return;
    }
    _exiting = true;
    if (done) _exitWaiters.push_back(std::move(done));
    // The app pointer is passed as an argument rather than captured, since a coroutine lambda's
    // captures die with the temporary lambda while the coroutine is still suspended.
    [](VantrelApp* app) -> QCoro::Task<void> {
        bool restored = false;
        try {
            co_await app->controller()->shutdown();
            restored = true;
        } catch (...) {
            // The controller shows why; the window stays so the user can retry.
            qCWarning(lcApp) << "shutting down failed:" << currentErrorText();
        }
        app->_exiting = false;
        // The waiters are moved out first, so a callback that calls requestExit again starts a new
        // round instead of joining this list.
        auto waiters = std::move(app->_exitWaiters);
        app->_exitWaiters.clear();
        for (auto& waiter : waiters) waiter(restored);
        // On failure _mayClose stays false, so the window keeps catching closes.
        if (!restored) co_return;
        // Set before quitting, so close events raised while the program quits are let through.
        app->_mayClose = true;
        QGuiApplication::quit();
    }(this);
}

QWindow* VantrelApp::window() const {
    const auto roots = _engine->rootObjects();
    // The first root object is taken as the window; null before loading or when it is not a
    // QWindow.
    return roots.isEmpty() ? nullptr : qobject_cast<QWindow*>(roots.first());
}

}  // namespace vantrel
