#pragma once
// The update host's state and the scope through which views below the host reach it. The host
// builds the update subsystem once, keeps it in step with the application controller, and
// decides when the update dialog (the optional panel or the blocking required panel) is shown.
#include "update/update_coordinator.h"

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QQmlParserStatus>
#include <QString>
#include <QTimer>
#include <QtQml/qqml.h>
#include <QtQml/qqmlregistration.h>

#include <chrono>
#include <memory>
#include <string>

namespace vantrel {
class AppController;
}

namespace vantrel::ui {

/// The coordinator as QML sees it (properties only; the host runs its operations).
struct UpdateCoordinatorForeign {
    Q_GADGET
    QML_FOREIGN(vantrel::UpdateCoordinator)
    QML_NAMED_ELEMENT(UpdateCoordinator)
    QML_UNCREATABLE("Built by the update host")
};

/// The state behind the QML `UpdateHost`. It follows the controller published by AppScope.
/// The coordinator is built when the component is complete (or on `start`); without a working
/// update configuration the host keeps `unavailableMessage` and the rest of the program runs as
/// usual.
class UpdateHost : public QObject, public QQmlParserStatus {
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    QML_NAMED_ELEMENT(UpdateHostState)

    /// Null until built (and for good when building failed).
    Q_PROPERTY(vantrel::UpdateCoordinator* coordinator READ coordinator NOTIFY coordinatorChanged)
    /// English text (shown through the translation lookup); empty unless building failed.
    Q_PROPERTY(QString unavailableMessage READ unavailableMessage NOTIFY unavailableMessageChanged)
    /// The optional update panel is shown.
    Q_PROPERTY(bool dialogOpen READ dialogOpen NOTIFY openChanged)
    /// An update above the installed version is required: the blocking panel is shown.
    Q_PROPERTY(bool required READ required NOTIFY openChanged)
    /// Either panel is shown.
    Q_PROPERTY(bool open READ open NOTIFY openChanged)
    /// The coordinator's start-up sequence has been started.
    Q_PROPERTY(bool initialized READ initialized NOTIFY initializedChanged)
    /// The start-up sequence has ended (its prompt, if any, has been raised).
    Q_PROPERTY(bool startupFinished READ startupFinished NOTIFY initializedChanged)
    /// The connection is connected or connecting (installing disconnects first).
    Q_PROPERTY(bool connectionActive READ connectionActive NOTIFY connectionActiveChanged)
    /// The page stack; the host only reads its `depth`.
    Q_PROPERTY(QObject* navigator READ navigator WRITE setNavigator NOTIFY navigatorChanged)
    /// The host item is shown in a window.
    Q_PROPERTY(bool onScreen READ onScreen WRITE setOnScreen NOTIFY onScreenChanged)
    /// The window is minimised or hidden (the application is in the background).
    Q_PROPERTY(bool minimized READ minimized WRITE setMinimized NOTIFY minimizedChanged)

public:
    /// Period of the automatic check timer.
    static constexpr std::chrono::seconds checkPeriod{300};

    explicit UpdateHost(QObject* parent = nullptr);
    ~UpdateHost() override;

    void classBegin() override {}
    void componentComplete() override { start(); }
    /// Starts building the update subsystem (once).
    void start();

    UpdateCoordinator* coordinator() const { return _coordinator.get(); }
    QString unavailableMessage() const { return _unavailableMessage; }
    bool dialogOpen() const { return _dialogOpen; }
    bool required() const { return _required; }
    bool open() const { return _dialogOpen || _required; }
    bool initialized() const { return _initialized; }
    bool startupFinished() const { return _startupFinished; }
    bool connectionActive() const;
    QObject* navigator() const { return _navigator; }
    void setNavigator(QObject* navigator);
    bool onScreen() const { return _onScreen; }
    void setOnScreen(bool onScreen);
    bool minimized() const { return _minimized; }
    void setMinimized(bool minimized);
    bool resumed() const { return _resumed; }

    /// Whether a prompt or an unattended installation may start now: on screen, in the
    /// foreground, no panel open, booted, disconnected, no update being prepared, on a root page.
    bool idle() const;
    /// The route of the next update request: "DIRECT" while disconnected, "PROXY 127.0.0.1:<port>"
    /// while connected. Throws UpdateFailure while the connection is not settled or when the
    /// local proxy has no port.
    std::string proxyRoute() const;
    /// The last route seen on a controller change ("unavailable" when it failed).
    QString lastRoute() const { return _lastRoute; }

    /// Opens the optional update panel (nothing while a panel is shown).
    Q_INVOKABLE void show();
    /// Dismisses the optional panel and snoozes prompts; nothing while an update is required or
    /// an installation is being prepared.
    Q_INVOKABLE void close();

    // The coordinator's operations for the panels; each runs detached (failures show through
    // the coordinator's status) and does nothing without a coordinator.
    Q_INVOKABLE void check();
    Q_INVOKABLE void download();
    Q_INVOKABLE void install();
    Q_INVOKABLE void cancelDownload();
    Q_INVOKABLE void openManualDownload();
    Q_INVOKABLE void updateNow();
    Q_INVOKABLE void setAutomaticInstall(bool enabled);

    /// Local date and time as "2026-03-01 14:05:09"; empty for an invalid time.
    Q_INVOKABLE static QString checkTimeText(const QDateTime& time);
    /// Megabytes (of 1048576 bytes) with one decimal: "12.3 MB".
    Q_INVOKABLE static QString megabytesText(qint64 bytes);

Q_SIGNALS:
    void coordinatorChanged();
    void unavailableMessageChanged();
    void openChanged();
    void initializedChanged();
    void connectionActiveChanged();
    void navigatorChanged();
    void onScreenChanged();
    void minimizedChanged();
    /// A panel is coming up (sent while the content still has focus): remember the focused
    /// item and move focus into the dialog.
    void focusIn();
    /// The dialog has gone: give focus back to the remembered item.
    void focusBack();

private:
    AppController* _controller() const;
    void _followController();
    QCoro::Task<void> _initialize();
    void _initializeWhenReady();
    QCoro::Task<void> _startUp();
    void _appChanged();
    void _changed();
    void _resume();
    void _pause();
    void _setRequired(bool required);

    QPointer<QObject> _navigator;
    QPointer<AppController> _app;
    QMetaObject::Connection _appConnection;
    std::unique_ptr<UpdateCoordinator> _coordinator;
    QString _unavailableMessage;
    QTimer _timer;
    QString _lastRoute;
    bool _started = false;
    bool _dialogOpen = false;
    bool _required = false;
    bool _resumed = true;
    bool _initialized = false;
    bool _startupFinished = false;
    bool _onScreen = false;
    bool _minimized = false;
    bool _connectionActive = false;
};

class UpdateScopeAttached;

/// `UpdateScope.of`: the update host state above a view, or null outside a host. The QML host
/// announces itself with `UpdateScope.provide`.
class UpdateScope : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Attached only: UpdateScope.of")
    QML_ATTACHED(vantrel::ui::UpdateScopeAttached)

public:
    static UpdateScopeAttached* qmlAttachedProperties(QObject* object);
    /// The host state provided by `object` or its nearest ancestor (visual parents first).
    static UpdateHost* of(QObject* object);
    /// Process-wide notifier of providers coming and going.
    static UpdateScope& registry();

Q_SIGNALS:
    void providersChanged();

private:
    using QObject::QObject;
};

class UpdateScopeAttached : public QObject {
    Q_OBJECT
    QML_ANONYMOUS
    Q_PROPERTY(vantrel::ui::UpdateHost* of READ of NOTIFY ofChanged)
    Q_PROPERTY(vantrel::ui::UpdateHost* provide READ provide WRITE setProvide NOTIFY provideChanged)

public:
    explicit UpdateScopeAttached(QObject* attachee);

    UpdateHost* of() const { return _of; }
    UpdateHost* provide() const { return _provide; }
    void setProvide(UpdateHost* host);

Q_SIGNALS:
    void ofChanged();
    void provideChanged();

private:
    void _lookUp();

    QObject* _attachee;
    QPointer<UpdateHost> _of;
    QPointer<UpdateHost> _provide;
};

}  // namespace vantrel::ui
