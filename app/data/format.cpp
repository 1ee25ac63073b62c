/*
 * Derives what the app sends to the gateway and what it shows. For the gateway it builds the
 * residential username with its targeting labels, endpoints and session ids, and slugs for place
 * names. For display it produces target and plan descriptions and byte, duration and date texts.
 * toEndpoint builds on buildResidentialUsername, and the byte and duration texts round through
 * trimDecimals. Texts for the user go through tr or trf and follow the current language.
 */
#include "data/format.h"

#include "i18n/i18n.h"

#include <QDateTime>
#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <iterator>
#include <stdexcept>
#include <utility>

namespace vantrel {

namespace {

// Accented Latin letters and the base letter the gateway expects for each: the first
// character of the letter's canonical decomposition. Sorted by code point. Letters outside
// the table (ß, ø, ł, æ, other scripts) pass through unchanged.
constexpr std::pair<char16_t, char> kSlugBase[] = {
    {0x00E0, 'a'}, {0x00E1, 'a'}, {0x00E2, 'a'}, {0x00E3, 'a'}, {0x00E4, 'a'}, {0x00E5, 'a'}, {0x00E7, 'c'},
    {0x00E8, 'e'}, {0x00E9, 'e'}, {0x00EA, 'e'}, {0x00EB, 'e'}, {0x00EC, 'i'}, {0x00ED, 'i'}, {0x00EE, 'i'},
    {0x00EF, 'i'}, {0x00F1, 'n'}, {0x00F2, 'o'}, {0x00F3, 'o'}, {0x00F4, 'o'}, {0x00F5, 'o'}, {0x00F6, 'o'},
    {0x00F9, 'u'}, {0x00FA, 'u'}, {0x00FB, 'u'}, {0x00FC, 'u'}, {0x00FD, 'y'}, {0x00FF, 'y'}, {0x0101, 'a'},
    {0x0103, 'a'}, {0x0105, 'a'}, {0x0107, 'c'}, {0x0109, 'c'}, {0x010B, 'c'}, {0x010D, 'c'}, {0x010F, 'd'},
    {0x0113, 'e'}, {0x0115, 'e'}, {0x0117, 'e'}, {0x0119, 'e'}, {0x011B, 'e'}, {0x011D, 'g'}, {0x011F, 'g'},
    {0x0121, 'g'}, {0x0123, 'g'}, {0x0125, 'h'}, {0x0129, 'i'}, {0x012B, 'i'}, {0x012D, 'i'}, {0x012F, 'i'},
    {0x0135, 'j'}, {0x0137, 'k'}, {0x013A, 'l'}, {0x013C, 'l'}, {0x013E, 'l'}, {0x0144, 'n'}, {0x0146, 'n'},
    {0x0148, 'n'}, {0x014D, 'o'}, {0x014F, 'o'}, {0x0151, 'o'}, {0x0155, 'r'}, {0x0157, 'r'}, {0x0159, 'r'},
    {0x015B, 's'}, {0x015D, 's'}, {0x015F, 's'}, {0x0161, 's'}, {0x0163, 't'}, {0x0165, 't'}, {0x0169, 'u'},
    {0x016B, 'u'}, {0x016D, 'u'}, {0x016F, 'u'}, {0x0171, 'u'}, {0x0173, 'u'}, {0x0175, 'w'}, {0x0177, 'y'},
    {0x017A, 'z'}, {0x017C, 'z'}, {0x017E, 'z'}, {0x01A1, 'o'}, {0x01B0, 'u'}, {0x01CE, 'a'}, {0x01D0, 'i'},
    {0x01D2, 'o'}, {0x01D4, 'u'}, {0x01D6, 'u'}, {0x01D8, 'u'}, {0x01DA, 'u'}, {0x01DC, 'u'}, {0x01DF, 'a'},
    {0x01E1, 'a'}, {0x01E7, 'g'}, {0x01E9, 'k'}, {0x01EB, 'o'}, {0x01ED, 'o'}, {0x01F0, 'j'}, {0x01F5, 'g'},
    {0x01F9, 'n'}, {0x01FB, 'a'}, {0x0201, 'a'}, {0x0203, 'a'}, {0x0205, 'e'}, {0x0207, 'e'}, {0x0209, 'i'},
    {0x020B, 'i'}, {0x020D, 'o'}, {0x020F, 'o'}, {0x0211, 'r'}, {0x0213, 'r'}, {0x0215, 'u'}, {0x0217, 'u'},
    {0x0219, 's'}, {0x021B, 't'}, {0x021F, 'h'}, {0x0227, 'a'}, {0x0229, 'e'}, {0x022B, 'o'}, {0x022D, 'o'},
    {0x022F, 'o'}, {0x0231, 'o'}, {0x0233, 'y'}, {0x1E01, 'a'}, {0x1E03, 'b'}, {0x1E05, 'b'}, {0x1E07, 'b'},
    {0x1E09, 'c'}, {0x1E0B, 'd'}, {0x1E0D, 'd'}, {0x1E0F, 'd'}, {0x1E11, 'd'}, {0x1E13, 'd'}, {0x1E15, 'e'},
    {0x1E17, 'e'}, {0x1E19, 'e'}, {0x1E1B, 'e'}, {0x1E1D, 'e'}, {0x1E1F, 'f'}, {0x1E21, 'g'}, {0x1E23, 'h'},
    {0x1E25, 'h'}, {0x1E27, 'h'}, {0x1E29, 'h'}, {0x1E2B, 'h'}, {0x1E2D, 'i'}, {0x1E2F, 'i'}, {0x1E31, 'k'},
    {0x1E33, 'k'}, {0x1E35, 'k'}, {0x1E37, 'l'}, {0x1E39, 'l'}, {0x1E3B, 'l'}, {0x1E3D, 'l'}, {0x1E3F, 'm'},
    {0x1E41, 'm'}, {0x1E43, 'm'}, {0x1E45, 'n'}, {0x1E47, 'n'}, {0x1E49, 'n'}, {0x1E4B, 'n'}, {0x1E4D, 'o'},
    {0x1E4F, 'o'}, {0x1E51, 'o'}, {0x1E53, 'o'}, {0x1E55, 'p'}, {0x1E57, 'p'}, {0x1E59, 'r'}, {0x1E5B, 'r'},
    {0x1E5D, 'r'}, {0x1E5F, 'r'}, {0x1E61, 's'}, {0x1E63, 's'}, {0x1E65, 's'}, {0x1E67, 's'}, {0x1E69, 's'},
    {0x1E6B, 't'}, {0x1E6D, 't'}, {0x1E6F, 't'}, {0x1E71, 't'}, {0x1E73, 'u'}, {0x1E75, 'u'}, {0x1E77, 'u'},
    {0x1E79, 'u'}, {0x1E7B, 'u'}, {0x1E7D, 'v'}, {0x1E7F, 'v'}, {0x1E81, 'w'}, {0x1E83, 'w'}, {0x1E85, 'w'},
    {0x1E87, 'w'}, {0x1E89, 'w'}, {0x1E8B, 'x'}, {0x1E8D, 'x'}, {0x1E8F, 'y'}, {0x1E91, 'z'}, {0x1E93, 'z'},
    {0x1E95, 'z'}, {0x1E96, 'h'}, {0x1E97, 't'}, {0x1E98, 'w'}, {0x1E99, 'y'}, {0x1EA1, 'a'}, {0x1EA3, 'a'},
    {0x1EA5, 'a'}, {0x1EA7, 'a'}, {0x1EA9, 'a'}, {0x1EAB, 'a'}, {0x1EAD, 'a'}, {0x1EAF, 'a'}, {0x1EB1, 'a'},
    {0x1EB3, 'a'}, {0x1EB5, 'a'}, {0x1EB7, 'a'}, {0x1EB9, 'e'}, {0x1EBB, 'e'}, {0x1EBD, 'e'}, {0x1EBF, 'e'},
    {0x1EC1, 'e'}, {0x1EC3, 'e'}, {0x1EC5, 'e'}, {0x1EC7, 'e'}, {0x1EC9, 'i'}, {0x1ECB, 'i'}, {0x1ECD, 'o'},
    {0x1ECF, 'o'}, {0x1ED1, 'o'}, {0x1ED3, 'o'}, {0x1ED5, 'o'}, {0x1ED7, 'o'}, {0x1ED9, 'o'}, {0x1EDB, 'o'},
    {0x1EDD, 'o'}, {0x1EDF, 'o'}, {0x1EE1, 'o'}, {0x1EE3, 'o'}, {0x1EE5, 'u'}, {0x1EE7, 'u'}, {0x1EE9, 'u'},
    {0x1EEB, 'u'}, {0x1EED, 'u'}, {0x1EEF, 'u'}, {0x1EF1, 'u'}, {0x1EF3, 'y'}, {0x1EF5, 'y'}, {0x1EF7, 'y'},
    {0x1EF9, 'y'},
};
// Fixes the entry count, so adding or dropping an entry without updating it stops the build.
// slugBase's binary search also needs the entries kept sorted by code point.
static_assert(std::size(kSlugBase) == 246);

// Binary search on the code point; a character not in the table comes back unchanged.
char16_t slugBase(char16_t c) {
    auto it = std::lower_bound(std::begin(kSlugBase), std::end(kSlugBase), c,
                               [](const auto& entry, char16_t v) { return entry.first < v; });
    return it != std::end(kSlugBase) && it->first == c ? static_cast<char16_t>(it->second) : c;
}

// U+FEFF counts as a separator in addition to whitespace, '-' and '_'.
bool isSlugSeparator(QChar c) { return c.isSpace() || c == u'-' || c == u'_' || c == QChar(0xFEFF); }

// Null for a null target or any target that is not residential.
const ResidentialTarget* asResidential(const TargetPtr& t) { return dynamic_cast<const ResidentialTarget*>(t.get()); }

// Two empty parts match, an empty and a filled one never do, and filled parts compare by the key
// alone.
template <typename T, typename Key>
bool samePart(const std::optional<T>& a, const std::optional<T>& b, Key key) {
    if (!a || !b) return !a && !b;
    return key(*a) == key(*b);
}

QString q(const std::string& s) { return QString::fromStdString(s); }

}  // namespace

// Labels go in a fixed order (country, region, city, asn, sid, ttl, strict), each as
// "-label-value". For example, base "user", country "us", city "new_york", sticky with sid "abc",
// TTL 600 and strict give "user-country-us-city-new_york-sid-abc-ttl-600-strict-true". In rotating
// mode sid and TTL are left out, and a TTL of 0 or less is never sent.
std::string buildResidentialUsername(const std::string& base, const ResidentialTarget& target,
                                     const ProxySettings& settings, const std::string& sid) {
    std::string name = base;
    auto add = [&](std::string_view label, const std::string& value) {
        name.append("-").append(label).append("-").append(value);
    };
    if (target.country) add("country", target.country->code);
    if (target.region) add("region", target.region->slug);
    if (target.city) add("city", target.city->slug);
    if (target.asn) add("asn", std::to_string(target.asn->asn));
    if (settings.sessionMode == SessionMode::sticky) {
        add("sid", sid);
        if (settings.ttlSeconds > 0) add("ttl", std::to_string(settings.ttlSeconds));
    }
    if (settings.strict) add("strict", "true");
    return name;
}

GatewayEndpoint toEndpoint(const ProxyCredentials& credentials, const TargetPtr& target, const ProxySettings& settings,
                           const std::string& sid) {
    // An ISP target sends its address id as the username to the credentials' own host, with no
    // session id.
    if (auto isp = std::dynamic_pointer_cast<const IspTarget>(target)) {
        return {credentials.host,     credentials.port,    isp->ip.id,
                credentials.password, settings.bypassList, std::nullopt};
    }
    std::string host = credentials.host;
    // A chosen entry point replaces the host only when the credentials list that key; an unknown
    // key keeps the default host.
    if (settings.entryPoint) {
        auto it = std::find_if(credentials.entryPoints.begin(), credentials.entryPoints.end(),
                               [&](const EntryPoint& e) { return e.key == *settings.entryPoint; });
        if (it != credentials.entryPoints.end()) host = it->host;
    }
    // Sticky needs both the setting and the credentials' support. Otherwise the copy is switched
    // to rotating, so the username carries no sid or TTL and no sid is returned.
    const bool sticky = settings.sessionMode == SessionMode::sticky && credentials.stickySession;
    ProxySettings effective = settings;
    effective.sessionMode = sticky ? SessionMode::sticky : SessionMode::rotating;
    const ResidentialTarget* residential = asResidential(target);
    // A null or non-residential target is sent as the random residential target.
    const ResidentialTarget& place = residential ? *residential : *ResidentialTarget::random();
    return {host,
            credentials.port,
            buildResidentialUsername(credentials.username, place, effective, sid),
            credentials.password,
            settings.bypassList,
            sticky ? OptText(sid) : std::nullopt};
}

// Reads 32 random bytes at a time until 12 characters are collected, since rejected bytes can
// leave one batch short. A failing generator throws instead of returning an id. A byte of 40 gives
// 40 % 36 = 4, the letter 'e'.
std::string newSid() {
    static constexpr std::string_view alphabet = "abcdefghijklmnopqrstuvwxyz0123456789";
    // 252 is the largest multiple of 36 below 256: rejecting bytes above it keeps every
    // character equally likely.
    constexpr unsigned limit = 252;
    std::string sid;
    sid.reserve(12);
    std::array<unsigned char, 32> bytes{};
    while (sid.size() < 12) {
        if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
            throw std::runtime_error("The secure random generator failed.");
        }
        for (unsigned char b : bytes) {
            if (b >= limit) continue;
            sid.push_back(alphabet[b % alphabet.size()]);
            if (sid.size() == 12) break;
        }
    }
    return sid;
}

// Trims a target to what the pool allows. Full Geo keeps it, and a null target becomes random.
// Country Geo keeps a country-only target and reduces one with region, city or ASN to its country
// alone; one without a country becomes random. Non-Geo always gets the random target.
ResidentialTargetPtr clampTarget(const ResidentialTargetPtr& target, ResidentialPool pool) {
    switch (pool) {
        case ResidentialPool::full: return target ? target : ResidentialTarget::random();
        case ResidentialPool::country:
            if (!target || !target->country) return ResidentialTarget::random();
            if (!target->region && !target->city && !target->asn) return target;
            return std::make_shared<const ResidentialTarget>(target->country);
        case ResidentialPool::nonGeo: break;
    }
    return ResidentialTarget::random();
}

// Only residential targets compare: a null or ISP target never matches, not even itself. Parts
// compare by code, slug or ASN number, not by display name.
bool sameTarget(const TargetPtr& a, const TargetPtr& b) {
    const ResidentialTarget* x = asResidential(a);
    const ResidentialTarget* y = asResidential(b);
    if (!x || !y) return false;
    return samePart(x->country, y->country, [](const GeoCountry& c) { return c.code; }) &&
           samePart(x->region, y->region, [](const GeoRegion& r) { return r.slug; }) &&
           samePart(x->city, y->city, [](const GeoCity& c) { return c.slug; }) &&
           samePart(x->asn, y->asn, [](const GeoAsn& n) { return n.asn; });
}

// Apostrophes vanish, runs of separators become one "_", separators at either end are dropped and
// A–Z are lower-cased: "  St. John's--Town " gives "st._johns_town".
std::string slugify(std::string_view text) {
    // Most names are plain ASCII; they skip the round trip through UTF-16.
    if (std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
        std::string out;
        out.reserve(text.size());
        bool pendingSeparator = false;
        for (char c : text) {
            if (c == '\'') continue;
            if (c == ' ' || (c >= '\t' && c <= '\r') || c == '-' || c == '_') {
                pendingSeparator = true;
                continue;
            }
            if (pendingSeparator && !out.empty()) out.push_back('_');
            pendingSeparator = false;
            out.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
        }
        return out;
    }
    // The text is trimmed and lower-cased as a whole, and U+2019 is dropped as well. Letters are
    // reduced through slugBase one UTF-16 unit at a time, and separators follow QChar::isSpace.
    const QString lower = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())).trimmed().toLower();
    QString out;
    out.reserve(lower.size());
    bool pendingSeparator = false;
    for (QChar c : lower) {
        if (c == u'\'' || c == QChar(0x2019)) continue;
        if (isSlugSeparator(c)) {
            pendingSeparator = true;
            continue;
        }
        if (pendingSeparator && !out.isEmpty()) out.append(u'_');
        pendingSeparator = false;
        out.append(QChar(slugBase(c.unicode())));
    }
    return out.toStdString();
}

// Checks run in order: no target, ISP address, residential without a country (random), then a
// place. The title is the most specific name. The subtitle lists the larger places, or "Any city"
// for a country alone, plus the ASN name when it has one. City Austin in region Texas, United
// States gives "Austin" over "Texas, United States". Only the country name is translated.
TargetDescription describeTarget(const TargetPtr& target) {
    if (!target) return {tr("Choose location"), tr("No location selected")};
    if (auto isp = dynamic_cast<const IspTarget*>(target.get())) {
        return {q(isp->ip.label()), ispIpPlace(isp->ip)};
    }
    const ResidentialTarget* t = asResidential(target);
    if (!t || !t->country) return {tr("Random location"), tr("Worldwide · best available")};

    const QString country = tr(q(t->country->name));
    const QString title = t->city ? q(t->city->name) : t->region ? q(t->region->name) : country;
    QStringList place;
    if (t->city && t->region) place << q(t->region->name);
    if (t->city || t->region) place << country;
    QStringList parts;
    parts << (place.isEmpty() ? tr("Any city") : place.join(QStringLiteral(", ")));
    if (t->asn && !t->asn->name.empty()) parts << q(t->asn->name);
    return {title, parts.join(QStringLiteral(" · "))};
}

// Full Geo has no limits to note.
std::optional<QString> poolLimitNote(ResidentialPool pool) {
    switch (pool) {
        case ResidentialPool::full: return std::nullopt;
        case ResidentialPool::country:
            return tr(
                "Your Country Geo plan targets by country. Full Geo adds state, city and ISP "
                "targeting.");
        case ResidentialPool::nonGeo:
            return tr(
                "Non-Geo plans use random IPs worldwide. Upgrade to Country Geo or Full Geo "
                "to pick a location.");
    }
    return std::nullopt;
}

// Uses the city when known, else the upper-case country code, then the ASN: city "Berlin" with ASN
// 64500 gives "Berlin · AS64500".
QString ispIpPlace(const IspIp& ip) {
    QStringList parts;
    parts << (ip.city ? q(*ip.city) : q(ip.country).toUpper());
    if (ip.asn) parts << QStringLiteral("AS%1").arg(*ip.asn);
    return parts.join(QStringLiteral(" · "));
}

// Only "Residential" is translated; every other type reads "ISP".
QString productLabel(ProductType type) {
    return type == ProductType::residential ? tr("Residential") : QStringLiteral("ISP");
}

// Remaining traffic below zero shows as 0, the fraction stays within 0..1, and a quota under one
// byte gives 0. 25e9 left of 100e9 gives 0.25.
std::optional<TrafficSummary> trafficLeft(const Membership& membership) {
    auto residential = dynamic_cast<const ResidentialMembership*>(&membership);
    if (!residential || !residential->traffic) return std::nullopt;
    TrafficSummary s;
    s.left = std::max<std::int64_t>(0, residential->traffic->remainingBytes);
    s.total = residential->traffic->quotaBytes;
    s.ratio = s.total >= 1 ? std::clamp(static_cast<double>(s.left) / static_cast<double>(s.total), 0.0, 1.0) : 0.0;
    return s;
}

// The sign is handled apart: the magnitude is printed and rounded, then "-" is put back unless the
// result is zero. So -0.04 with one digit gives "0", not "-0". Digits are limited to 0..20, and
// non-finite values go through std::to_string.
std::string trimDecimals(int digits, double x) {
    if (!std::isfinite(x)) return std::to_string(x);
    digits = std::clamp(digits, 0, 20);
    // Print well past the wanted digits, then round the decimal text half away from zero, so
    // that a value lying exactly on a tie (2.5 -> "3") rounds the way people expect.
    char buf[512];
    std::snprintf(buf, sizeof buf, "%.*f", digits + 30, std::fabs(x));
    std::string s = buf;
    const std::size_t point = s.find('.');
    // cut ends the kept text (the point itself goes when digits is 0), and the character right
    // after the last kept digit decides the rounding.
    const std::size_t cut = digits == 0 ? point : point + 1 + static_cast<std::size_t>(digits);
    const bool up = s[point + 1 + static_cast<std::size_t>(digits)] >= '5';
    s.resize(cut);
    // The carry runs leftwards over the point. 9.96 with one digit is cut to "9.9", the carry
    // turns it into "0.0", and prepending 1 gives "10.0", which the trimming below turns into
    // "10".
    if (up) {
        std::size_t i = s.size();
        while (i > 0) {
            --i;
            if (s[i] == '.') continue;
            if (s[i] != '9') {
                ++s[i];
                break;
            }
            s[i] = '0';
            if (i == 0) s.insert(s.begin(), '1');
        }
    }
    // Trailing zeros and a bare point are removed only when there is a decimal part, so "10" keeps
    // its zero and "2.50" becomes "2.5".
    if (s.find('.') != std::string::npos) {
        while (s.back() == '0') s.pop_back();
        if (s.back() == '.') s.pop_back();
    }
    const bool zero = s.find_first_not_of("0.") == std::string::npos;
    if (x < 0 && !zero) s.insert(s.begin(), '-');
    return s;
}

// Uses decimal units (1 GB = 1e9 bytes). From 1000 GB it switches to TB, so 2.5e12 bytes gives
// "2.5 TB" when digits allows a decimal. Under 1 GB it shows whole MB whatever digits says, so
// 250e6 gives "250 MB".
QString formatBytes(std::int64_t bytes, int digits) {
    const double g = static_cast<double>(bytes) / 1e9;
    if (g >= 1000) return q(trimDecimals(digits, g / 1000)) + QStringLiteral(" TB");
    if (g >= 1) return q(trimDecimals(digits, g)) + QStringLiteral(" GB");
    return q(trimDecimals(0, static_cast<double>(bytes) / 1e6)) + QStringLiteral(" MB");
}

// Under a minute it shows whole seconds, and negative values also land here. From an hour it shows
// hours with one decimal (5400 gives "1.5 h"). In between it shows rounded minutes (90 gives "2
// min", 3599 gives "60 min").
QString formatDuration(std::int64_t seconds) {
    if (seconds < 60) return trf(QStringLiteral("{n}s"), {{QStringLiteral("n"), qlonglong(seconds)}});
    if (seconds >= 3600) {
        return trf(QStringLiteral("{n} h"),
                   {{QStringLiteral("n"), q(trimDecimals(1, static_cast<double>(seconds) / 3600))}});
    }
    const long minutes = std::lround(static_cast<double>(seconds) / 60);
    return trf(QStringLiteral("{n} min"), {{QStringLiteral("n"), qlonglong(minutes)}});
}

// Hours do not wrap at 24: 90000 s gives "25:00:00", and 3725 s gives "01:02:05".
QString formatUptime(std::chrono::microseconds duration) {
    // A clock set back can make the start lie ahead; show zero rather than negative fields.
    const std::int64_t total =
        std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::seconds>(duration).count());
    auto two = [](std::int64_t v) { return QStringLiteral("%1").arg(v, 2, 10, QChar(u'0')); };
    return two(total / 3600) + u':' + two(total / 60 % 60) + u':' + two(total % 60);
}

// The day is taken in local time, and the month abbreviation is translated before it fills the
// pattern.
QString formatDate(DateTime date) {
    static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(date.time_since_epoch());
    const QDate day = QDateTime::fromMSecsSinceEpoch(ms.count(), Qt::LocalTime).date();
    return trf(QStringLiteral("{month} {day}, {year}"),
               {{QStringLiteral("month"), tr(QString::fromLatin1(months[day.month() - 1]))},
                {QStringLiteral("day"), day.day()},
                {QStringLiteral("year"), day.year()}});
}

// Whole hours are rounded to days, half away from zero. 36 h ahead gives 2 ("in 2 days"), 11 h
// gives "today", and 30 h back gives -1 ("yesterday").
QString relativeDays(DateTime date, DateTime now) {
    const auto hours = std::chrono::duration_cast<std::chrono::hours>(date - now).count();
    const long d = std::lround(static_cast<double>(hours) / 24);
    if (d == 0) return tr(QStringLiteral("today"));
    if (d == 1) return tr(QStringLiteral("tomorrow"));
    if (d == -1) return tr(QStringLiteral("yesterday"));
    if (d < -1) return trf(QStringLiteral("{n} days ago"), {{QStringLiteral("n"), qlonglong(-d)}});
    return trf(QStringLiteral("in {n} days"), {{QStringLiteral("n"), qlonglong(d)}});
}

}  // namespace vantrel
