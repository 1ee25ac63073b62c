/*
 * Changes the Plasma desktop's proxy settings by running kwriteconfig and kreadconfig as child
 * processes on five keys of kioslaverc, and combines several desktop backends into one. Before the
 * first enable, KdeSystemProxy reads every key's current value into a JSON backup in the store's
 * preferences. enable then writes the program's values. disable writes each backed-up value again,
 * reads it back to confirm it, and only then deletes the backup. Each change ends with a D-Bus
 * signal, and CombinedSystemProxy enables its parts in sequence and restores all of them.
 */
#include "proxy/kde_proxy.h"

#include "data/store.h"
#include "platform/preferences.h"
#include "platform/process.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QFileInfo>
#include <QStandardPaths>
#include <nlohmann/json.hpp>

namespace vantrel {

namespace {

const QString file = QStringLiteral("kioslaverc");
const QString group = QStringLiteral("Proxy Settings");
// What kreadconfig prints for an absent key: no stored value can hold these control characters.
const QString absent = QStringLiteral(
    "\x01"
    "absent"
    "\x01");
const QString noTool =
    QStringLiteral("This Plasma desktop has no tool to change its proxy settings (kwriteconfig5 or kwriteconfig6).");
const QString notConfirmed = QStringLiteral("Could not confirm restored proxy settings.");

QString readToolFor(const QString& writeTool) {
    // The read tool is derived by name: "/usr/bin/kwriteconfig6" gives "/usr/bin/kreadconfig6".
    QString read = writeTool;
    return read.replace(QStringLiteral("kwriteconfig"), QStringLiteral("kreadconfig"));
}

// Waits for every task, then rethrows the first failure in the tasks' order.
QCoro::Task<void> settleInOrder(std::vector<QCoro::Task<void>> tasks) {
    // Each task is awaited even after an earlier one throws, so every restore runs to its end
    // before the first failure, by position, is rethrown.
    std::exception_ptr first;
    for (auto& task : tasks) {
        try {
            co_await std::move(task);
        } catch (...) {
            if (!first) first = std::current_exception();
        }
    }
    if (first) std::rethrow_exception(first);
}

}  // namespace

KdeSystemProxy::KdeSystemProxy(std::shared_ptr<PersistentStore> store, QString writeTool, QString readTool,
                               std::chrono::milliseconds timeout)
    : _store(std::move(store)), _writeTool(std::move(writeTool)), _readTool(std::move(readTool)), _timeout(timeout) {
    // Without an installed tool this falls back to kwriteconfig5; if it fails to start, enable
    // reports noTool.
    if (_writeTool.isEmpty()) _writeTool = installedWriteTool().value_or(QStringLiteral("kwriteconfig5"));
    if (_readTool.isEmpty()) _readTool = readToolFor(_writeTool);
}

const QStringList& KdeSystemProxy::keys() {
    static const QStringList all{QStringLiteral("ProxyType"), QStringLiteral("NoProxyFor"),
                                 QStringLiteral("ReversedException"), QStringLiteral("httpProxy"),
                                 QStringLiteral("httpsProxy")};
    return all;
}

QStringList KdeSystemProxy::valuesFor(int port, const std::vector<std::string>& bypass) {
    QStringList hosts;
    for (const auto& rule : bypass) hosts << QString::fromStdString(rule);
    // Plasma writes a proxy as "scheme://host port"; type 1 is the manual setting. The list is
    // one of exceptions, not of the only hosts to proxy.
    const QString proxy = QStringLiteral("http://127.0.0.1 %1").arg(port);
    return {QStringLiteral("1"), hosts.join(QLatin1Char(',')), QStringLiteral("false"), proxy, proxy};
}

QString KdeSystemProxy::backupKey() { return QStringLiteral("systemProxyBackupKde"); }

bool KdeSystemProxy::isPlasma() {
    const QStringList desktops = qEnvironmentVariable("XDG_CURRENT_DESKTOP").split(QLatin1Char(':'));
    return desktops.contains(QStringLiteral("KDE"), Qt::CaseInsensitive);
}

std::optional<QString> KdeSystemProxy::installedWriteTool() {
    for (const QString& tool : {QStringLiteral("kwriteconfig6"), QStringLiteral("kwriteconfig5")})
        if (!QStandardPaths::findExecutable(tool).isEmpty()) return tool;
    return std::nullopt;
}

QCoro::Task<QString> KdeSystemProxy::_run(QString program, QStringList arguments, QString sub) {
    const QString command = QFileInfo(program).fileName();
    ProcessResult result = co_await runProcess(program, arguments, _timeout);
    // A program that cannot start becomes a ProcessFailure marked as not started, which enable
    // maps to noTool. A timeout is a ProcessFailure that did start, and a non-zero exit becomes a
    // SystemProxyException carrying the tool's stderr.
    if (result.failedToStart)
        throw ProcessFailure((command + QStringLiteral(": ") + result.errorText).toStdString(), true);
    if (result.timedOut)
        throw ProcessFailure(
            QStringLiteral("%1 %2 timed out after %3 ms").arg(command, sub).arg(_timeout.count()).toStdString(), false);
    if (result.exitCode != 0)
        throw SystemProxyException(QStringLiteral("Could not change the system proxy (") + command + QLatin1Char(' ') +
                                   sub + QStringLiteral(": ") + result.stderrText().trimmed() + QLatin1Char(')'));
    co_return result.stdoutText();
}

QCoro::Task<std::optional<QString>> KdeSystemProxy::_get(QString key) {
    QStringList arguments{QStringLiteral("--file"), file, QStringLiteral("--group"),   group,
                          QStringLiteral("--key"),  key,  QStringLiteral("--default"), absent};
    QString out = co_await _run(_readTool, std::move(arguments), QStringLiteral("get"));
    // The value is printed as stored, spaces included, with one line end after it.
    if (out.endsWith(QLatin1Char('\n'))) out.chop(1);
    std::optional<QString> value;
    if (out != absent) value = out;
    co_return value;
}

QCoro::Task<void> KdeSystemProxy::_set(QString key, std::optional<QString> value) {
    QStringList arguments{QStringLiteral("--file"), file, QStringLiteral("--group"), group,
                          QStringLiteral("--key"),  key};
    if (value) arguments << *value;
    else arguments << QStringLiteral("--delete");
    co_await _run(_writeTool, std::move(arguments), QStringLiteral("set"));
}

void KdeSystemProxy::_announce() {
    // KIO's own way to have every running KDE program read its proxy settings again.
    auto signal = QDBusMessage::createSignal(QStringLiteral("/KIO/Scheduler"), QStringLiteral("org.kde.KIO.Scheduler"),
                                             QStringLiteral("reparseSlaveConfiguration"));
    signal << QString();
    // The result of send is not checked, so an undelivered signal does not fail the change.
    QDBusConnection::sessionBus().send(signal);
}

std::optional<std::map<QString, std::optional<QString>>> KdeSystemProxy::_readBackup() {
    const auto text = _store->preferences()->get(backupKey());
    if (!text) return std::nullopt;
    // Parsed without exceptions: unreadable text or a non-object gives none, as if there were no
    // backup.
    const Json json = Json::parse(text->toStdString(), nullptr, false);
    if (!json.is_object()) return std::nullopt;
    std::map<QString, std::optional<QString>> backup;
    // Only managed keys are taken, so "platform" is ignored. A member that is neither string nor
    // null leaves its key out of the map, and disable then skips it.
    for (const QString& key : keys()) {
        auto it = json.find(key.toStdString());
        if (it == json.end()) continue;
        if (it->is_string()) backup[key] = QString::fromStdString(it->get<std::string>());
        else if (it->is_null()) backup[key] = std::nullopt;
    }
    return backup;
}

void KdeSystemProxy::_writeBackup(const std::optional<std::map<QString, std::optional<QString>>>& backup) {
    if (!backup) {
        _store->preferences()->remove(backupKey());
        return;
    }
    Json json = Json::object();
    json["platform"] = "kde";
    for (const auto& [key, value] : *backup)
        json[key.toStdString()] = value ? Json(value->toStdString()) : Json(nullptr);
    _store->preferences()->set(backupKey(), QString::fromStdString(json.dump()));
}

QCoro::Task<void> KdeSystemProxy::enable(int port, std::vector<std::string> bypass) {
    // An existing backup is kept, so a second enable, for a new port say, does not replace the
    // user's values with the program's own.
    if (!_readBackup()) {
        std::map<QString, std::optional<QString>> backup;
        try {
            for (const QString& key : keys()) {
                backup[key] = co_await _get(key);
            }
        } catch (const ProcessFailure& e) {
            if (e.notStarted) throw SystemProxyException(noTool);
            throw;
        }
        // Written only after every key was read, so a failed read leaves no partial backup.
        _writeBackup(backup);
    }
    const QStringList values = valuesFor(port, bypass);
    // The type last, so that no program reads "manual" with half of the values written.
    for (int i = 1; i < keys().size(); ++i) {
        co_await _set(keys()[i], values[i]);
    }
    co_await _set(keys().first(), values.first());
    _announce();
}

QCoro::Task<void> KdeSystemProxy::disable() {
    const auto backup = _readBackup();
    if (!backup) co_return;
    // The type first: once it is back, programs ignore the rest.
    for (const QString& key : keys()) {
        auto it = backup->find(key);
        // A key missing from the backup is left as it is.
        if (it == backup->end()) continue;
        co_await _set(key, it->second);
        const std::optional<QString> readBack = co_await _get(key);
        // Throwing before the backup is removed lets a later disable try again.
        if (readBack != it->second) throw SystemProxyException(notConfirmed);
        // Announced as soon as the type is back, so programs stop using the proxy before the other
        // keys are restored.
        if (key == keys().first()) _announce();
    }
    _writeBackup(std::nullopt);
    _announce();
}

CombinedSystemProxy::CombinedSystemProxy(std::vector<std::unique_ptr<SystemProxy>> parts) : _parts(std::move(parts)) {}

QCoro::Task<void> CombinedSystemProxy::enable(int port, std::vector<std::string> bypass) {
    // Parts are enabled one after another; the first failure propagates, and the parts after it
    // are not enabled.
    for (auto& part : _parts) {
        co_await part->enable(port, bypass);
    }
}

QCoro::Task<void> CombinedSystemProxy::disable() {
    std::vector<QCoro::Task<void>> restores;
    // One restore task per part, awaited by settleInOrder in the parts' order.
    for (auto& part : _parts) restores.push_back(part->disable());
    co_await settleInOrder(std::move(restores));
}

}  // namespace vantrel
