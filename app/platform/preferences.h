#pragma once
// The per-user key–value preferences store of text values.
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>
#include <stdexcept>

namespace vantrel {

/// A failure of a platform store (preferences or keyring).
class StoreError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

/// Per-user key–value store of text values. Writes go through at once; throws StoreError
/// when the backing file cannot be read or written.
class PreferencesStore {
public:
    virtual ~PreferencesStore() = default;
    virtual std::optional<QString> get(const QString& key) = 0;
    virtual void set(const QString& key, const QString& value) = 0;
    virtual void remove(const QString& key) = 0;
    virtual QStringList keys() = 0;
};

/// The desktop implementation (QSettings, INI, per user). `file` overrides the location (tests).
std::shared_ptr<PreferencesStore> desktopPreferences(const QString& file = {});
/// A store in memory, for unit tests.
std::shared_ptr<PreferencesStore> memoryPreferences();

}  // namespace vantrel
