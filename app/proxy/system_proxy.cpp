/*
 * Switches the desktop proxy through GNOME's gsettings tool. enable saves the six managed settings
 * to the store once, writes host, port and ignore-hosts together, and sets the mode to manual
 * last. disable restores the mode first, then the rest, reads each value back, and only then
 * clears the backup. Independent tool runs start together and are gathered by settleInOrder. Where
 * the backend cannot merge writes, _set chains them through the shared _lastWrite completion.
 */
#include "proxy/system_proxy.h"

#include "data/store.h"
#include "platform/completion.h"
#include "platform/process.h"
#include "proxy/kde_proxy.h"
#include "proxy/system_proxy_text.h"

#include <QFileInfo>
#include <QStandardPaths>
#include <nlohmann/json.hpp>

namespace vantrel {

namespace {

const QString noGsettings = QStringLiteral("This Linux desktop has no GNOME proxy settings (gsettings).");
const QString notConfirmed = QStringLiteral("Could not confirm restored proxy settings.");

// The name a setting has in the backup: schema and key joined by a space, e.g.
// "org.gnome.system.proxy.http port".
std::string backupKey(const std::pair<QString, QString>& setting) {
    return (setting.first + QLatin1Char(' ') + setting.second).toStdString();
}

// Waits for every task (all already running), so that no run of the tool outlives the call,
// then rethrows the first failure in the tasks' order, whichever of them ended first.
QCoro::Task<void> settleInOrder(std::vector<QCoro::Task<void>> tasks) {
    std::exception_ptr first;
    for (auto& task : tasks) {
        try {
            co_await std::move(task);
        } catch (...) {
            // Later failures are dropped, but the loop still awaits every remaining task.
            if (!first) first = std::current_exception();
        }
    }
    if (first) std::rethrow_exception(first);
}

}  // namespace

SystemProxyException::SystemProxyException(QString message)
    : _message(std::move(message)), _what(_message.toStdString()) {}

std::unique_ptr<SystemProxy> SystemProxy::forPlatform(std::shared_ptr<PersistentStore> store) {
    if (!KdeSystemProxy::isPlasma()) return std::make_unique<LinuxSystemProxy>(std::move(store));
    // Plasma: its own settings, and GNOME's as well where they exist (GTK programs read those).
    std::vector<std::unique_ptr<SystemProxy>> parts;
    // The GNOME part is added only when gsettings is on the search path. The store is copied here
    // and moved into the Plasma part, so both keep the same store.
    if (!QStandardPaths::findExecutable(QStringLiteral("gsettings")).isEmpty())
        parts.push_back(std::make_unique<LinuxSystemProxy>(store));
    parts.push_back(std::make_unique<KdeSystemProxy>(std::move(store)));
    return std::make_unique<CombinedSystemProxy>(std::move(parts));
}

LinuxSystemProxy::LinuxSystemProxy(std::shared_ptr<PersistentStore> store, QString program,
                                   std::chrono::milliseconds timeout)
    : _store(std::move(store)),
      _program(std::move(program)),
      _timeout(timeout),
      _lastWrite(std::make_shared<Completion>()) {
    // Starts finished, so the first serialised write does not wait.
    _lastWrite->finish();
}

bool LinuxSystemProxy::_writesMerge() {
    const QByteArray backend = qgetenv("GSETTINGS_BACKEND");
    // Unset counts as the default dconf backend. Any other name makes _set serialise its writes.
    return backend.isEmpty() || backend == "dconf";
}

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
    return QString::fromStdString(gvariantStringList(bypass));
}

QCoro::Task<QString> LinuxSystemProxy::_run(QStringList arguments) {
    // Only the file name goes into messages, e.g. "/usr/bin/gsettings" becomes "gsettings".
    const QString command = QFileInfo(_program).fileName();
    const QString sub = arguments.value(0);
    ProcessResult result = co_await runProcess(_program, arguments, _timeout);
    // notStarted is true only here; enable turns it into the noGsettings message, while a timeout
    // keeps its own text.
    if (result.failedToStart) {
        throw ProcessFailure((command + QStringLiteral(": ") + result.errorText).toStdString(), true);
    }
    if (result.timedOut) {
        throw ProcessFailure(
            QStringLiteral("%1 %2 timed out after %3 ms").arg(command, sub).arg(_timeout.count()).toStdString(), false);
    }
    if (result.exitCode != 0) {
        throw SystemProxyException(QStringLiteral("Could not change the system proxy (") + command + QLatin1Char(' ') +
                                   sub + QStringLiteral(": ") + result.stderrText().trimmed() + QLatin1Char(')'));
    }
    co_return result.stdoutText();
}

QCoro::Task<QString> LinuxSystemProxy::_get(QString schema, QString key) {
    QStringList arguments{QStringLiteral("get"), schema, key};
    QString out = co_await _run(std::move(arguments));
    // Drops the newline the tool prints after the value, so the value can be compared with the
    // text that was written.
    co_return out.trimmed();
}

QCoro::Task<void> LinuxSystemProxy::_set(QString schema, QString key, QString value) {
    QStringList arguments{QStringLiteral("set"), schema, key, value};
    if (_writesMerge()) {
        co_await _run(std::move(arguments));
        co_return;
    }
    // One writer at a time, in the order the writes were asked for.
    auto previous = _lastWrite;
    auto mine = std::make_shared<Completion>();
    _lastWrite = mine;
    co_await previous->wait();
    std::exception_ptr failure;
    try {
        co_await _run(std::move(arguments));
    } catch (...) {
        failure = std::current_exception();
    }
    // Finished whether the run failed or not, so one failed write never blocks the writes queued
    // behind it.
    mine->finish();
    if (failure) std::rethrow_exception(failure);
}

QCoro::Task<void> LinuxSystemProxy::_restore(QString schema, QString key, QString value) {
    co_await _set(schema, key, value);
    const QString readBack = co_await _get(schema, key);
    // Backup values were themselves read by _get, so they are in the tool's printed form and
    // compare equal when the write took effect.
    if (readBack != value) throw SystemProxyException(notConfirmed);
}

QCoro::Task<void> LinuxSystemProxy::enable(int port, std::vector<std::string> bypass) {
    // An existing backup is kept, so a repeated enable, or one after a crash, never replaces the
    // original values with the proxy's own.
    const std::optional<Json> existing = co_await _store->readProxyBackup();
    if (!existing) {
        Json backup = Json::object();
        backup["platform"] = "linux";
        // The six reads depend on nothing but the desktop: all start before the first wait.
        std::vector<QCoro::Task<QString>> reads;
        for (const auto& setting : settings()) reads.push_back(_get(setting.first, setting.second));
        std::exception_ptr failure;
        for (std::size_t i = 0; i < reads.size(); ++i) {
            try {
                const QString value = co_await std::move(reads[i]);
                backup[backupKey(settings()[i])] = value.toStdString();
            } catch (...) {
                if (!failure) failure = std::current_exception();
            }
        }
        // When any read fails, no backup is written and nothing has been changed yet. A tool that
        // never started gets the friendlier message; timeouts and other errors propagate
        // unchanged.
        if (failure) {
            try {
                std::rethrow_exception(failure);
            } catch (const ProcessFailure& e) {
                if (e.notStarted) throw SystemProxyException(noGsettings);
                throw;
            }
        }
        // Saved before any write, so a crash after this point is repaired by disable at the next
        // start.
        co_await _store->writeProxyBackup(backup);
    }

    const QString proxy = QStringLiteral("org.gnome.system.proxy");
    const QString http = QStringLiteral("org.gnome.system.proxy.http");
    const QString https = QStringLiteral("org.gnome.system.proxy.https");
    const QString host = QStringLiteral("127.0.0.1");
    const QString portText = QString::number(port);
    std::vector<QCoro::Task<void>> writes;
    writes.push_back(_set(proxy, QStringLiteral("ignore-hosts"), ignoreHostsValue(bypass)));
    writes.push_back(_set(http, QStringLiteral("host"), host));
    writes.push_back(_set(http, QStringLiteral("port"), portText));
    writes.push_back(_set(https, QStringLiteral("host"), host));
    writes.push_back(_set(https, QStringLiteral("port"), portText));
    // If any of the five writes fails, the exception propagates here, the mode is never set to
    // manual, and the backup stays in the store.
    co_await settleInOrder(std::move(writes));
    // Last, and only once the other five are in place, so that programs never see "manual"
    // with half of the values set.
    co_await _set(proxy, QStringLiteral("mode"), QStringLiteral("'manual'"));
}

QCoro::Task<void> LinuxSystemProxy::disable() {
    const std::optional<Json> backup = co_await _store->readProxyBackup();
    // No backup means nothing was changed, or the values were already restored.
    if (!backup) co_return;
    // Mode first and confirmed before anything else: once it is back, programs ignore the rest.
    std::vector<QCoro::Task<void>> restores;
    for (const auto& setting : settings()) {
        auto it = backup->find(backupKey(setting));
        // Missing or non-string entries are skipped, so a partial backup still restores what it
        // holds.
        if (it == backup->end() || !it->is_string()) continue;
        const QString value = QString::fromStdString(it->get<std::string>());
        if (setting.second == QLatin1String("mode")) {
            // Mode is first in settings(), and awaiting it here keeps the other restores from
            // starting until it is confirmed.
            co_await _restore(setting.first, setting.second, value);
        } else {
            restores.push_back(_restore(setting.first, setting.second, value));
        }
    }
    co_await settleInOrder(std::move(restores));
    // Reached only when every restore read back equal; any failure leaves the backup for the next
    // attempt.
    co_await _store->writeProxyBackup(std::nullopt);
}

}  // namespace vantrel
