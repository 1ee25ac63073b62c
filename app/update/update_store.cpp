/*
 * Keeps the update subsystem's persisted text values in the preferences store under the store
 * prefix, mirrored in a map that open fills once and every write updates. Reads consult only that
 * map, so a value another instance writes after this one was opened is not seen here. The typed
 * readers decode the cached text as a JSON object or an ISO date, and cohort draws and persists a
 * rollout bucket the first time it is needed. The static restart check opens a fresh store,
 * compares the recorded installed identity and clears the one-shot flag.
 */
#include "update/update_store.h"

#include "platform/logging.h"
#include "platform/package_info.h"
#include "platform/preferences.h"
#include "update/update_models.h"

#include <nlohmann/json.hpp>
#include <openssl/rand.h>

#include <charconv>
#include <stdexcept>

namespace vantrel {
namespace {

// Adds the store prefix, so "cohort" becomes "vantrel.updates.v1.cohort" in the preferences store.
QString fullKey(const std::string& key) { return QString::fromUtf8(UpdateStore::prefix) + QString::fromStdString(key); }

std::optional<int> parseCohort(const std::string& text) {
    int value = 0;
    const auto* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    // Only text consumed entirely as an integer counts: "42" gives 42, while "42x" or "" give
    // none.
    if (ec != std::errc() || ptr != end) return std::nullopt;
    return value;
}

// Uniform in 0–99: bytes at or above 200 would favour the low cohorts and are redrawn.
int drawCohort() {
    for (int attempt = 0; attempt < 1000; ++attempt) {
        unsigned char byte = 0;
        if (RAND_bytes(&byte, 1) != 1) throw std::runtime_error("The secure random generator failed.");
        // Bytes 0–199 map two to each cohort, so 173 gives 73; a run of 1000 rejected bytes is
        // practically impossible (each has chance 56/256).
        if (byte < 200) return byte % 100;
    }
    throw std::runtime_error("The secure random generator failed.");
}

}  // namespace

UpdateStore::UpdateStore(std::shared_ptr<PreferencesStore> preferences) : _preferences(std::move(preferences)) {}

std::shared_ptr<UpdateStore> UpdateStore::open(std::shared_ptr<PreferencesStore> preferences) {
    // The constructor is private, so std::make_shared cannot reach it and plain new is used.
    std::shared_ptr<UpdateStore> store(new UpdateStore(std::move(preferences)));
    const QString pre = QString::fromUtf8(prefix);
    for (const QString& key : store->_preferences->keys()) {
        if (!key.startsWith(pre)) continue;
        if (auto value = store->_preferences->get(key)) {
            // Strips the prefix, so "vantrel.updates.v1.staged" is cached as "staged", matching
            // the updateKeys names.
            store->_values[key.mid(pre.size()).toStdString()] = value->toStdString();
        }
    }
    return store;
}

OptText UpdateStore::read(const std::string& key) const {
    auto it = _values.find(key);
    if (it == _values.end()) return std::nullopt;
    return it->second;
}

void UpdateStore::write(const std::string& key, const OptText& value) {
    if (value) {
        // The preferences store is written before the cache, so if it throws, the cache keeps the
        // old value.
        _preferences->set(fullKey(key), QString::fromStdString(*value));
        _values[key] = *value;
    } else {
        _preferences->remove(fullKey(key));
        _values.erase(key);
    }
}

std::optional<Json> UpdateStore::object(const std::string& key) const {
    const auto text = read(key);
    if (!text) return std::nullopt;
    try {
        auto parsed = Json::parse(*text);
        if (parsed.is_object()) return parsed;
    } catch (const Json::exception& e) {
        // Unparsable text is logged and treated as absent; valid JSON that is not an object, such
        // as "[1]", also gives none, without a log.
        qCWarning(lcUpdate) << "the stored" << QString::fromStdString(key) << "is not JSON:" << e.what();
    }
    return std::nullopt;
}

std::optional<DateTime> UpdateStore::time(const std::string& key) const {
    const auto text = read(key);
    if (!text) return std::nullopt;
    return parseIsoDateTime(*text);
}

int UpdateStore::cohort() {
    if (const auto stored = read(updateKeys::cohort)) {
        if (const auto value = parseCohort(*stored)) return *value;
    }
    // A missing or unparsable cohort gets a fresh draw, which is written back so later calls
    // return the same value.
    const int value = drawCohort();
    write(updateKeys::cohort, std::to_string(value));
    return value;
}

std::string UpdateStore::identityText(const std::string& packageName, const std::string& version,
                                      const std::string& buildNumber) {
    return packageName + ":" + version + ":" + buildNumber;
}

bool UpdateStore::consumeRestartSuppression(std::shared_ptr<PreferencesStore> preferences,
                                            const std::string& identity) {
    auto store = open(std::move(preferences));
    const auto stored = store->read(updateKeys::installedIdentity);
    // With no recorded identity and no flag, as on the very first run, this is false; a recorded
    // "app:1.2:5" against a running "app:1.3:6" gives true.
    const bool suppress =
        store->read(updateKeys::suppressReconnect) == OptText("true") || (stored && *stored != identity);
    // Recording the identity and clearing the flag on every call makes a second call with the same
    // identity return false.
    store->write(updateKeys::installedIdentity, identity);
    store->write(updateKeys::suppressReconnect, std::nullopt);
    return suppress;
}

bool UpdateStore::consumeRestartSuppression(std::shared_ptr<PreferencesStore> preferences) {
    const PackageInfo package = PackageInfo::current();
    return consumeRestartSuppression(
        std::move(preferences),
        identityText(package.name.toStdString(), package.version.toStdString(), package.buildNumber.toStdString()));
}

}  // namespace vantrel
