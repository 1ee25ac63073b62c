#pragma once
// Records and enumerations shared by the whole application. Immutable values: a change
// builds a new record. Plain C++ (no Qt) so that the proxy core can use them too.
#include <nlohmann/json_fwd.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vantrel {

using Json = nlohmann::ordered_json;
/// A point in time with microsecond precision; shown and stored in local time.
using DateTime = std::chrono::sys_time<std::chrono::microseconds>;
using OptText = std::optional<std::string>;

enum class ProductType { residential, isp };
/// Targeting depth; the order matters (full > country > nonGeo).
enum class ResidentialPool { full, country, nonGeo };
enum class MembershipStatus { active, expiring, expired, suspended };
enum class SessionMode { sticky, rotating };
enum class ConnectionStatus { disconnected, connecting, connected, error };

/// The enumeration value's own name ("nonGeo", "sticky", ...).
const char* nameOf(ProductType v);
const char* nameOf(ResidentialPool v);
const char* nameOf(MembershipStatus v);
const char* nameOf(SessionMode v);
const char* nameOf(ConnectionStatus v);

/// Usable memberships can be connected: `active` or `expiring`.
inline bool isUsable(MembershipStatus s) { return s == MembershipStatus::active || s == MembershipStatus::expiring; }

/// The account owner as shown in the interface.
struct User {
    std::string id;
    std::string email;
    OptText name;
    OptText username;
    std::optional<double> walletBalance;
    std::string currency = "USD";

    Json toJson() const;
    /// Throws std::invalid_argument on a member of the wrong type.
    static User fromJson(const Json& json);
};

/// A verified sign-in. `apiKey` is secret: it lives only in the desktop keyring.
struct Session {
    User user;
    std::string apiKey;
    DateTime createdAt;

    Session copyWith(User newUser) const { return {std::move(newUser), apiKey, createdAt}; }
};

/// An account workspace that owns memberships.
struct Workspace {
    std::string id;
    std::string name;
    std::string role = "viewer";
    bool personal = false;

    /// None unless `json` is an object whose `id` and `name` are text. Never throws.
    static std::optional<Workspace> fromJson(const Json& json);
};

/// Bandwidth quota and what is left (remaining may be negative on overuse).
struct Traffic {
    std::int64_t quotaBytes = 0;
    std::int64_t remainingBytes = 0;
};

/// One paid plan (abstract); shared as std::shared_ptr<const Membership>.
class Membership {
public:
    Membership(std::string id, std::optional<Workspace> workspace, std::string name, MembershipStatus status,
               DateTime expiresAt, std::optional<DateTime> renewsAt, std::string dashboardUrl);
    virtual ~Membership() = default;

    const std::string id;
    const std::optional<Workspace> workspace;
    const std::string name;
    const MembershipStatus status;
    const DateTime expiresAt;
    const std::optional<DateTime> renewsAt;
    const std::string dashboardUrl;

    virtual ProductType type() const = 0;
    bool usable() const { return isUsable(status); }
    /// `name`, plus " (workspace)" for a non-personal workspace.
    std::string displayName() const;
    /// True without a workspace, in a personal one, or with the role "owner" or "admin".
    bool canManage() const;
};

class ResidentialMembership final : public Membership {
public:
    ResidentialMembership(std::string id, std::optional<Workspace> workspace, std::string name, MembershipStatus status,
                          DateTime expiresAt, std::optional<DateTime> renewsAt, std::string dashboardUrl,
                          ResidentialPool pool, std::optional<Traffic> traffic);
    const ResidentialPool pool;
    const std::optional<Traffic> traffic;
    ProductType type() const override { return ProductType::residential; }
};

class IspMembership final : public Membership {
public:
    IspMembership(std::string id, std::optional<Workspace> workspace, std::string name, MembershipStatus status,
                  DateTime expiresAt, std::optional<DateTime> renewsAt, std::string dashboardUrl, std::int64_t ipCount,
                  std::vector<std::string> countries);
    const std::int64_t ipCount;
    /// Distinct lower-case country codes, in order of first appearance.
    const std::vector<std::string> countries;
    ProductType type() const override { return ProductType::isp; }
};

using MembershipPtr = std::shared_ptr<const Membership>;

/// Result of one membership load.
struct MembershipCatalog {
    std::vector<MembershipPtr> memberships;
    std::vector<Workspace> workspaces;
};

// Geo records: built by the geo catalog, embedded in residential targets.
struct GeoCountry {
    std::string code;
    std::string name;
};
struct GeoRegion {
    std::string slug;
    std::string name;
};
struct GeoCity {
    std::string slug;
    std::string name;
    OptText regionSlug;
};
struct GeoAsn {
    std::int64_t asn = 0;
    std::string name;
};
using GeoAsnPtr = std::shared_ptr<const GeoAsn>;

/// One dedicated address of an ISP plan.
struct IspIp {
    std::string id;  ///< the address's own gateway user name
    std::string country;
    OptText city;
    std::optional<std::int64_t> asn;
    std::string isp;
    std::int64_t seq = 1;
    std::int64_t seqOf = 1;

    /// `isp`, or `isp #seq` when several addresses share country, city and ASN.
    std::string label() const;
};

class Target;
using TargetPtr = std::shared_ptr<const Target>;

/// Where the user wants to exit (abstract).
class Target {
public:
    virtual ~Target() = default;
    virtual Json toJson() const = 0;
    /// Reads a stored target; none for anything unreadable. Never throws.
    static TargetPtr fromJson(const Json& json);
};

/// A residential location; all parts absent is the random location.
class ResidentialTarget final : public Target {
public:
    ResidentialTarget(std::optional<GeoCountry> country = {}, std::optional<GeoRegion> region = {},
                      std::optional<GeoCity> city = {}, std::optional<GeoAsn> asn = {});
    const std::optional<GeoCountry> country;
    const std::optional<GeoRegion> region;
    const std::optional<GeoCity> city;
    const std::optional<GeoAsn> asn;

    bool isRandom() const { return !country && !region && !city && !asn; }
    Json toJson() const override;

    template <typename T>
    using Replace = std::function<std::optional<T>()>;
    /// Each given callback's result replaces that field (so a field can be cleared);
    /// the country is always kept.
    std::shared_ptr<const ResidentialTarget> copyWith(Replace<GeoRegion> region = nullptr,
                                                      Replace<GeoCity> city = nullptr,
                                                      Replace<GeoAsn> asn = nullptr) const;

    /// The one shared random-location instance.
    static const std::shared_ptr<const ResidentialTarget>& random();
};

class IspTarget final : public Target {
public:
    explicit IspTarget(IspIp ip) : ip(std::move(ip)) {}
    const IspIp ip;
    Json toJson() const override;
};

using ResidentialTargetPtr = std::shared_ptr<const ResidentialTarget>;
using IspTargetPtr = std::shared_ptr<const IspTarget>;

/// The user's settings.
struct ProxySettings {
    SessionMode sessionMode = SessionMode::sticky;
    std::int64_t ttlSeconds = 600;
    bool strict = false;
    bool autoConnect = false;
    bool dataUseAccepted = false;
    OptText language;
    OptText entryPoint;
    std::vector<std::string> bypassList = defaultBypassList();

    static std::vector<std::string> defaultBypassList();
    Json toJson() const;
    /// Throws std::invalid_argument on a member of the wrong type.
    static ProxySettings fromJson(const Json& json);

    // Members default-initialised so that designated initialisers may name only some of them.
    struct Changes {
        std::optional<SessionMode> sessionMode{};
        std::optional<std::int64_t> ttlSeconds{};
        std::optional<bool> strict{};
        std::optional<bool> autoConnect{};
        std::optional<bool> dataUseAccepted{};
        std::function<OptText()> language{};  ///< given: its result replaces the language
        std::optional<std::vector<std::string>> bypassList{};
    };
    /// Replaces the given fields, keeping the rest (entryPoint included).
    ProxySettings copyWith(const Changes& changes) const;
};

/// An alternative gateway host of a residential plan.
struct EntryPoint {
    std::string key;
    std::string host;
};

/// What the gateway expects for one membership. Secret-bearing.
struct ProxyCredentials {
    ProductType type = ProductType::residential;
    std::string host;
    std::int64_t port = 0;
    std::string username;
    std::string password;
    std::vector<EntryPoint> entryPoints;
    bool stickySession = false;

    /// "ProxyCredentials(ProductType.x, host:port, <redacted>)".
    std::string toString() const;
};

/// Everything the proxy engine needs to forward traffic. Secret-bearing.
struct GatewayEndpoint {
    std::string host;
    std::int64_t port = 0;
    std::string username;
    std::string password;
    std::vector<std::string> bypassList;
    OptText sid;

    /// The Proxy-Authorization value: "Basic " + Base64(username ":" password).
    std::string _auth() const;
    /// "GatewayEndpoint(host:port, <redacted>)".
    std::string toString() const;
};

/// Result of an exit check.
struct ExitInfo {
    std::string ip;
    OptText country;
};

/// State of the one proxy connection, as the screens show it.
struct ProxyConnection {
    ConnectionStatus status = ConnectionStatus::disconnected;
    OptText membershipId;
    TargetPtr target;
    std::optional<DateTime> since;
    OptText ip;
    OptText country;
    OptText error;

    /// New address; country replaced only when given; everything else kept.
    ProxyConnection withExit(std::string newIp, OptText newCountry) const;
    /// The shared resting value.
    static const ProxyConnection& idle();
};

// Date-time helpers (local time, microseconds).
DateTime now();
/// ISO-8601 in local time without zone suffix, with microseconds: 2026-12-16T22:50:37.123456.
std::string toLocalIso(DateTime t);
/// Parses ISO-8601 (date, optional time, optional fraction, optional Z or offset);
/// text without a zone is local time. None when unparsable.
std::optional<DateTime> parseIso(const std::string& text);

/// Standard Base64 of the bytes.
std::string base64(const std::string& bytes);

}  // namespace vantrel
