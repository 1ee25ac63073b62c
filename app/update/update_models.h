#pragma once
// Value types of the update subsystem: the failure type, installation identity and
// capabilities, release records, verified feeds, the coordinator's phases and the version order.
// Synchronous and free of I/O; safe on any thread.
#include "data/models.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace vantrel {

/// The one error of the update subsystem; `message()` is an English text shown after `tr`.
class UpdateFailure : public std::runtime_error {
public:
    explicit UpdateFailure(const std::string& message) : std::runtime_error(message) {}
    /// The user-facing text (English key for the translation lookup).
    std::string message() const { return what(); }
};

/// Compares two stable versions "MAJOR.MINOR.PATCH" numerically: <0, 0 or >0.
/// Throws UpdateFailure "Invalid stable release version." when either is not one.
int compareVersions(std::string_view a, std::string_view b);

/// Decodes standard Base64 (padded, no whitespace); none on any other text.
std::optional<std::vector<std::uint8_t>> decodeBase64(std::string_view text);
/// Lowercase hexadecimal SHA-256 of `bytes`.
std::string sha256Hex(std::string_view bytes);

/// Parses an ISO 8601 date and time (a text without offset is local time); none when invalid
/// or when the time is missing.
std::optional<DateTime> parseIsoDateTime(std::string_view text);
/// `time` as ISO 8601 in UTC with milliseconds and a trailing "Z".
std::string formatIsoUtc(DateTime time);

/// What the installed copy can do with updates (produced by the platform adapter).
struct UpdateCapabilities {
    bool canDownload = false;
    bool canCancel = false;
    bool canInstall = false;
    OptText reason;  ///< why updates are limited; status text of the `unavailable` phase
};

class Release;

/// Who is asking for updates.
struct InstalledIdentity {
    std::string applicationId;
    std::string platform = "linux";
    std::string architecture;  ///< "x64", "arm64" or "unsupported"
    std::string version;       ///< three decimal components
    std::int64_t build = 0;    ///< 0 when unknown

    /// "desktop/<platform>/<architecture>/stable.json".
    std::string feedPath() const;
    /// True when the release's "displayVersion" is above `version` (throws on a bad version).
    bool newer(const Release& release) const;
};

/// One release record of a verified feed. Keeps the JSON object exactly as received (member
/// order included): it is what gets stored and handed to the native library.
class Release {
public:
    /// Validates the object; throws UpdateFailure "Invalid release metadata." (or
    /// "Invalid stable release version." for a bad "displayVersion").
    explicit Release(Json object);

    /// The object as received.
    const Json& json() const { return _json; }

    std::string id() const;              ///< "releaseId"
    std::string applicationId() const;   ///< "applicationId"
    std::string displayVersion() const;  ///< "displayVersion"
    std::int64_t build() const;          ///< "build"
    std::string minimumOs() const;       ///< "minimumOs"
    std::string notes() const;           ///< "notes"
    int rolloutPercentage() const;       ///< "rolloutPercentage", 0–100
    bool enabled() const;                ///< "enabled" is JSON true
    bool automaticInstall() const;       ///< "automaticInstall" is JSON true
    OptText manualDownloadPath() const;  ///< "manualDownloadPath", when present
    /// The "artifact" object, or none when absent.
    std::optional<Json> artifact() const;
    /// The artifact's "sha256"; throws when there is no artifact or it is not a text.
    std::string sha256() const;
    /// The artifact's "byteLength"; throws when there is no artifact or it is not an integer.
    std::int64_t byteLength() const;
    /// The artifact's "relativePath"; throws when absent.
    std::string relativePath() const;
    /// The artifact's "format"; throws when absent.
    std::string format() const;

    /// Same id, version and build, and artifacts whose compact encodings in received member
    /// order are identical (an absent artifact encodes as null).
    bool sameArtifact(const Release& other) const;

private:
    Json _json;
};

/// A feed that passed verification.
struct VerifiedFeed {
    std::vector<Release> releases;  ///< in feed order
    std::string envelope;           ///< the signed envelope text exactly as downloaded
};

/// The update coordinator's state; the order picks status texts.
enum class UpdatePhase {
    idle,
    checking,
    current,
    available,
    unavailable,
    downloading,
    verifying,
    ready,
    preparingInstall,
    handingOff,
    error,
};

/// The phase's own name ("preparingInstall", ...).
const char* nameOf(UpdatePhase phase);

}  // namespace vantrel
