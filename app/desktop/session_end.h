#pragma once
// The end of the desktop session (logout, shutdown) as an ordinary exit. GNOME's session
// manager keeps a list of clients on the session bus and tells each that the session ends;
// a client that has not answered by then is simply killed, proxy settings and all.
#include <QDBusConnection>
#include <QObject>
#include <QString>

#include <functional>

namespace vantrel::desktop {

/// A client of `org.gnome.SessionManager` while that service is on the bus (otherwise it does
/// nothing). `QueryEndSession` is answered yes at once; `EndSession` and `Stop` call `endSession`,
/// which ends the program once the desktop's settings are restored and calls `done` before
/// that; `EndSessionResponse` follows `done`.
class SessionEnd : public QObject {
    Q_OBJECT

public:
    using EndSession = std::function<void(std::function<void()> done)>;
    /// `appId` is the desktop file's name without ".desktop".
    SessionEnd(QDBusConnection bus, QString appId, EndSession endSession, QObject* parent = nullptr);
    ~SessionEnd() override;

    /// The client object the session manager gave, empty while unregistered.
    QString clientPath() const { return _clientPath; }

private Q_SLOTS:
    void _queryEndSession(uint flags);
    void _endSession(uint flags);
    void _stop();

private:
    void _register();
    void _respond(bool ok);

    QDBusConnection _bus;
    QString _appId;
    EndSession _onEnd;
    QString _clientPath;
    bool _ending = false;
};

}  // namespace vantrel::desktop
