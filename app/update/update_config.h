#pragma once
// The trust anchor of the update channel: the feed origin and the publisher's keys.
#include <QUrl>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantrel {

/// Ed25519 public keys by key id (32 bytes each).
using UpdateKeys = std::map<std::string, std::vector<std::uint8_t>>;

/// Origin and verification keys of the update feed; checked at construction.
class UpdateConfig {
public:
    /// Throws UpdateFailure "Updates require a configured HTTPS origin." or
    /// "Update signing keys are not configured.".
    UpdateConfig(const std::string& origin, UpdateKeys keys);

    /// The configuration from the build settings. `originOverride` (an https origin) and
    /// `keyOverride` ("BASE64" for the production key id, or "KEYID:BASE64") are the
    /// development options --update-origin and --update-key.
    static UpdateConfig production(const std::optional<std::string>& originOverride = std::nullopt,
                                   const std::optional<std::string>& keyOverride = std::nullopt);

    /// Decodes a key set written as a JSON object text {"key id": "Base64 key"}.
    /// Throws UpdateFailure "Update signing keys are not configured." on anything else.
    static UpdateKeys decodeKeys(std::string_view jsonText);

    /// The origin, e.g. https://updates.example:8443 (no path).
    const QUrl& origin() const { return _origin; }
    const UpdateKeys& keys() const { return _keys; }

    /// The absolute URL of `path` on the origin. Throws UpdateFailure "Unsafe update artifact
    /// path." for anything but plain segments, "Unexpected update origin." if it leaves it.
    QUrl resolve(std::string_view path) const;

private:
    QUrl _origin;
    UpdateKeys _keys;
};

}  // namespace vantrel
