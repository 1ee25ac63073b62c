#pragma once
// The simulated service's gateway and IP-information endpoint.
//
// `Gateway` is an HTTP proxy on 127.0.0.1 that requires a Basic proxy login, reads the
// location from the user name, picks an exit address for it and forwards CONNECT tunnels and
// absolute-URI requests to their destination. `IpInfoServer` answers "/json" over HTTPS with
// the exit that the gateway chose for the tunnel the request came through. Both serve on
// threads of their own; the callbacks run on the gateway's thread.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vantrel::sim {

/// The parts of a gateway user name:
/// BASE[-country-CC][-region-SLUG][-city-SLUG][-asn-N][-sid-SID[-ttl-SECONDS]][-strict-true].
struct GatewayLogin {
    std::string base;
    std::optional<std::string> country;
    std::optional<std::string> region;
    std::optional<std::string> city;
    std::optional<std::int64_t> asn;
    std::optional<std::string> sid;
    std::optional<std::int64_t> ttlSeconds;
    bool strict = false;
};

/// Splits a user name into its parts. Labelled parts are taken from the end in grammar order,
/// so a base name may itself contain "-".
GatewayLogin parseGatewayUsername(const std::string& username);

/// An exit address and its lower-case country code (empty when unknown).
struct Exit {
    std::string ip;
    std::string country;
};

/// The service's decision on one login.
struct Admission {
    bool allowed = false;           ///< false: the gateway answers 407
    std::optional<Exit> fixedExit;  ///< a dedicated address; otherwise chosen from the login
};

struct GatewayOptions {
    /// Decides every request's login: valid user and password, plan active with traffic left.
    std::function<Admission(const GatewayLogin& login, const std::string& password)> authorize;
    /// Told the bytes relayed for a login's base user name (both directions, per chunk).
    std::function<void(const std::string& base, std::uint64_t bytes)> countTraffic;
    /// Listening port; 0 lets the system choose.
    std::uint16_t port = 0;
};

/// Sticky logins (with a sid) keep a deterministic exit per (country, region, city, asn, sid)
/// for their ttl; rotating logins get a new exit per request. Exits come from 203.0.113.0/24
/// and 198.51.100.0/24. Destinations named under the reserved ".test" domain resolve to
/// 127.0.0.1: clients send loopback addresses direct, so the simulated service's own endpoints
/// are reached through the gateway by such names (e.g. "ipinfo.sim.test").
class Gateway {
public:
    /// Listens on 127.0.0.1 and starts serving; throws std::runtime_error when it cannot listen.
    explicit Gateway(GatewayOptions options);
    /// Stops serving and closes every connection.
    ~Gateway();
    Gateway(const Gateway&) = delete;
    Gateway& operator=(const Gateway&) = delete;

    /// The listening port.
    std::uint16_t port() const;
    /// The exit of the open tunnel whose outbound connection uses this local port, that is, the
    /// peer port a destination sees.
    std::optional<Exit> exitForPeerPort(std::uint16_t port) const;

    struct Impl;  ///< internal

private:
    std::unique_ptr<Impl> _impl;
};

/// A certificate and its private key, PEM text.
struct PemPair {
    std::string cert;
    std::string key;
};

/// A new self-signed CA (EC P-256, valid for a year).
PemPair makeCertificateAuthority(const std::string& commonName);
/// A server certificate for 127.0.0.1, localhost and `dnsNames`, signed by the CA. `ca` holds
/// PEM text or paths of PEM files.
PemPair issueServerCertificate(const PemPair& ca, const std::vector<std::string>& dnsNames = {});

struct IpInfoOptions {
    /// Whose tunnels are reported; requests that did not come through it get their own
    /// address.
    const Gateway* gateway = nullptr;
    /// The CA that signs the endpoint's certificate (PEM text or paths of PEM files).
    PemPair ca;
    /// Listening port; 0 lets the system choose.
    std::uint16_t port = 0;
    /// The name in `url()` and in the certificate, resolved by the gateway to 127.0.0.1.
    std::string hostName = "ipinfo.sim.test";
};

/// HTTPS on 127.0.0.1: GET "/json" answers {"ip": …, "country": …}; "country" is left out
/// when unknown.
class IpInfoServer {
public:
    /// Listens and starts serving; throws std::runtime_error on a bad CA or when it cannot listen.
    explicit IpInfoServer(IpInfoOptions options);
    ~IpInfoServer();
    IpInfoServer(const IpInfoServer&) = delete;
    IpInfoServer& operator=(const IpInfoServer&) = delete;

    std::uint16_t port() const;
    /// "https://HOSTNAME:PORT", for requests through the gateway.
    std::string url() const;

private:
    struct Impl;
    std::unique_ptr<Impl> _impl;
};

}  // namespace vantrel::sim
