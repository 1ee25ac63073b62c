/*
 * Checks and holds the update feed's origin and signing keys, and turns artifact paths into URLs
 * on that origin. The constructor normalizes the origin through checkedOrigin and needs a nonempty
 * set of 32-byte keys. production builds the origin and key from build settings or overrides, then
 * passes the key through decodeKeys as a one-entry JSON object, so it meets the same checks as any
 * key set. resolve accepts only plain path segments and checks the result against the stored
 * origin again.
 */
#include "update/update_config.h"

#include "update/update_models.h"

#include <vantrel/build_config.h>

#include <nlohmann/json.hpp>

#include <regex>

namespace vantrel {
namespace {

const char* const badOrigin = "Updates require a configured HTTPS origin.";
const char* const badKeys = "Update signing keys are not configured.";

// Only https with a host and no user info, query, fragment or path beyond "/" is accepted; the
// path is then cleared, so resolve joins paths onto the bare origin.
QUrl checkedOrigin(const std::string& text) {
    // QUrl lowercases the scheme, so the exact spelling is checked on the text itself.
    if (text.rfind("https://", 0) != 0) throw UpdateFailure(badOrigin);
    QUrl url(QString::fromStdString(text), QUrl::StrictMode);
    if (!url.isValid() || url.scheme() != QStringLiteral("https") || url.host().isEmpty() ||
        !url.userInfo().isEmpty() || url.hasQuery() || url.hasFragment() ||
        !(url.path().isEmpty() || url.path() == QStringLiteral("/"))) {
        throw UpdateFailure(badOrigin);
    }
    url.setPath({});
    return url;
}

bool sameOrigin(const QUrl& a, const QUrl& b) {
    return a.scheme() == b.scheme() && a.host() == b.host() && a.port(443) == b.port(443);
}

}  // namespace

UpdateConfig::UpdateConfig(const std::string& origin, UpdateKeys keys)
    : _origin(checkedOrigin(origin)), _keys(std::move(keys)) {
    if (_keys.empty()) throw UpdateFailure(badKeys);
    for (const auto& [id, key] : _keys) {
        if (key.size() != 32) throw UpdateFailure(badKeys);
    }
}

UpdateKeys UpdateConfig::decodeKeys(std::string_view jsonText) {
    nlohmann::json parsed;
    try {
        parsed = nlohmann::json::parse(jsonText.begin(), jsonText.end());
    } catch (const nlohmann::json::exception&) {
        throw UpdateFailure(badKeys);
    }
    // Key lengths are not checked here; the constructor refuses any key that is not 32 bytes.
    if (!parsed.is_object()) throw UpdateFailure(badKeys);
    UpdateKeys keys;
    for (const auto& [id, value] : parsed.items()) {
        if (!value.is_string()) throw UpdateFailure(badKeys);
        auto bytes = decodeBase64(value.get<std::string>());
        if (!bytes) throw UpdateFailure(badKeys);
        keys.emplace(id, std::move(*bytes));
    }
    return keys;
}

UpdateConfig UpdateConfig::production(const std::optional<std::string>& originOverride,
                                      const std::optional<std::string>& keyOverride) {
    std::string origin = originOverride.value_or(build::updateOrigin);
    // The build setting is a host name; a development override is a whole origin.
    if (origin.find("://") == std::string::npos) origin = "https://" + origin;

    std::string keyId = build::updateKeyId;
    std::string key = build::updateKey;
    if (keyOverride) {
        const auto colon = keyOverride->find(':');
        if (colon == std::string::npos) {
            key = *keyOverride;
        } else {
            keyId = keyOverride->substr(0, colon);
            key = keyOverride->substr(colon + 1);
        }
    }
    // Going through JSON and decodeKeys gives an override key the same Base64 check as a
    // configured key set.
    const nlohmann::json keySet = {{keyId, key}};
    return UpdateConfig(origin, decodeKeys(keySet.dump()));
}

QUrl UpdateConfig::resolve(std::string_view path) const {
    static const std::regex safe("^[A-Za-z0-9_-]+(?:[./-][A-Za-z0-9_-]+)*$");
    const std::string text(path);
    // Dots and slashes are allowed only between segments, and the ".." test guards once more;
    // "v1/app.AppImage" passes, while "a//b" and "../x" fail.
    if (!std::regex_match(text, safe) || text.find("..") != std::string::npos) {
        throw UpdateFailure("Unsafe update artifact path.");
    }
    const QUrl url = _origin.resolved(QUrl(QString::fromStdString("/" + text)));
    if (!sameOrigin(url, _origin)) throw UpdateFailure("Unexpected update origin.");
    return url;
}

}  // namespace vantrel
