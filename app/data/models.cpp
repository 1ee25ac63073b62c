/*
 * Converts the app's model types to and from nlohmann JSON and supplies the shared text helpers:
 * enum names, ISO date-time parsing and formatting, and base64. The readers in the anonymous
 * namespace treat a missing member and a JSON null alike and throw std::invalid_argument for any
 * other wrong type, so each fromJson either returns a complete value or throws. Target::fromJson
 * alone catches those throws, logs them and returns null. Workspace::fromJson does not use the
 * readers at all and yields nullopt instead of throwing. The toJson methods write absent optionals
 * as null, which the readers take back as absent, so stored values round-trip.
 */
#include "data/models.h"

#include "platform/logging.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdio>
#include <ctime>
#include <limits>
#include <stdexcept>

namespace vantrel {

// The switch has no default, so a value outside the enumeration (for example one made by a cast)
// falls through to the empty string; the other nameOf overloads follow the same pattern.
const char* nameOf(ProductType v) {
    switch (v) {
        case ProductType::residential: return "residential";
        case ProductType::isp: return "isp";
    }
    return "";
}

const char* nameOf(ResidentialPool v) {
    switch (v) {
        case ResidentialPool::full: return "full";
        case ResidentialPool::country: return "country";
        case ResidentialPool::nonGeo: return "nonGeo";
    }
    return "";
}

const char* nameOf(MembershipStatus v) {
    switch (v) {
        case MembershipStatus::active: return "active";
        case MembershipStatus::expiring: return "expiring";
        case MembershipStatus::expired: return "expired";
        case MembershipStatus::suspended: return "suspended";
    }
    return "";
}

const char* nameOf(SessionMode v) {
    switch (v) {
        case SessionMode::sticky: return "sticky";
        case SessionMode::rotating: return "rotating";
    }
    return "";
}

const char* nameOf(ConnectionStatus v) {
    switch (v) {
        case ConnectionStatus::disconnected: return "disconnected";
        case ConnectionStatus::connecting: return "connecting";
        case ConnectionStatus::connected: return "connected";
        case ConnectionStatus::error: return "error";
    }
    return "";
}

// ---- JSON member readers. Missing and null are the same; any other wrong type throws. ----
namespace {

// Builds messages such as: member "id" is not text. Being noreturn lets callers dereference a
// checked pointer right after the call without another branch.
[[noreturn]] void wrongType(const char* member, const char* expected) {
    throw std::invalid_argument(std::string("member \"") + member + "\" is not " + expected);
}

// The pointer refers into obj and is valid only while obj lives unchanged. nlohmann's find gives
// end() on a non-object, so calling this on an array or scalar reads as absent rather than
// throwing.
const Json* member(const Json& obj, const char* name) {
    auto it = obj.find(name);
    if (it == obj.end() || it->is_null()) return nullptr;
    return &*it;
}

void requireObject(const Json& json, const char* what) {
    if (!json.is_object()) throw std::invalid_argument(std::string(what) + " is not a JSON object");
}

// Required text: missing, null and non-string all throw.
std::string text(const Json& obj, const char* name) {
    const Json* v = member(obj, name);
    if (!v || !v->is_string()) wrongType(name, "text");
    return v->get<std::string>();
}

OptText optText(const Json& obj, const char* name) {
    const Json* v = member(obj, name);
    if (!v) return std::nullopt;
    if (!v->is_string()) wrongType(name, "text");
    return v->get<std::string>();
}

std::optional<bool> optFlag(const Json& obj, const char* name) {
    const Json* v = member(obj, name);
    if (!v) return std::nullopt;
    if (!v->is_boolean()) wrongType(name, "a flag");
    return v->get<bool>();
}

// Whole numbers are taken as they are; fractions are cut toward zero. A value that does not
// fit 64 bits is refused rather than converted, which would be undefined.
std::optional<std::int64_t> optInteger(const Json& obj, const char* name) {
    // Unsigned is tested first because nlohmann's is_number_integer is also true for unsigned
    // values, and reading a value above INT64_MAX as int64 would wrap. Examples: 3.9 gives 3, -3.9
    // gives -3, and 18446744073709551615 is refused.
    const Json* v = member(obj, name);
    if (!v) return std::nullopt;
    if (v->is_number_unsigned()) {
        auto u = v->get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            wrongType(name, "a 64-bit integer");
        return static_cast<std::int64_t>(u);
    }
    if (v->is_number_integer()) return v->get<std::int64_t>();
    if (v->is_number_float()) {
        double d = std::trunc(v->get<double>());
        // 2^63 is exactly representable; anything at or beyond it does not fit.
        if (!std::isfinite(d) || d >= 9223372036854775808.0 || d < -9223372036854775808.0)
            wrongType(name, "a 64-bit integer");
        return static_cast<std::int64_t>(d);
    }
    // Strings, flags, arrays and objects end here; no return follows because wrongType never
    // returns.
    wrongType(name, "a number");
}

std::optional<double> optReal(const Json& obj, const char* name) {
    const Json* v = member(obj, name);
    if (!v) return std::nullopt;
    // Integer JSON numbers pass is_number and are converted to double.
    if (!v->is_number()) wrongType(name, "a number");
    return v->get<double>();
}

// Null is what member() reads back as absent, so an unset optional survives a write and read.
Json orNull(const OptText& v) { return v ? Json(*v) : Json(nullptr); }

}  // namespace

// ---- User ----

Json User::toJson() const {
    Json j = Json::object();
    j["id"] = id;
    j["email"] = email;
    j["name"] = orNull(name);
    j["username"] = orNull(username);
    j["walletBalance"] = walletBalance ? Json(*walletBalance) : Json(nullptr);
    j["currency"] = currency;
    return j;
}

// id and email are required and throw when missing; currency falls back to "USD" when missing or
// null.
User User::fromJson(const Json& json) {
    requireObject(json, "user");
    User u;
    u.id = text(json, "id");
    u.email = text(json, "email");
    u.name = optText(json, "name");
    u.username = optText(json, "username");
    u.walletBalance = optReal(json, "walletBalance");
    u.currency = optText(json, "currency").value_or("USD");
    return u;
}

// ---- Workspace ----

std::optional<Workspace> Workspace::fromJson(const Json& json) {
    // Lenient by design: a missing or non-text id or name makes the whole workspace absent, a
    // non-text role is ignored, and personal is true only for a JSON true.
    if (!json.is_object()) return std::nullopt;
    auto id = json.find("id");
    auto name = json.find("name");
    if (id == json.end() || !id->is_string() || name == json.end() || !name->is_string()) return std::nullopt;
    Workspace w;
    w.id = id->get<std::string>();
    w.name = name->get<std::string>();
    auto role = json.find("role");
    if (role != json.end() && role->is_string()) w.role = role->get<std::string>();
    auto personal = json.find("personal");
    w.personal = personal != json.end() && personal->is_boolean() && personal->get<bool>();
    return w;
}

// ---- Memberships ----

Membership::Membership(std::string id, std::optional<Workspace> workspace, std::string name, MembershipStatus status,
                       DateTime expiresAt, std::optional<DateTime> renewsAt, std::string dashboardUrl)
    : id(std::move(id)),
      workspace(std::move(workspace)),
      name(std::move(name)),
      status(status),
      expiresAt(expiresAt),
      renewsAt(renewsAt),
      dashboardUrl(std::move(dashboardUrl)) {}

// Example: name "Pro" in workspace "Team A" gives "Pro (Team A)"; with no workspace, or a personal
// one, the name stands alone.
std::string Membership::displayName() const {
    if (!workspace || workspace->personal) return name;
    return name + " (" + workspace->name + ")";
}

// Only the exact roles "owner" and "admin" qualify in a shared workspace; any other role,
// including none, gives false.
bool Membership::canManage() const {
    if (!workspace || workspace->personal) return true;
    return workspace->role == "owner" || workspace->role == "admin";
}

ResidentialMembership::ResidentialMembership(std::string id, std::optional<Workspace> workspace, std::string name,
                                             MembershipStatus status, DateTime expiresAt,
                                             std::optional<DateTime> renewsAt, std::string dashboardUrl,
                                             ResidentialPool pool, std::optional<Traffic> traffic)
    : Membership(std::move(id), std::move(workspace), std::move(name), status, expiresAt, renewsAt,
                 std::move(dashboardUrl)),
      pool(pool),
      traffic(traffic) {}

IspMembership::IspMembership(std::string id, std::optional<Workspace> workspace, std::string name,
                             MembershipStatus status, DateTime expiresAt, std::optional<DateTime> renewsAt,
                             std::string dashboardUrl, std::int64_t ipCount, std::vector<std::string> countries)
    : Membership(std::move(id), std::move(workspace), std::move(name), status, expiresAt, renewsAt,
                 std::move(dashboardUrl)),
      ipCount(ipCount),
      countries(std::move(countries)) {}

// Example: isp "X" with seq 2 and seqOf 3 gives "X #2"; when seqOf is below 2 the bare isp text is
// used.
std::string IspIp::label() const {
    if (seqOf < 2) return isp;
    return isp + " #" + std::to_string(seq);
}

// ---- Targets ----

ResidentialTarget::ResidentialTarget(std::optional<GeoCountry> country, std::optional<GeoRegion> region,
                                     std::optional<GeoCity> city, std::optional<GeoAsn> asn)
    : country(std::move(country)), region(std::move(region)), city(std::move(city)), asn(std::move(asn)) {}

// Only the parts that are set are written, and readTarget treats a missing part as unset. The
// city's regionSlug is written as null when absent.
Json ResidentialTarget::toJson() const {
    Json j = Json::object();
    j["kind"] = "residential";
    if (country) j["country"] = Json{{"code", country->code}, {"name", country->name}};
    if (region) j["region"] = Json{{"slug", region->slug}, {"name", region->name}};
    if (city) {
        Json c = Json::object();
        c["slug"] = city->slug;
        c["name"] = city->name;
        c["regionSlug"] = orNull(city->regionSlug);
        j["city"] = std::move(c);
    }
    if (asn) j["asn"] = Json{{"asn", asn->asn}, {"name", asn->name}};
    return j;
}

// A false Replace keeps the current part and a true one is called for the new value. The country
// is always carried over unchanged.
std::shared_ptr<const ResidentialTarget> ResidentialTarget::copyWith(Replace<GeoRegion> newRegion,
                                                                     Replace<GeoCity> newCity,
                                                                     Replace<GeoAsn> newAsn) const {
    return std::make_shared<const ResidentialTarget>(country, newRegion ? newRegion() : region,
                                                     newCity ? newCity() : city, newAsn ? newAsn() : asn);
}

// A function-local static, built once and thread-safe in C++11 and later; it has no country,
// region, city or asn.
const std::shared_ptr<const ResidentialTarget>& ResidentialTarget::random() {
    static const auto instance = std::make_shared<const ResidentialTarget>();
    return instance;
}

// The IP fields are nested under "ip", matching what readTarget expects for kind "isp"; an absent
// asn or city is written as null.
Json IspTarget::toJson() const {
    Json i = Json::object();
    i["id"] = ip.id;
    i["country"] = ip.country;
    i["city"] = orNull(ip.city);
    i["asn"] = ip.asn ? Json(*ip.asn) : Json(nullptr);
    i["isp"] = ip.isp;
    i["seq"] = ip.seq;
    i["seqOf"] = ip.seqOf;
    Json j = Json::object();
    j["kind"] = "isp";
    j["ip"] = std::move(i);
    return j;
}

namespace {

// A present part must be an object; absent or null means the part is not set.
const Json* part(const Json& json, const char* name) {
    const Json* v = member(json, name);
    if (v) requireObject(*v, name);
    return v;
}

// A missing or unknown kind, or an isp target without an "ip" member, gives null. A present but
// malformed field throws instead.
TargetPtr readTarget(const Json& json) {
    requireObject(json, "target");
    const Json* kind = member(json, "kind");
    if (!kind || !kind->is_string()) return nullptr;
    if (*kind == "isp") {
        auto it = json.find("ip");
        if (it == json.end()) return nullptr;
        const Json& ip = *it;
        // "ip" is looked up with find, not member, so an explicit null here throws rather than
        // reading as absent.
        requireObject(ip, "ip");
        IspIp r;
        r.id = text(ip, "id");
        r.country = text(ip, "country");
        r.city = optText(ip, "city");
        r.asn = optInteger(ip, "asn");
        r.isp = text(ip, "isp");
        // Missing seq and seqOf both default to 1, which makes IspIp::label print the bare isp.
        r.seq = optInteger(ip, "seq").value_or(1);
        r.seqOf = optInteger(ip, "seqOf").value_or(1);
        return std::make_shared<const IspTarget>(std::move(r));
    }
    if (*kind == "residential") {
        std::optional<GeoCountry> country;
        std::optional<GeoRegion> region;
        std::optional<GeoCity> city;
        std::optional<GeoAsn> asn;
        if (const Json* c = part(json, "country")) country = GeoCountry{text(*c, "code"), text(*c, "name")};
        if (const Json* r = part(json, "region")) region = GeoRegion{text(*r, "slug"), text(*r, "name")};
        if (const Json* c = part(json, "city"))
            city = GeoCity{text(*c, "slug"), text(*c, "name"), optText(*c, "regionSlug")};
        if (const Json* a = part(json, "asn")) {
            auto number = optInteger(*a, "asn");
            // optInteger returns nothing for a missing number, but an asn part needs one, so
            // absence throws here.
            if (!number) wrongType("asn", "a number");
            asn = GeoAsn{*number, text(*a, "name")};
        }
        return std::make_shared<const ResidentialTarget>(std::move(country), std::move(region), std::move(city),
                                                         std::move(asn));
    }
    return nullptr;
}

}  // namespace

// Converts any parse throw into a logged warning and a null result, so an unreadable stored
// location reads the same as no location.
TargetPtr Target::fromJson(const Json& json) {
    try {
        return readTarget(json);
    } catch (const std::exception& e) {
        qCWarning(lcData) << "a stored location cannot be read:" << e.what();
        return nullptr;
    }
}

// ---- Settings ----

std::vector<std::string> ProxySettings::defaultBypassList() {
    // Loopback, .local names, the three private IPv4 ranges and the IPv4 link-local range.
    return {"localhost", "127.0.0.1", "*.local", "10.0.0.0/8", "172.16.0.0/12", "192.168.0.0/16", "169.254.0.0/16"};
}

Json ProxySettings::toJson() const {
    Json j = Json::object();
    // Written by name; fromJson reads back only "rotating" and keeps the default for any other
    // value.
    j["sessionMode"] = nameOf(sessionMode);
    j["ttlSeconds"] = ttlSeconds;
    j["strict"] = strict;
    j["autoConnect"] = autoConnect;
    j["dataUseAccepted"] = dataUseAccepted;
    j["language"] = orNull(language);
    j["entryPoint"] = orNull(entryPoint);
    j["bypassList"] = bypassList;
    return j;
}

// Each field starts from a default-constructed ProxySettings and is overwritten only when present;
// a wrong type for any present field throws.
ProxySettings ProxySettings::fromJson(const Json& json) {
    requireObject(json, "settings");
    ProxySettings s;
    // An unknown session mode is not an error: it falls back to the default.
    if (const Json* mode = member(json, "sessionMode"); mode && *mode == "rotating")
        s.sessionMode = SessionMode::rotating;
    s.ttlSeconds = optInteger(json, "ttlSeconds").value_or(600);
    s.strict = optFlag(json, "strict").value_or(false);
    s.autoConnect = optFlag(json, "autoConnect").value_or(false);
    s.dataUseAccepted = optFlag(json, "dataUseAccepted").value_or(false);
    s.language = optText(json, "language");
    s.entryPoint = optText(json, "entryPoint");
    if (const Json* list = member(json, "bypassList")) {
        if (!list->is_array()) wrongType("bypassList", "a list");
        // A stored list replaces the default list rather than adding to it, so an empty array
        // yields an empty bypass list.
        s.bypassList.clear();
        for (const Json& e : *list) {
            if (!e.is_string()) wrongType("bypassList", "a list of text");
            s.bypassList.push_back(e.get<std::string>());
        }
    }
    return s;
}

// Only fields set in Changes are replaced. entryPoint has no entry in Changes and is always kept.
// language is read by calling c.language, the same pattern as Replace in
// ResidentialTarget::copyWith.
ProxySettings ProxySettings::copyWith(const Changes& c) const {
    ProxySettings s = *this;
    if (c.sessionMode) s.sessionMode = *c.sessionMode;
    if (c.ttlSeconds) s.ttlSeconds = *c.ttlSeconds;
    if (c.strict) s.strict = *c.strict;
    if (c.autoConnect) s.autoConnect = *c.autoConnect;
    if (c.dataUseAccepted) s.dataUseAccepted = *c.dataUseAccepted;
    if (c.language) s.language = c.language();
    if (c.bypassList) s.bypassList = *c.bypassList;
    return s;
}

// ---- Credentials ----

std::string ProxyCredentials::toString() const {
    // Username and password are left out so the text can be logged.
    return std::string("ProxyCredentials(ProductType.") + nameOf(type) + ", " + host + ":" + std::to_string(port) +
           ", <redacted>)";
}

// HTTP Basic credentials: for username "a" and password "b" this gives "Basic YTpi".
std::string GatewayEndpoint::_auth() const { return "Basic " + base64(username + ":" + password); }

std::string GatewayEndpoint::toString() const {
    return "GatewayEndpoint(" + host + ":" + std::to_string(port) + ", <redacted>)";
}

// ---- Connection ----

ProxyConnection ProxyConnection::withExit(std::string newIp, OptText newCountry) const {
    // An absent newCountry keeps the current country rather than clearing it.
    ProxyConnection c = *this;
    c.ip = std::move(newIp);
    if (newCountry) c.country = std::move(newCountry);
    return c;
}

const ProxyConnection& ProxyConnection::idle() {
    static const ProxyConnection instance;
    return instance;
}

// ---- Date-times ----

DateTime now() { return std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now()); }

// floor keeps the remainder between 0 and 999999 even before 1970: for t = -0.5 s, secs is -1 s
// and micros is 500000. The result carries no zone offset.
std::string toLocalIso(DateTime t) {
    using namespace std::chrono;
    auto secs = floor<seconds>(t);
    auto micros = (t - secs).count();
    // Counted in seconds: system_clock::to_time_t goes through nanoseconds, which hold only
    // the years 1678 to 2261.
    std::time_t tt = secs.time_since_epoch().count();
    std::tm tm{};
    localtime_r(&tt, &tm);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%06lld", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                  tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<long long>(micros));
    return buf;
}

namespace {

// Holds a reference, so it must not outlive the parsed string. i only moves forward.
struct Cursor {
    const std::string& s;
    std::size_t i = 0;
    bool done() const { return i >= s.size(); }
    bool peekDigit() const { return !done() && s[i] >= '0' && s[i] <= '9'; }
    bool eat(char c) {
        if (done() || s[i] != c) return false;
        ++i;
        return true;
    }
    // Exactly n digits.
    std::optional<int> digits(int n) {
        // On failure i may already have moved past some digits (for "2a", past the "2"); each
        // caller then gives up on the whole parse.
        int v = 0;
        for (int k = 0; k < n; ++k) {
            if (!peekDigit()) return std::nullopt;
            v = v * 10 + (s[i++] - '0');
        }
        return v;
    }
};

// Gregorian rule: 2024 and 2000 are leap years, 1900 is not.
bool isLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int daysInMonth(int y, int m) {
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // m must be 1 to 12. parseIso checks the month before calling, relying on the short-circuit
    // order of its condition.
    return m == 2 && isLeap(y) ? 29 : days[m - 1];
}

}  // namespace

// Accepts a bare date, or a date and time joined by T, t or space, with an optional fraction and
// zone. A time without a zone is read as local time, and a bare date as local midnight.
std::optional<DateTime> parseIso(const std::string& text) {
    using namespace std::chrono;
    Cursor c{text};
    // Date: YYYY-MM-DD or YYYYMMDD.
    auto year = c.digits(4);
    if (!year) return std::nullopt;
    // The first separator decides the form, and the second must match it: "2024-0101" is rejected.
    bool extended = c.eat('-');
    auto month = c.digits(2);
    if (!month || (extended && !c.eat('-'))) return std::nullopt;
    auto day = c.digits(2);
    if (!day || *month < 1 || *month > 12 || *day < 1 || *day > daysInMonth(*year, *month)) return std::nullopt;

    int hour = 0, minute = 0, second = 0;
    std::int64_t micros = 0;
    std::optional<int> offsetMinutes;
    if (!c.done()) {
        if (!c.eat('T') && !c.eat('t') && !c.eat(' ')) return std::nullopt;
        auto h = c.digits(2);
        if (!h) return std::nullopt;
        hour = *h;
        const bool colonAfterHour = c.eat(':');
        if (auto m = c.digits(2)) {
            minute = *m;
            const bool colonAfterMinute = c.eat(':');
            // Rejects a colon after the minute when none followed the hour, as in "T1230:45".
            if (colonAfterMinute && !colonAfterHour) return std::nullopt;
            if (auto sec = c.digits(2)) {
                second = *sec;
                if (c.eat('.') || c.eat(',')) {
                    if (!c.peekDigit()) return std::nullopt;
                    int n = 0;
                    while (c.peekDigit()) {
                        // Digits past the sixth are dropped, not rounded, and short fractions are
                        // scaled up: ".5" gives 500000 and ".1234567" gives 123456.
                        if (n < 6) micros = micros * 10 + (text[c.i] - '0');
                        ++n;
                        ++c.i;
                    }
                    for (; n < 6; ++n) micros *= 10;
                }
            } else if (colonAfterMinute) {
                return std::nullopt;
            }
        } else if (colonAfterHour) {
            return std::nullopt;
        }
        // Leap second 60 is rejected, as is hour 24.
        if (hour > 23 || minute > 59 || second > 59) return std::nullopt;
        if (c.eat('Z') || c.eat('z')) {
            offsetMinutes = 0;
        } else if (!c.done() && (text[c.i] == '+' || text[c.i] == '-')) {
            // Examples: "+05:30" gives 330, "-0800" gives -480 and "+05" gives 300 minutes.
            int sign = text[c.i++] == '-' ? -1 : 1;
            auto oh = c.digits(2);
            if (!oh) return std::nullopt;
            int om = 0;
            bool ocolon = c.eat(':');
            if (auto m = c.digits(2)) om = *m;
            else if (ocolon) return std::nullopt;
            if (*oh > 23 || om > 59) return std::nullopt;
            offsetMinutes = sign * (*oh * 60 + om);
        }
        // Any trailing text, including a second zone, rejects the whole string.
        if (!c.done()) return std::nullopt;
    }

    auto date = sys_days{std::chrono::year{*year} / *month / *day};
    auto wall = date + hours{hour} + minutes{minute} + seconds{second};
    if (offsetMinutes) {
        // Subtracting the offset reaches UTC: 10:00+02:00 becomes 08:00 UTC.
        return time_point_cast<microseconds>(wall - minutes{*offsetMinutes}) + microseconds{micros};
    }
    // Local wall time: let the C library resolve the zone and daylight saving.
    std::tm tm{};
    tm.tm_year = *year - 1900;
    tm.tm_mon = *month - 1;
    tm.tm_mday = *day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    // -1 lets mktime decide whether daylight saving applies at that wall time. The fraction is
    // added after mktime because tm holds whole seconds only.
    tm.tm_isdst = -1;
    std::time_t tt = std::mktime(&tm);
    return time_point_cast<microseconds>(sys_seconds{seconds{tt}}) + microseconds{micros};
}

// Standard base64 alphabet with '=' padding: "a" gives "YQ==", "ab" gives "YWI=", and "abc" gives
// "YWJj".
std::string base64(const std::string& bytes) {
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    // Exact output size: every started group of three bytes becomes four characters.
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    // Written as i + 2 < size so the test cannot underflow when fewer than two bytes are present.
    for (; i + 2 < bytes.size(); i += 3) {
        std::uint32_t n =
            (std::uint8_t(bytes[i]) << 16) | (std::uint8_t(bytes[i + 1]) << 8) | std::uint8_t(bytes[i + 2]);
        out += alphabet[(n >> 18) & 63];
        out += alphabet[(n >> 12) & 63];
        out += alphabet[(n >> 6) & 63];
        out += alphabet[n & 63];
    }
    // rest is 0, 1 or 2. One leftover byte gives two characters and two '='; two bytes give three
    // characters and one '='.
    if (std::size_t rest = bytes.size() - i) {
        std::uint32_t n = std::uint8_t(bytes[i]) << 16;
        if (rest == 2) n |= std::uint8_t(bytes[i + 1]) << 8;
        out += alphabet[(n >> 18) & 63];
        out += alphabet[(n >> 12) & 63];
        out += rest == 2 ? alphabet[(n >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

}  // namespace vantrel
