#pragma once
// The desktop's own proxy setting. While connected it points at the local proxy; the values it
// replaced are kept in the store until they have been put back and read back equal, so that a
// crashed run is repaired at the next start.
#include <QCoroTask>
#include <QString>
#include <QStringList>

#include <chrono>
#include <exception>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace vantrel {

class Completion;
class PersistentStore;

/// A failure of the desktop's proxy settings. The message is English; the controller shows it
/// through `trNative`.
class SystemProxyException : public std::exception {
public:
    explicit SystemProxyException(QString message);
    const QString& message() const { return _message; }
    const char* what() const noexcept override { return _what.c_str(); }

private:
    QString _message;
    std::string _what;
};

/// The settings tool could not be started, or did not end in time.
class ProcessFailure : public std::runtime_error {
public:
    ProcessFailure(const std::string& message, bool notStarted) : std::runtime_error(message), notStarted(notStarted) {}
    const bool notStarted;
};

/// Points the desktop's HTTP and HTTPS proxy at the local proxy and back.
class SystemProxy {
public:
    virtual ~SystemProxy() = default;
    /// The implementation for this desktop, keeping its backup in `store`: GNOME's settings;
    /// on Plasma, Plasma's as well (kde_proxy.h).
    static std::unique_ptr<SystemProxy> forPlatform(std::shared_ptr<PersistentStore> store);

    /// Points the desktop at 127.0.0.1:port, ignoring the given hosts; saves the replaced values
    /// first unless a backup already exists.
    virtual QCoro::Task<void> enable(int port, std::vector<std::string> bypass) = 0;
    /// Restores the saved values, confirms each by reading it back, then drops the backup.
    /// Does nothing without a backup.
    virtual QCoro::Task<void> disable() = 0;
};

/// GNOME's proxy settings through the `gsettings` tool. Runs of the tool that do not depend on
/// each other run at once: the six reads of the backup, the five writes before the mode, the five
/// restores after it.
class LinuxSystemProxy : public SystemProxy {
public:
    /// `program` is found on the search path unless it holds a path.
    explicit LinuxSystemProxy(std::shared_ptr<PersistentStore> store, QString program = QStringLiteral("gsettings"),
                              std::chrono::milliseconds timeout = std::chrono::seconds(15));

    QCoro::Task<void> enable(int port, std::vector<std::string> bypass) override;
    QCoro::Task<void> disable() override;

    /// The six managed settings as (schema, key), mode first.
    static const std::vector<std::pair<QString, QString>>& settings();
    /// The ignore-hosts value: a GVariant list of strings, each entry quoted and escaped.
    static QString ignoreHostsValue(const std::vector<std::string>& bypass);

    /// One `gsettings get`, trimmed.
    QCoro::Task<QString> _get(QString schema, QString key);
    /// One `gsettings set`. Waits for the writes started before it where the settings backend
    /// cannot take overlapping writers (see `_writesMerge`).
    QCoro::Task<void> _set(QString schema, QString key, QString value);
    /// Whether overlapping `gsettings set` runs all land. dconf, the desktop's backend, hands each
    /// change to its one service, so they do. Any other backend chosen through
    /// GSETTINGS_BACKEND may not: the keyfile backend rewrites the whole file from the copy each
    /// run read at its start, so of overlapping writes only the one that ends last survives.
    static bool _writesMerge();
    /// Runs the tool without a shell; its standard output on exit code 0.
    QCoro::Task<QString> _run(QStringList arguments);

private:
    /// `_set`, then `_get`; fails unless the value reads back equal.
    QCoro::Task<void> _restore(QString schema, QString key, QString value);

    std::shared_ptr<PersistentStore> _store;
    QString _program;
    std::chrono::milliseconds _timeout;
    /// Done when the last write that must not overlap the next one has ended.
    std::shared_ptr<Completion> _lastWrite;
};

}  // namespace vantrel
