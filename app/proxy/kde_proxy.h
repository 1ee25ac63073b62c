#pragma once
// Plasma's proxy settings: the "Proxy Settings" group of kioslaverc, which KDE programs (and
// browsers on Plasma) read. Written with the desktop's own kwriteconfig tool, read back with
// kreadconfig, with the same rules as GNOME's: the replaced values are kept in the store until
// they have been put back and read back equal.
#include "proxy/system_proxy.h"

#include <QString>
#include <QStringList>

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vantrel {

class PersistentStore;

/// Plasma's settings through kwriteconfig6 or kwriteconfig5 (whichever is installed, newest
/// first) and the kreadconfig of the same version. After each change it tells running KDE
/// programs to reload them (the KIO scheduler's `reparseSlaveConfiguration` signal).
class KdeSystemProxy : public SystemProxy {
public:
    /// `writeTool` and `readTool` are found on the search path unless they hold a path; empty
    /// picks the installed pair.
    explicit KdeSystemProxy(std::shared_ptr<PersistentStore> store, QString writeTool = {}, QString readTool = {},
                            std::chrono::milliseconds timeout = std::chrono::seconds(15));

    QCoro::Task<void> enable(int port, std::vector<std::string> bypass) override;
    QCoro::Task<void> disable() override;

    /// The managed keys of the group, the proxy type first.
    static const QStringList& keys();
    /// The values `enable` writes, in the order of `keys`.
    static QStringList valuesFor(int port, const std::vector<std::string>& bypass);
    /// The preferences key of the backup (apart from GNOME's, which another process may restore).
    static QString backupKey();
    /// Whether Plasma is the desktop (XDG_CURRENT_DESKTOP names KDE).
    static bool isPlasma();
    /// The installed kwriteconfig, kwriteconfig6 before kwriteconfig5; none when neither is.
    static std::optional<QString> installedWriteTool();

    /// One kreadconfig run; none when the key is absent.
    QCoro::Task<std::optional<QString>> _get(QString key);
    /// One kwriteconfig run; none deletes the key.
    QCoro::Task<void> _set(QString key, std::optional<QString> value);

private:
    QCoro::Task<QString> _run(QString program, QStringList arguments, QString sub);
    void _announce();
    std::optional<std::map<QString, std::optional<QString>>> _readBackup();
    void _writeBackup(const std::optional<std::map<QString, std::optional<QString>>>& backup);

    std::shared_ptr<PersistentStore> _store;
    QString _writeTool;
    QString _readTool;
    std::chrono::milliseconds _timeout;
};

/// Several desktops' settings at once, each with its own backup: written in order, restored in
/// order; a failed restore of one still lets the others restore, then the first failure is
/// passed on.
class CombinedSystemProxy : public SystemProxy {
public:
    explicit CombinedSystemProxy(std::vector<std::unique_ptr<SystemProxy>> parts);
    QCoro::Task<void> enable(int port, std::vector<std::string> bypass) override;
    QCoro::Task<void> disable() override;

private:
    std::vector<std::unique_ptr<SystemProxy>> _parts;
};

}  // namespace vantrel
