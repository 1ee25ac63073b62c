/*
 * Validates and compares the update feed's data: strict three-part versions, base64 decoding,
 * SHA-256 hex digests, ISO timestamps, and `Release`, a checked wrapper around one JSON release
 * object. The `Release` constructor rejects an object unless its required fields have the right
 * types and ranges, so the getters read those fields without checking again. The artifact is not
 * checked there: its getters validate it only when called and throw if it is missing or malformed.
 * `nameOf` gives each phase its stable text name.
 */
#include "update/update_models.h"

#include <QDateTime>
#include <QString>

#include <openssl/evp.h>

#include <array>
#include <limits>
#include <stdexcept>

namespace vantrel {
namespace {

const char* const badVersion = "Invalid stable release version.";
const char* const badRelease = "Invalid release metadata.";

// Splits "MAJOR.MINOR.PATCH" (decimal, no leading zeros); empty on any other text.
std::vector<std::string_view> versionParts(std::string_view v) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    // The loop runs one step past the end so the final segment is pushed too. For example,
    // "1.10.0" gives {"1","10","0"}; "1.2", "1..2" and "01.2.3" all give an empty result.
    for (std::size_t i = 0; i <= v.size(); ++i) {
        if (i == v.size() || v[i] == '.') {
            parts.push_back(v.substr(start, i - start));
            start = i + 1;
        } else if (v[i] < '0' || v[i] > '9') {
            return {};
        }
    }
    if (parts.size() != 3) return {};
    for (auto p : parts) {
        if (p.empty() || (p.size() > 1 && p[0] == '0')) return {};
    }
    return parts;
}

// Without leading zeros, a longer digit run is the larger number; this holds for any length.
int compareDecimal(std::string_view a, std::string_view b) {
    // The lengths are compared first, then the digits. For example, "10" against "9" returns 1
    // because two digits beat one; "12" against "19" has equal length, so the text comparison
    // returns -1.
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    const int c = a.compare(b);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

bool isText(const Json& object, const char* key) {
    auto it = object.find(key);
    return it != object.end() && it->is_string();
}

// A JSON integer (signed or unsigned, never a fraction) that fits a 64-bit signed value.
std::optional<std::int64_t> integerOf(const Json& value) {
    // The unsigned case is tested first so that a value above the int64 maximum is rejected rather
    // than turned into a negative number.
    if (value.is_number_unsigned()) {
        const auto u = value.get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
        return static_cast<std::int64_t>(u);
    }
    if (value.is_number_integer()) return value.get<std::int64_t>();
    return std::nullopt;
}

std::optional<std::int64_t> integerMember(const Json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end()) return std::nullopt;
    return integerOf(*it);
}

const Json& artifactOf(const Json& object) {
    auto it = object.find("artifact");
    // This throws std::invalid_argument, not UpdateFailure, and only when an artifact getter is
    // called, because the Release constructor does not require an artifact.
    if (it == object.end() || !it->is_object()) throw std::invalid_argument("The release has no artifact.");
    return *it;
}

}  // namespace

int compareVersions(std::string_view a, std::string_view b) {
    const auto pa = versionParts(a);
    const auto pb = versionParts(b);
    // Both sides must be well-formed; one bad version fails the whole comparison, even if the
    // other is fine.
    if (pa.empty() || pb.empty()) throw UpdateFailure(badVersion);
    for (std::size_t i = 0; i < 3; ++i) {
        if (const int c = compareDecimal(pa[i], pb[i])) return c;
    }
    return 0;
}

std::optional<std::vector<std::uint8_t>> decodeBase64(std::string_view text) {
    static constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    // Padded base64 always comes in 4-character groups. Only one or two trailing '=' count as
    // padding; an '=' anywhere else is not in the alphabet and fails the lookup.
    if (text.size() % 4 != 0) return std::nullopt;
    std::size_t padding = 0;
    if (!text.empty() && text.back() == '=') padding = (text.size() >= 2 && text[text.size() - 2] == '=') ? 2 : 1;
    std::vector<std::uint8_t> out;
    out.reserve(text.size() / 4 * 3);
    std::uint32_t acc = 0;
    int bits = 0;
    // Each character adds 6 bits and a byte is emitted whenever 8 are collected. For example, a
    // final group with one '=' feeds 18 bits, which yields two bytes and leaves 2 bits over. Empty
    // text gives an empty vector.
    for (std::size_t i = 0; i < text.size() - padding; ++i) {
        const auto pos = alphabet.find(text[i]);
        if (pos == std::string_view::npos) return std::nullopt;
        acc = (acc << 6) | static_cast<std::uint32_t>(pos);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<std::uint8_t>((acc >> bits) & 0xFF));
        }
    }
    // The bits left over by padding must be zero, so that every text has one decoding.
    if ((acc & ((1u << bits) - 1)) != 0) return std::nullopt;
    return out;
}

std::string sha256Hex(std::string_view bytes) {
    std::array<unsigned char, 32> digest{};
    unsigned int length = 0;
    // A one-shot digest over the whole buffer; any failure becomes an exception rather than an
    // empty result.
    if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1) {
        throw std::runtime_error("SHA-256 is unavailable.");
    }
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    // Two lowercase hex digits per byte, 64 characters in total, high nibble first.
    for (unsigned char b : digest) {
        out.push_back(hex[b >> 4]);
        out.push_back(hex[b & 0xF]);
    }
    return out;
}

std::optional<DateTime> parseIsoDateTime(std::string_view text) {
    // A date alone would read as midnight; the time must be written out.
    if (text.size() <= 10 || text[10] != 'T') return std::nullopt;
    const auto parsed =
        QDateTime::fromString(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())), Qt::ISODateWithMs);
    // Text that QDateTime cannot read in ISO form, with or without milliseconds, is rejected here
    // rather than kept as an invalid time.
    if (!parsed.isValid()) return std::nullopt;
    return DateTime(std::chrono::milliseconds(parsed.toMSecsSinceEpoch()));
}

std::string formatIsoUtc(DateTime time) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch());
    // Sub-millisecond precision is truncated, and the output is always written in UTC, whatever
    // the local zone.
    return QDateTime::fromMSecsSinceEpoch(ms.count(), Qt::UTC).toString(Qt::ISODateWithMs).toStdString();
}

// For example, platform "linux" and architecture "x86_64" give "desktop/linux/x86_64/stable.json".
std::string InstalledIdentity::feedPath() const { return "desktop/" + platform + "/" + architecture + "/stable.json"; }

bool InstalledIdentity::newer(const Release& release) const {
    // Only a strictly higher version counts, and the build number is ignored. A malformed
    // installed version throws UpdateFailure.
    return compareVersions(release.displayVersion(), version) > 0;
}

Release::Release(Json object) : _json(std::move(object)) {
    if (!_json.is_object()) throw UpdateFailure(badRelease);
    for (const char* key : {"releaseId", "applicationId", "displayVersion", "minimumOs", "notes"}) {
        if (!isText(_json, key)) throw UpdateFailure(badRelease);
    }
    const auto version = displayVersion();
    // The result is discarded; comparing the version with itself is done only for the format
    // check, which throws on a bad version.
    compareVersions(version, version);
    const auto buildNumber = integerMember(_json, "build");
    // The build must be an integer of at least 1; a fraction or a string fails integerMember.
    if (!buildNumber || *buildNumber < 1) throw UpdateFailure(badRelease);
    // enabled is required, while automaticInstall and manualDownloadPath are optional but must
    // have the right type when present.
    if (!_json.contains("enabled") || !_json["enabled"].is_boolean()) throw UpdateFailure(badRelease);
    if (_json.contains("automaticInstall") && !_json["automaticInstall"].is_boolean()) {
        throw UpdateFailure(badRelease);
    }
    if (_json.contains("manualDownloadPath") && !_json["manualDownloadPath"].is_string()) {
        throw UpdateFailure(badRelease);
    }
    const auto rollout = integerMember(_json, "rolloutPercentage");
    // rolloutPercentage must be an integer from 0 to 100 inclusive.
    if (!rollout || *rollout < 0 || *rollout > 100) throw UpdateFailure(badRelease);
    // The limit counts bytes of the UTF-8 text, not characters.
    if (notes().size() > 8192) throw UpdateFailure(badRelease);
}

std::string Release::id() const { return _json.at("releaseId").get<std::string>(); }
std::string Release::applicationId() const { return _json.at("applicationId").get<std::string>(); }
std::string Release::displayVersion() const { return _json.at("displayVersion").get<std::string>(); }
// Dereferencing without a check is sound because the constructor rejected a missing or non-integer
// build; the same holds for rolloutPercentage.
std::int64_t Release::build() const { return *integerMember(_json, "build"); }
std::string Release::minimumOs() const { return _json.at("minimumOs").get<std::string>(); }
std::string Release::notes() const { return _json.at("notes").get<std::string>(); }
int Release::rolloutPercentage() const { return static_cast<int>(*integerMember(_json, "rolloutPercentage")); }

bool Release::enabled() const {
    auto it = _json.find("enabled");
    return it != _json.end() && it->is_boolean() && it->get<bool>();
}

bool Release::automaticInstall() const {
    auto it = _json.find("automaticInstall");
    return it != _json.end() && it->is_boolean() && it->get<bool>();
}

OptText Release::manualDownloadPath() const {
    auto it = _json.find("manualDownloadPath");
    if (it == _json.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

std::optional<Json> Release::artifact() const {
    auto it = _json.find("artifact");
    if (it == _json.end()) return std::nullopt;
    return *it;
}

// A missing or non-string sha256, relativePath or format throws from at() or get(), not
// UpdateFailure.
std::string Release::sha256() const { return artifactOf(_json).at("sha256").get<std::string>(); }

std::int64_t Release::byteLength() const {
    const auto length = integerMember(artifactOf(_json), "byteLength");
    if (!length) throw std::invalid_argument("The artifact has no integer byteLength.");
    return *length;
}

std::string Release::relativePath() const { return artifactOf(_json).at("relativePath").get<std::string>(); }
std::string Release::format() const { return artifactOf(_json).at("format").get<std::string>(); }

bool Release::sameArtifact(const Release& other) const {
    const auto encoded = [](const Release& r) {
        auto it = r._json.find("artifact");
        // A release without an artifact is encoded as "null", so two releases that both lack one
        // compare as the same artifact.
        return it == r._json.end() ? std::string("null") : it->dump();
    };
    // Matching id, version and build is not enough: the serialized artifacts must also be
    // identical.
    return id() == other.id() && displayVersion() == other.displayVersion() && build() == other.build() &&
           encoded(*this) == encoded(other);
}

const char* nameOf(UpdatePhase phase) {
    switch (phase) {
        case UpdatePhase::idle: return "idle";
        case UpdatePhase::checking: return "checking";
        case UpdatePhase::current: return "current";
        case UpdatePhase::available: return "available";
        case UpdatePhase::unavailable: return "unavailable";
        case UpdatePhase::downloading: return "downloading";
        case UpdatePhase::verifying: return "verifying";
        case UpdatePhase::ready: return "ready";
        case UpdatePhase::preparingInstall: return "preparingInstall";
        case UpdatePhase::handingOff: return "handingOff";
        case UpdatePhase::error: return "error";
    }
    // Reached only for a value outside the listed enumerators.
    return "idle";
}

}  // namespace vantrel
