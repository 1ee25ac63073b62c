#include "proxy/system_proxy.h"

#include "data/store.h"
#include "platform/process.h"

#include <QFileInfo>
#include <nlohmann/json.hpp>

namespace vantrel {

// GCC 12 miscompiles QStringLiteral inside coroutines; they use QString::fromLatin1.

namespace {

const QString noGsettings =
    QStringLiteral("This Linux desktop has no GNOME proxy settings (gsettings).");
const QString notConfirmed = QStringLiteral("Could not confirm restored proxy settings.");

std::string backupKey(const std::pair<QString, QString>& setting) {
    return (setting.first + QLatin1Char(' ') + setting.second).toStdString();
}

}  // namespace

SystemProxyException::SystemProxyException(QString message)
    : _message(std::move(message)), _what(_message.toStdString()) {}

std::unique_ptr<SystemProxy> SystemProxy::forPlatform(std::shared_ptr<PersistentStore> store) {
    return std::make_unique<LinuxSystemProxy>(std::move(store));
}

LinuxSystemProxy::LinuxSystemProxy(std::shared_ptr<PersistentStore> store, QString program,
                                   std::chrono::milliseconds timeout)
    : _store(std::move(store)), _program(std::move(program)), _timeout(timeout) {}

const std::vector<std::pair<QString, QString>>& LinuxSystemProxy::settings() {
    static const std::vector<std::pair<QString, QString>> all{
        {QStringLiteral("org.gnome.system.proxy"), QStringLiteral("mode")},
        {QStringLiteral("org.gnome.system.proxy"), QStringLiteral("ignore-hosts")},
        {QStringLiteral("org.gnome.system.proxy.http"), QStringLiteral("host")},
        {QStringLiteral("org.gnome.system.proxy.http"), QStringLiteral("port")},
        {QStringLiteral("org.gnome.system.proxy.https"), QStringLiteral("host")},
        {QStringLiteral("org.gnome.system.proxy.https"), QStringLiteral("port")},
    };
    return all;
}

QString LinuxSystemProxy::ignoreHostsValue(const std::vector<std::string>& bypass) {
    // The list comes from stored settings that nobody guarantees to be normalised, so every
    // entry is a properly escaped GVariant string: a quote cannot end it early.
    QStringList quoted;
    for (const auto& entry : bypass) {
        QString text = QString::fromStdString(entry);
        text.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
        text.replace(QLatin1Char('\''), QStringLiteral("\\'"));
        quoted << QLatin1Char('\'') + text + QLatin1Char('\'');
    }
    return QLatin1Char('[') + quoted.join(QStringLiteral(", ")) + QLatin1Char(']');
}

QCoro::Task<QString> LinuxSystemProxy::_run(QStringList arguments) {
    const QString command = QFileInfo(_program).fileName();
    const QString sub = arguments.value(0);
    ProcessResult result = co_await runProcess(_program, arguments, _timeout);
    if (result.failedToStart) {
        throw ProcessFailure((command + QString::fromLatin1(": ") + result.errorText).toStdString(), true);
    }
    if (result.timedOut) {
        throw ProcessFailure(QString::fromLatin1("%1 %2 timed out after %3 ms")
                                 .arg(command, sub)
                                 .arg(_timeout.count())
                                 .toStdString(),
                             false);
    }
    if (result.exitCode != 0) {
        throw SystemProxyException(QString::fromLatin1("Could not change the system proxy (") + command +
                                   QLatin1Char(' ') + sub + QString::fromLatin1(": ") +
                                   result.stderrText().trimmed() + QLatin1Char(')'));
    }
    co_return result.stdoutText();
}

QCoro::Task<QString> LinuxSystemProxy::_get(QString schema, QString key) {
    QStringList arguments{QString::fromLatin1("get"), schema, key};
    QString out = co_await _run(std::move(arguments));
    co_return out.trimmed();
}

QCoro::Task<void> LinuxSystemProxy::_set(QString schema, QString key, QString value) {
    QStringList arguments{QString::fromLatin1("set"), schema, key, value};
    co_await _run(std::move(arguments));
}

QCoro::Task<void> LinuxSystemProxy::enable(int port, std::vector<std::string> bypass) {
    if (!(co_await _store->readProxyBackup())) {
        Json backup = Json::object();
        backup["platform"] = "linux";
        try {
            for (const auto& setting : settings())
                backup[backupKey(setting)] = (co_await _get(setting.first, setting.second)).toStdString();
        } catch (const ProcessFailure& e) {
            if (e.notStarted) throw SystemProxyException(noGsettings);
            throw;
        }
        co_await _store->writeProxyBackup(backup);
    }

    const QString proxy = QString::fromLatin1("org.gnome.system.proxy");
    const QString http = QString::fromLatin1("org.gnome.system.proxy.http");
    const QString https = QString::fromLatin1("org.gnome.system.proxy.https");
    const QString host = QString::fromLatin1("127.0.0.1");
    const QString portText = QString::number(port);
    co_await _set(http, QString::fromLatin1("host"), host);
    co_await _set(http, QString::fromLatin1("port"), portText);
    co_await _set(https, QString::fromLatin1("host"), host);
    co_await _set(https, QString::fromLatin1("port"), portText);
    co_await _set(proxy, QString::fromLatin1("ignore-hosts"), ignoreHostsValue(bypass));
    // Last, so that programs never see "manual" with half of the values in place.
    co_await _set(proxy, QString::fromLatin1("mode"), QString::fromLatin1("'manual'"));
}

QCoro::Task<void> LinuxSystemProxy::disable() {
    std::optional<Json> backup = co_await _store->readProxyBackup();
    if (!backup) co_return;
    for (const auto& setting : settings()) {
        auto it = backup->find(backupKey(setting));
        if (it == backup->end() || !it->is_string()) continue;
        const QString value = QString::fromStdString(it->get<std::string>());
        co_await _set(setting.first, setting.second, value);
        if (co_await _get(setting.first, setting.second) != value)
            throw SystemProxyException(notConfirmed);
    }
    co_await _store->writeProxyBackup(std::nullopt);
}

}  // namespace vantrel
