/*
 * PersistentStore keeps each record as JSON text in the preferences store under a fixed key; only
 * the API key goes to the secure store. _json and _setJson are the single path between records and
 * preference text: a missing key or unparsable text reads as none, and writing none removes the
 * key. A session needs both halves, the keyring key and the "session" record, and reads as none if
 * either is missing. Cache entries sit under "cache:" plus the caller's key, stamped with the time
 * they were written.
 */
#include "data/store.h"

#include "platform/logging.h"
#include "platform/preferences.h"
#include "platform/secure_store.h"

#include <nlohmann/json.hpp>

namespace vantrel {
namespace {

// This key is a QString because it names the keyring entry; the other keys are std::string and go
// through q only when they reach the preferences store.
const QString kApiKey = QStringLiteral("apiKey");
const std::string kSession = "session";
const std::string kSettings = "settings";
const std::string kActiveMembership = "activeMembership";
const std::string kTargets = "targets";
const std::string kRecentTargets = "recentTargets";
const std::string kProxyBackup = "systemProxyBackup";
// The caller's cache key is appended to this prefix, so the key "x" is stored as "cache:x".
const std::string kCachePrefix = "cache:";

QString q(const std::string& s) { return QString::fromStdString(s); }

}  // namespace

PersistentStore::PersistentStore(std::shared_ptr<PreferencesStore> preferences, std::shared_ptr<SecureStore> secure)
    : _preferences(std::move(preferences)), _secure(std::move(secure)) {}

std::shared_ptr<PersistentStore> PersistentStore::forPlatform() {
    return std::make_shared<PersistentStore>(desktopPreferences(), desktopSecureStore());
}

// Parsing with exceptions turned off yields a discarded value for malformed text, so a corrupt
// entry reads as absent instead of throwing.
std::optional<Json> PersistentStore::_json(const std::string& key) {
    const auto text = _preferences->get(q(key));
    if (!text) return std::nullopt;
    const std::string utf8 = text->toStdString();
    Json value = Json::parse(utf8, nullptr, /*allow_exceptions=*/false);
    if (value.is_discarded()) return std::nullopt;
    return value;
}

void PersistentStore::_setJson(const std::string& key, const std::optional<Json>& value) {
    if (!value) {
        _preferences->remove(q(key));
        return;
    }
    // Replace rather than throw on text that is not valid UTF-8: the value must still be stored.
    _preferences->set(q(key), q(value->dump(-1, ' ', false, Json::error_handler_t::replace)));
}

// The result is none unless the keyring holds a key and "session" is an object with an object
// "user". A missing or unparsable "createdAt" falls back to the current time. An exception from
// User::fromJson is logged and also gives none.
QCoro::Task<std::optional<Session>> PersistentStore::readSession() {
    std::optional<QString> apiKey;
    try {
        apiKey = co_await _secure->read(kApiKey);
    } catch (const std::exception& e) {
        qCWarning(lcData) << "reading the keyring failed:" << e.what();
        apiKey.reset();  // an unreadable keyring reads as signed out
    }
    const auto stored = _json(kSession);
    if (!apiKey || !stored || !stored->is_object()) co_return std::nullopt;
    try {
        const auto user = stored->find("user");
        if (user == stored->end() || !user->is_object()) co_return std::nullopt;
        DateTime createdAt = now();
        if (const auto at = stored->find("createdAt"); at != stored->end() && at->is_string())
            createdAt = parseIso(at->get<std::string>()).value_or(createdAt);
        co_return Session{User::fromJson(*user), apiKey->toStdString(), createdAt};
    } catch (const std::exception& e) {
        qCWarning(lcData) << "the stored session cannot be read:" << e.what();
        co_return std::nullopt;
    }
}

// With a session, the key goes to the keyring first; if that write throws, the exception reaches
// the caller and the "session" record is left as it was. With none, both halves are removed.
QCoro::Task<void> PersistentStore::writeSession(std::optional<Session> session) {
    if (session) {
        co_await _secure->write(kApiKey, q(session->apiKey));
        Json record = Json::object();
        record["user"] = session->user.toJson();
        record["createdAt"] = toLocalIso(session->createdAt);
        _setJson(kSession, record);
        co_return;
    }
    try {
        co_await _secure->remove(kApiKey);
    } catch (const std::exception& e) {
        // Signing out must not depend on the keyring: without "session" nothing reads back.
        qCWarning(lcData) << "removing the key from the keyring failed:" << e.what();
    }
    _setJson(kSession, std::nullopt);
}

// Absent or non-object settings give the defaults. Exceptions from ProxySettings::fromJson are not
// caught here, so they reach the caller.
QCoro::Task<ProxySettings> PersistentStore::readSettings() {
    const auto stored = _json(kSettings);
    if (!stored || !stored->is_object()) co_return ProxySettings{};
    co_return ProxySettings::fromJson(*stored);
}

QCoro::Task<void> PersistentStore::writeSettings(ProxySettings settings) {
    _setJson(kSettings, settings.toJson());
    co_return;
}

// The id is stored as raw text rather than JSON, so it bypasses _json and _setJson.
QCoro::Task<OptText> PersistentStore::readActiveMembership() {
    const auto value = _preferences->get(q(kActiveMembership));
    if (!value) co_return std::nullopt;
    co_return value->toStdString();
}

QCoro::Task<void> PersistentStore::writeActiveMembership(OptText id) {
    if (id) _preferences->set(q(kActiveMembership), q(*id));
    else _preferences->remove(q(kActiveMembership));
    co_return;
}

// An entry whose value is not an object, or that Target::fromJson rejects, is skipped, so one bad
// entry does not drop the others.
QCoro::Task<std::map<std::string, TargetPtr>> PersistentStore::readTargets() {
    std::map<std::string, TargetPtr> out;
    const auto stored = _json(kTargets);
    if (!stored || !stored->is_object()) co_return out;
    for (const auto& [id, value] : stored->items()) {
        if (!value.is_object()) continue;
        if (auto target = Target::fromJson(value)) out.emplace(id, std::move(target));
    }
    co_return out;
}

// Null pointers are left out of the stored object and read back as absent ids.
QCoro::Task<void> PersistentStore::writeTargets(std::map<std::string, TargetPtr> targets) {
    Json value = Json::object();
    for (const auto& [id, target] : targets)
        if (target) value[id] = target->toJson();
    _setJson(kTargets, value);
    co_return;
}

// Only residential targets survive. Any other target that decodes fails the dynamic cast and is
// skipped; the rest keep their stored order.
QCoro::Task<std::vector<ResidentialTargetPtr>> PersistentStore::readRecentTargets() {
    std::vector<ResidentialTargetPtr> out;
    const auto stored = _json(kRecentTargets);
    if (!stored || !stored->is_array()) co_return out;
    for (const Json& element : *stored) {
        if (!element.is_object()) continue;
        if (auto r = std::dynamic_pointer_cast<const ResidentialTarget>(Target::fromJson(element)))
            out.push_back(std::move(r));
    }
    co_return out;
}

QCoro::Task<void> PersistentStore::writeRecentTargets(std::vector<ResidentialTargetPtr> targets) {
    Json value = Json::array();
    for (const auto& t : targets)
        if (t) value.push_back(t->toJson());
    _setJson(kRecentTargets, value);
    co_return;
}

QCoro::Task<std::optional<Json>> PersistentStore::readProxyBackup() {
    // JSON object keys are always text, so an object is all that needs checking.
    auto stored = _json(kProxyBackup);
    if (!stored || !stored->is_object()) co_return std::nullopt;
    co_return stored;
}

QCoro::Task<void> PersistentStore::writeProxyBackup(std::optional<Json> backup) {
    _setJson(kProxyBackup, backup);
    co_return;
}

// An entry is returned only when "at" is text that parseIso accepts. A missing "data" becomes a
// null Json rather than none, so callers must check the data themselves.
QCoro::Task<std::optional<PersistentStore::CacheEntry>> PersistentStore::readCache(std::string key) {
    const auto stored = _json(kCachePrefix + key);
    if (!stored || !stored->is_object()) co_return std::nullopt;
    const auto at = stored->find("at");
    if (at == stored->end() || !at->is_string()) co_return std::nullopt;
    const auto time = parseIso(at->get<std::string>());
    if (!time) co_return std::nullopt;
    const auto data = stored->find("data");
    co_return CacheEntry{*time, data == stored->end() ? Json(nullptr) : *data};
}

// The stamp is taken at write time, so the "at" that readCache returns tells how old the stored
// list is.
QCoro::Task<void> PersistentStore::writeCache(std::string key, Json list) {
    Json value = Json::object();
    value["at"] = toLocalIso(now());
    value["data"] = std::move(list);
    _setJson(kCachePrefix + key, value);
    co_return;
}

}  // namespace vantrel
