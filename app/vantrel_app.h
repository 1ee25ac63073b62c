#pragma once
// The program's entry pieces: command-line options, the start-up language, the scope through
// which views reach the application controller, and the application root.
#include "controller_view.h"
#include "data/models.h"

#include <QCoroTask>
#include <QLocale>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QtQml/qqmlregistration.h>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <variant>
#include <vector>

class QCommandLineParser;
class QQmlApplicationEngine;
class QQmlEngine;
class QJSEngine;
class QWindow;

namespace vantrel {

class PersistentStore;
class VantrelApi;
class ProxyEngine;
class AppController;
struct ControllerOptions;

/// Where the program finds the outside world. Defaults come from the build settings;
/// development runs override them on the command line.
struct AppOptions {
    QString serviceOrigin;  ///< --service-origin: web origin of the API and dashboard
    QString ipInfoUrl;      ///< --ip-info: IP-information endpoint
    QString updateOrigin;   ///< --update-origin: host of the signed update feed
    QString updateKeyId;    ///< id of the feed key (a build setting)
    QString updateKey;      ///< --update-key: feed public key, Base64
    QStringList caFiles;    ///< --ca-file (repeatable): extra trusted CA certificates, PEM

    /// The build settings.
    static AppOptions defaults();
    /// Options from a full argument list (program name first). An error text for unknown
    /// options or missing values; `--help` is not handled here.
    static std::variant<AppOptions, QString> parse(const QStringList& arguments);
    /// The options above, for a parser that also knows other options.
    static void addTo(QCommandLineParser& parser);
    /// The options a parser that `addTo` prepared has read.
    static AppOptions from(const QCommandLineParser& parser);
};

/// The long-lived service objects of one process: store, API client, proxy engine and the
/// application controller, which boots as soon as it exists. Owns no view, so that a process
/// without a window can run them.
class AppServices {
public:
    explicit AppServices(const AppOptions& options);
    AppServices(const AppOptions& options, ControllerOptions controllerOptions);
    /// Disposes of the controller.
    ~AppServices();
    AppServices(const AppServices&) = delete;
    AppServices& operator=(const AppServices&) = delete;

    AppController& controller() const { return *_controller; }

private:
    std::shared_ptr<PersistentStore> _store;
    std::shared_ptr<VantrelApi> _api;
    std::shared_ptr<ProxyEngine> _proxyEngine;
    std::unique_ptr<AppController> _controller;
};

/// Reads the stored settings (the defaults on any failure) and loads their language, or the
/// desktop's (`preferred` when given) when the language is automatic. Never fails.
/// Returns the settings it went by.
QCoro::Task<ProxySettings> loadStartupLanguage(PersistentStore& store,
                                               std::optional<QList<QLocale>> preferred = std::nullopt);

/// Publishes the application controller to every view. QML reads it through `AppScope.view`,
/// whose properties change one by one; C++ reaches the controller with `read`.
class AppScope : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(vantrel::ControllerView* view READ view NOTIFY controllerChanged)

public:
    /// The one scope of the process (C++ owned).
    static AppScope* instance();
    static AppScope* create(QQmlEngine*, QJSEngine*);

    /// The controller, or null before the root has created it.
    QObject* controller() const { return _controller; }
    /// Sets the controller; if it has a `changed()` signal, each emission bumps `revision`.
    void setController(QObject* controller);
    int revision() const { return _revision; }
    /// The view of the controller for QML; null until an `AppController` is set.
    ControllerView* view() const { return _view.get(); }

    /// The controller for event handlers; throws std::logic_error when there is none yet
    /// (a programming error: every view lives below the root that sets it).
    static QObject& read();
    /// Same as `read`, typed.
    template <typename T>
    static T& read() {
        auto* typed = qobject_cast<T*>(&read());
        if (!typed) throw std::logic_error("The application controller has another type.");
        return *typed;
    }

    const AppOptions& options() const { return _options; }
    void setOptions(AppOptions options) { _options = std::move(options); }

Q_SIGNALS:
    void controllerChanged();
    void revisionChanged();

private Q_SLOTS:
    void _notified();

private:
    explicit AppScope(QObject* parent = nullptr);

    QPointer<QObject> _controller;
    std::unique_ptr<ControllerView> _view;
    QMetaObject::Connection _changed;
    int _revision = 0;
    AppOptions _options = AppOptions::defaults();
};

/// The application root: the QML engine and the one window, titled "Vantrel".
class VantrelApp {
public:
    explicit VantrelApp(AppOptions options);
    ~VantrelApp();
    VantrelApp(const VantrelApp&) = delete;
    VantrelApp& operator=(const VantrelApp&) = delete;

    /// Loads the root view and shows its window; false when it could not be loaded.
    bool show();
    QWindow* window() const;
    QQmlApplicationEngine& engine() { return *_engine; }
    AppController* controller() const { return _services ? &_services->controller() : nullptr; }

    /// Loads the root view without showing its window; false when it could not be loaded.
    bool load();
    /// Shows the window (loading it first if needed), raises it and asks for the focus.
    bool raise();
    /// Closing the window hides it instead of ending the program while `hide` answers true
    /// (a tray icon is there to bring it back).
    void setCloseHides(std::function<bool()> hide) { _closeHides = std::move(hide); }

    /// Restores the desktop's network settings, then quits. While the restore fails, or an
    /// update is being prepared, the program stays open. Used by window close and SIGTERM/SIGINT.
    /// `done`, when given, learns whether the settings were restored, before the quit.
    void requestExit(std::function<void(bool restored)> done = {});

private:
    bool eventFilter(QObject* watched, QEvent* event);
    class CloseFilter;

    std::unique_ptr<QQmlApplicationEngine> _engine;
    std::unique_ptr<AppServices> _services;
    std::unique_ptr<QObject> _closeFilter;
    std::function<bool()> _closeHides;
    bool _exiting = false;
    bool _mayClose = false;
    std::vector<std::function<void(bool)>> _exitWaiters;
};

}  // namespace vantrel
