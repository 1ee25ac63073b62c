#pragma once
// A D-Bus session bus of its own. dconf's service starts inside it at the first write and keeps
// the settings under the XDG_CONFIG_HOME that this process has when the bus starts; the service
// ends with the bus. Header-only, so that benchmarks can use it too.
#include <QByteArray>
#include <QProcess>
#include <QString>

#include <stdexcept>
#include <string>

namespace vantrel::test {

class PrivateSessionBus {
public:
    /// Starts `dbus-daemon --session` and points DBUS_SESSION_BUS_ADDRESS at it.
    PrivateSessionBus() {
        _hadAddress = qEnvironmentVariableIsSet("DBUS_SESSION_BUS_ADDRESS");
        _savedAddress = qgetenv("DBUS_SESSION_BUS_ADDRESS");
        _daemon.setProgram(QStringLiteral("dbus-daemon"));
        _daemon.setArguments(
            {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
        // It complains about the open-file limit when not allowed to raise it.
        _daemon.setStandardErrorFile(QProcess::nullDevice());
        _daemon.start();
        while (_daemon.state() != QProcess::NotRunning && !_daemon.canReadLine())
            if (!_daemon.waitForReadyRead(10000)) break;
        const QByteArray address = _daemon.readLine().trimmed();
        if (address.isEmpty()) {
            _stop();
            throw std::runtime_error("dbus-daemon did not start: " + _daemon.errorString().toStdString());
        }
        qputenv("DBUS_SESSION_BUS_ADDRESS", address);
    }

    ~PrivateSessionBus() {
        if (_hadAddress) qputenv("DBUS_SESSION_BUS_ADDRESS", _savedAddress);
        else qunsetenv("DBUS_SESSION_BUS_ADDRESS");
        _stop();
    }

    PrivateSessionBus(const PrivateSessionBus&) = delete;
    PrivateSessionBus& operator=(const PrivateSessionBus&) = delete;

private:
    void _stop() {
        if (_daemon.state() == QProcess::NotRunning) return;
        _daemon.terminate();
        if (!_daemon.waitForFinished(5000)) {
            _daemon.kill();
            _daemon.waitForFinished(5000);
        }
    }

    QProcess _daemon;
    bool _hadAddress = false;
    QByteArray _savedAddress;
};

}  // namespace vantrel::test
