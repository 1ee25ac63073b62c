#pragma once
// The application's only access to local storage: the sign-in, settings, active membership,
// targets per membership, recent targets, the API response cache and the proxy backup.
// Keeps no copy in memory; every read goes to the backing stores.
#include "data/models.h"

#include <nlohmann/json.hpp>  // CacheEntry holds a Json by value

#include <QCoroTask>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vantrel {

class PreferencesStore;
class SecureStore;

class PersistentStore {
public:
    PersistentStore(std::shared_ptr<PreferencesStore> preferences, std::shared_ptr<SecureStore> secure);
    /// The desktop stores.
    static std::shared_ptr<PersistentStore> forPlatform();

    struct CacheEntry {
        DateTime at;
        Json data;
    };

    QCoro::Task<std::optional<Session>> readSession();
    QCoro::Task<void> writeSession(std::optional<Session> session);
    /// Throws std::invalid_argument when a stored member has the wrong type.
    QCoro::Task<ProxySettings> readSettings();
    QCoro::Task<void> writeSettings(ProxySettings settings);
    QCoro::Task<OptText> readActiveMembership();
    QCoro::Task<void> writeActiveMembership(OptText id);
    QCoro::Task<std::map<std::string, TargetPtr>> readTargets();
    QCoro::Task<void> writeTargets(std::map<std::string, TargetPtr> targets);
    QCoro::Task<std::vector<ResidentialTargetPtr>> readRecentTargets();
    QCoro::Task<void> writeRecentTargets(std::vector<ResidentialTargetPtr> targets);
    /// The stored backup object when it is a JSON object; none otherwise.
    QCoro::Task<std::optional<Json>> readProxyBackup();
    QCoro::Task<void> writeProxyBackup(std::optional<Json> backup);
    QCoro::Task<std::optional<CacheEntry>> readCache(std::string key);
    QCoro::Task<void> writeCache(std::string key, Json list);

    const std::shared_ptr<PreferencesStore>& preferences() const { return _preferences; }

private:
    std::optional<Json> _json(const std::string& key);
    void _setJson(const std::string& key, const std::optional<Json>& value);

    std::shared_ptr<PreferencesStore> _preferences;
    std::shared_ptr<SecureStore> _secure;
};

}  // namespace vantrel
