#pragma once
// The simulated service's HTTPS API: the four user endpoints with the error/data/code envelope
// and the carrier list, answered from a fixture of accounts, with faults on demand.
//
// Fixture: {"accounts": [ACCOUNT...], "asns": {"de": [{"asn": 3320, "name": "..."}], ...}}
// ACCOUNT: {"key": API key, "me": payload, "memberships": payload, "usage": payload,
//           "proxy_config": payload}; payloads are what the endpoints answer as `data`.
// While answering, text values "@now+71h" / "@now-2d" (units s, m, h, d) become UTC date-times,
// "@gateway_host" becomes the gateway host, and plans without `host`/`port` get the gateway's.
//
// Control endpoints on the same port (tests only; the server listens on 127.0.0.1):
//   POST   /_sim/fault    {"path": prefix or "", "kind": "status"|"non_json"|"bad_utf8"|
//                          "envelope"|"stall"|"body", "status": 500, "code": 401,
//                          "error": text, "stall_ms": 3000, "body": JSON, "times": n,
//                          "location": Location header of a "status" answer}
//   DELETE /_sim/fault    clears every fault
//   GET    /_sim/stats    {"requests": {path: count}, "tls_handshakes": TLS handshakes completed
//                          since the start}; DELETE resets the request counts
//   POST   /_sim/plan     {"hash": id, "out_of_traffic": true|false}
//   PUT    /_sim/fixture  replaces the fixture
#include <nlohmann/json.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace vantrel::sim {

struct ApiOptions {
    nlohmann::ordered_json fixture = nlohmann::ordered_json::object();
    std::string certPem;  ///< server certificate for 127.0.0.1
    std::string keyPem;   ///< its private key
    std::string gatewayHost = "127.0.0.1";
    std::uint16_t gatewayPort = 0;
    std::uint16_t port = 0;  ///< 0 lets the system choose
};

/// The service's decision on a gateway login.
struct LoginDecision {
    bool allowed = false;
    std::optional<std::string> exitIp;  ///< the dedicated address of an ISP login
    std::string exitCountry;
};

class ApiServer {
public:
    /// Listens on 127.0.0.1 and serves on threads of its own. Throws std::runtime_error on a
    /// fixture that is not an object with an `accounts` array, bad PEM, or when it cannot listen.
    explicit ApiServer(ApiOptions options);
    ~ApiServer();
    ApiServer(const ApiServer&) = delete;
    ApiServer& operator=(const ApiServer&) = delete;

    std::uint16_t port() const;
    /// "https://127.0.0.1:PORT".
    std::string url() const;
    /// The key of the fixture's first account; empty without accounts.
    std::string firstKey() const;

    /// A gateway login: `base` is the residential plan's user name or an ISP address's own;
    /// allowed while the membership is unexpired and, for residential plans, has traffic left.
    LoginDecision authorize(const std::string& base, const std::string& password) const;
    /// Charges relayed bytes to the plan that `base` belongs to.
    void countTraffic(const std::string& base, std::uint64_t bytes);

    /// Parses "@now+71h"-style offsets; none for any other text.
    static std::optional<std::int64_t> relativeSeconds(const std::string& text);

private:
    struct Impl;
    std::unique_ptr<Impl> _impl;
};

}  // namespace vantrel::sim
