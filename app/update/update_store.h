#pragma once
// Everything the update subsystem remembers across runs, as text values in the per-user
// preferences store under one prefix, with an in-memory copy of its own keys.
#include "data/models.h"

#include <map>
#include <memory>
#include <optional>
#include <string>

namespace vantrel {

class PreferencesStore;

/// The keys of the update state, without the store's prefix.
namespace updateKeys {
inline constexpr const char* cohort = "cohort";
inline constexpr const char* lastAttempt = "lastAttempt";
inline constexpr const char* lastSuccess = "lastSuccess";
inline constexpr const char* lastPrompt = "lastPrompt";
inline constexpr const char* laterUntil = "laterUntil";
inline constexpr const char* automaticInstall = "automaticInstall";
inline constexpr const char* staged = "staged";
inline constexpr const char* pending = "pending";
inline constexpr const char* suppressReconnect = "suppressReconnect";
inline constexpr const char* installedIdentity = "installedIdentity";
/// The repository's feed state is kept under this prefix followed by the feed path.
inline constexpr const char* feedStatePrefix = "high.";
}  // namespace updateKeys

/// The persisted update state. Used on the UI thread; each instance has its own cache.
class UpdateStore {
public:
    /// Prefix of every key of this store in the preferences store.
    static constexpr const char* prefix = "vantrel.updates.v1.";

    /// Reads every prefixed key of `preferences` into a new store.
    static std::shared_ptr<UpdateStore> open(std::shared_ptr<PreferencesStore> preferences);

    /// The cached value of `key` (without prefix).
    OptText read(const std::string& key) const;
    /// Sets (a text) or removes (none) `key` in the preferences store and the cache.
    /// Throws StoreError when the preferences store fails; the cache is then unchanged.
    void write(const std::string& key, const OptText& value);
    /// The value decoded as a JSON object; none when absent or not an object.
    std::optional<Json> object(const std::string& key) const;
    /// The value as an ISO 8601 date and time; none when absent or unparsable.
    std::optional<DateTime> time(const std::string& key) const;
    /// This installation's rollout cohort 0–99, drawn once from a secure generator.
    int cohort();

    /// Start-up check of the controller: true when this is the first start after an update
    /// ("suppressReconnect" set) or after any change of `identity` (package name, version and
    /// build joined by ":"). Records `identity` and clears "suppressReconnect".
    static bool consumeRestartSuppression(std::shared_ptr<PreferencesStore> preferences, const std::string& identity);
    /// The same with the identity of the running program (installed package information).
    static bool consumeRestartSuppression(std::shared_ptr<PreferencesStore> preferences);
    /// The identity text packageName + ":" + version + ":" + buildNumber.
    static std::string identityText(const std::string& packageName, const std::string& version,
                                    const std::string& buildNumber);

private:
    explicit UpdateStore(std::shared_ptr<PreferencesStore> preferences);
    std::shared_ptr<PreferencesStore> _preferences;
    std::map<std::string, std::string> _values;
};

}  // namespace vantrel
