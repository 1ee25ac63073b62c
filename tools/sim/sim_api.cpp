#include "sim_api.h"

#include <httplib.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <chrono>
#include <condition_variable>
#include <ctime>
#include <map>
#include <mutex>
#include <regex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace vantrel::sim {

using json = nlohmann::ordered_json;

namespace {

// One injected failure; faults are matched against request paths in the order they were added.
struct Fault {
    std::string path;  // prefix of the request path; empty matches every API path
    // Selects the behaviour in applyFault: "stall", "status", "non_json", "bad_utf8", "envelope"
    // or "body"; any other kind is used up without changing the answer.
    std::string kind;
    // status is the HTTP status and code is the envelope's code field; both default to 500.
    int status = 500;
    int code = 500;
    std::string error = "Simulated failure";
    // Milliseconds a "stall" fault holds the request.
    int stallMs = 0;
    // Raw answer of a "body" fault: a string is sent as is, anything else as serialized JSON.
    json body;
    std::string location;  // sent as the Location header of a "status" answer
    int times = -1;        // -1: until cleared
};

// Formats at whole-second precision, e.g. 2030-01-01T00:00:00Z; the fixed width makes string order
// match time order, which authorize relies on.
std::string isoUtc(std::chrono::system_clock::time_point t) {
    const std::time_t secs = std::chrono::system_clock::to_time_t(t);
    std::tm tm{};
    gmtime_r(&secs, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return buf;
}

// Successful answers always carry error null and code 200 next to the data.
json envelope(const json& data) { return json{{"error", nullptr}, {"data", data}, {"code", 200}}; }

json envelopeError(const std::string& error, int code) {
    return json{{"error", error}, {"data", nullptr}, {"code", code}};
}

void sendJson(httplib::Response& res, int status, const json& body) {
    res.status = status;
    res.set_content(body.dump(), "application/json");
}

std::string bearerKey(const httplib::Request& req) {
    const auto auth = req.get_header_value("Authorization");
    // The "Bearer " prefix is case-sensitive, e.g. "Bearer abc" yields "abc". Without it the
    // X-Api-Key header is used, and an empty result matches no account.
    if (auth.rfind("Bearer ", 0) == 0) return auth.substr(7);
    return req.get_header_value("X-Api-Key");
}

}  // namespace

// Accepts "@now" alone or with a signed count and unit: "@now" gives 0, "@now-2h" gives -7200 and
// "@now+30d" gives 2,592,000. Text with no unit, such as "@now+5", or any other text gives
// nullopt.
std::optional<std::int64_t> ApiServer::relativeSeconds(const std::string& text) {
    static const std::regex pattern(R"(^@now(?:([+-])(\d+)([smhd]))?$)");
    std::smatch m;
    if (!std::regex_match(text, m, pattern)) return std::nullopt;
    if (!m[1].matched) return 0;
    std::int64_t n = std::stoll(m[2].str());
    switch (m[3].str()[0]) {
        case 'm': n *= 60; break;
        case 'h': n *= 3600; break;
        case 'd': n *= 86400; break;
        default: break;
    }
    return m[1].str() == "-" ? -n : n;
}

// Shared by the HTTP threads, the gateway callbacks and the destructor; mutex guards stopping,
// fixture, faults and requests.
struct ApiServer::Impl {
    ApiOptions options;
    std::unique_ptr<httplib::SSLServer> server;
    std::thread thread;
    int port = 0;

    mutable std::mutex mutex;
    std::condition_variable stopCv;
    bool stopping = false;
    json fixture;
    std::vector<Fault> faults;
    // Counts requests per exact path, including those a fault answers.
    std::map<std::string, int> requests;

    // Placeholders resolved on the way out, so relative dates stay relative to "now".
    json resolve(const json& value) const {
        // A string is replaced only when it is exactly "@gateway_host" or a relative date, e.g.
        // "@now+1d" becomes the time one day after the request; other strings and scalars pass
        // through unchanged.
        if (value.is_string()) {
            const auto& text = value.get_ref<const std::string&>();
            if (text == "@gateway_host") return options.gatewayHost;
            if (auto secs = relativeSeconds(text))
                return isoUtc(std::chrono::system_clock::now() + std::chrono::seconds(*secs));
            return value;
        }
        // Arrays and objects are rebuilt recursively into a new value, so the stored fixture keeps
        // its placeholders.
        if (value.is_array()) {
            json out = json::array();
            for (const auto& v : value) out.push_back(resolve(v));
            return out;
        }
        if (value.is_object()) {
            json out = json::object();
            for (auto it = value.begin(); it != value.end(); ++it) out[it.key()] = resolve(it.value());
            return out;
        }
        return value;
    }

    // Plans without a host or port get the gateway's, so fixtures can leave them out; an explicit
    // value, even null, is kept.
    json proxyConfig(const json& account) const {
        json config = resolve(account.value("proxy_config", json::object()));
        if (config.is_object() && config.contains("plans") && config["plans"].is_array()) {
            for (auto& plan : config["plans"]) {
                if (!plan.is_object()) continue;
                if (!plan.contains("host")) plan["host"] = options.gatewayHost;
                if (!plan.contains("port")) plan["port"] = options.gatewayPort;
            }
        }
        return config;
    }

    const json* accountFor(const std::string& key) const {
        if (key.empty()) return nullptr;
        // Returns the first account whose key equals the given one; an empty key never matches,
        // not even an account with an empty key.
        for (const auto& account : fixture["accounts"])
            if (account.is_object() && account.value("key", "") == key) return &account;
        return nullptr;
    }

    // Finds a membership's usage entry by its id in usage.memberships; the pointer points into the
    // fixture, so writes through it change later answers.
    json* usageEntry(json& account, const std::string& id) {
        auto& usage = account["usage"];
        if (!usage.is_object() || !usage.contains("memberships") || !usage["memberships"].is_array()) return nullptr;
        for (auto& entry : usage["memberships"])
            if (entry.is_object() && entry.value("id", "") == id) return &entry;
        return nullptr;
    }

    // Takes the first matching fault, counting down its uses. Caller holds the mutex.
    std::optional<Fault> takeFault(const std::string& path) {
        for (auto it = faults.begin(); it != faults.end(); ++it) {
            // A fault path is a prefix match, so "/api/v1/user" covers every user route; an empty
            // path matches all of them.
            if (!it->path.empty() && path.rfind(it->path, 0) != 0) continue;
            // The fault is copied before a possible erase invalidates the iterator. A times of 2
            // matches two requests and is erased on the second; 0 or a negative value never counts
            // down and stays until cleared.
            Fault f = *it;
            if (it->times > 0 && --it->times == 0) faults.erase(it);
            return f;
        }
        return std::nullopt;
    }

    bool stall(int ms) {
        std::unique_lock lock(mutex);
        // Returns true when the full delay passed, false when shutdown woke the wait early.
        return !stopCv.wait_for(lock, std::chrono::milliseconds(ms), [&] { return stopping; });
    }

    // Applies a fault; true when it produced the whole answer.
    bool applyFault(const std::string& path, httplib::Response& res) {
        std::optional<Fault> fault;
        {
            // The mutex is released before any stall, so other requests and the destructor can
            // take it meanwhile.
            std::lock_guard lock(mutex);
            fault = takeFault(path);
        }
        if (!fault) return false;
        const Fault& f = *fault;
        if (f.kind == "stall") {
            // A completed stall returns false, so the request is then served normally, only later;
            // a shutdown during the stall answers 503 with no body.
            if (!stall(f.stallMs)) {
                res.status = 503;
                return true;
            }
            return false;
        }
        if (f.kind == "status") {
            // The error status doubles as the envelope code, and a non-empty location is added as
            // a Location header.
            sendJson(res, f.status, envelopeError(f.error, f.status));
            if (!f.location.empty()) res.set_header("Location", f.location);
        } else if (f.kind == "non_json") {
            res.status = 200;
            res.set_content("<html><body>Maintenance</body></html>", "text/html");
        } else if (f.kind == "bad_utf8") {
            res.status = 200;
            // JSON-shaped text that contains bytes which are not valid UTF-8.
            res.set_content(std::string("{\"error\":null,\"code\":200,\"data\":{\"user_id\":\"u\xff\xfe\","
                                        "\"email\":\"bad@example.test\"}}"),
                            "application/json");
        } else if (f.kind == "envelope") {
            // HTTP 200 carrying an error envelope with its own code.
            sendJson(res, 200, envelopeError(f.error, f.code));
        } else if (f.kind == "body") {
            // The default status 500 is sent as 200, so a "body" fault answers 200 unless another
            // status is given.
            res.status = f.status == 500 ? 200 : f.status;
            res.set_content(f.body.is_string() ? f.body.get<std::string>() : f.body.dump(), "application/json");
        } else {
            return false;
        }
        return true;
    }

    void count(const std::string& path) {
        std::lock_guard lock(mutex);
        ++requests[path];
    }

    // Shared path for the four user routes: count the request, apply any fault, then look up the
    // key and build the section chosen by payload, with the mutex held from the lookup on.
    void userEndpoint(const httplib::Request& req, httplib::Response& res, json (Impl::*payload)(const json&) const) {
        count(req.path);
        if (applyFault(req.path, res)) return;
        std::lock_guard lock(mutex);
        const json* account = accountFor(bearerKey(req));
        if (!account) {
            sendJson(res, 401, envelopeError("Invalid API key", 401));
            return;
        }
        sendJson(res, 200, envelope((this->*payload)(*account)));
    }

    // Each section defaults to an empty object when the account lacks it.
    json me(const json& account) const { return resolve(account.value("me", json::object())); }
    json memberships(const json& account) const { return resolve(account.value("memberships", json::object())); }
    json usage(const json& account) const { return resolve(account.value("usage", json::object())); }
    // The proxy config also gets the gateway's host and port as defaults.
    json config(const json& account) const { return proxyConfig(account); }

    void carriers(const httplib::Request& req, httplib::Response& res) {
        count(req.path);
        if (applyFault(req.path, res)) return;
        std::lock_guard lock(mutex);
        // This route takes the key only from X-Api-Key and answers errors as {"message": ...}
        // rather than in an envelope.
        if (!accountFor(req.get_header_value("X-Api-Key"))) {
            sendJson(res, 401, json{{"message", "Invalid API key"}});
            return;
        }
        const std::string country = req.get_param_value("country");
        json list = json::array();
        const auto& asns = fixture["asns"];
        // A missing or unknown country yields an empty array; the list comes from the fixture's
        // asns without placeholder resolution.
        if (asns.is_object() && asns.contains(country)) list = asns[country];
        sendJson(res, 200, list);
    }

    void routes() {
        auto& s = *server;
        s.Get("/api/v1/user/me", [this](const auto& req, auto& res) { userEndpoint(req, res, &Impl::me); });
        s.Get("/api/v1/user/memberships",
              [this](const auto& req, auto& res) { userEndpoint(req, res, &Impl::memberships); });
        s.Get("/api/v1/user/usage", [this](const auto& req, auto& res) { userEndpoint(req, res, &Impl::usage); });
        s.Get("/api/v1/user/proxy-config",
              [this](const auto& req, auto& res) { userEndpoint(req, res, &Impl::config); });
        s.Get("/api/v1/residential/geo/asns", [this](const auto& req, auto& res) { carriers(req, res); });

        // Adds a fault; fields left out take the Fault defaults, so an empty object makes a
        // permanent 500 on every API path.
        s.Post("/_sim/fault", [this](const httplib::Request& req, httplib::Response& res) {
            const json request = json::parse(req.body, nullptr, false);
            if (!request.is_object()) return sendJson(res, 400, json{{"message", "fault must be an object"}});
            Fault f;
            f.path = request.value("path", "");
            f.kind = request.value("kind", "status");
            f.status = request.value("status", 500);
            f.code = request.value("code", 500);
            f.error = request.value("error", f.error);
            f.stallMs = request.value("stall_ms", 0);
            f.body = request.value("body", json());
            f.location = request.value("location", "");
            f.times = request.value("times", -1);
            std::lock_guard lock(mutex);
            faults.push_back(std::move(f));
            sendJson(res, 200, json{{"ok", true}});
        });
        // Removes all faults at once; no single fault can be removed.
        s.Delete("/_sim/fault", [this](const httplib::Request&, httplib::Response& res) {
            std::lock_guard lock(mutex);
            faults.clear();
            sendJson(res, 200, json{{"ok", true}});
        });
        s.Get("/_sim/stats", [this](const httplib::Request&, httplib::Response& res) {
            std::lock_guard lock(mutex);
            // tls_handshakes counts the handshakes OpenSSL completed on this server's context,
            // which shows whether clients reuse connections.
            sendJson(res, 200,
                     json{{"requests", requests}, {"tls_handshakes", SSL_CTX_sess_accept_good(server->ssl_context())}});
        });
        s.Delete("/_sim/stats", [this](const httplib::Request&, httplib::Response& res) {
            std::lock_guard lock(mutex);
            requests.clear();
            sendJson(res, 200, json{{"ok", true}});
        });
        // Sets used and remaining bytes on every membership whose id equals hash, in all accounts;
        // out_of_traffic defaults to true. With a quota of 1000 it gives used 1000 and remaining
        // 0, or used 0 and remaining 1000 when out_of_traffic is false.
        s.Post("/_sim/plan", [this](const httplib::Request& req, httplib::Response& res) {
            const json request = json::parse(req.body, nullptr, false);
            if (!request.is_object() || !request.contains("hash"))
                return sendJson(res, 400, json{{"message", "hash required"}});
            const std::string hash = request.value("hash", "");
            const bool out = request.value("out_of_traffic", true);
            std::lock_guard lock(mutex);
            bool found = false;
            for (auto& account : fixture["accounts"]) {
                json* entry = usageEntry(account, hash);
                if (!entry) continue;
                found = true;
                const std::int64_t quota = (*entry).value("quota_bytes", std::int64_t{0});
                (*entry)["used_bytes"] = out ? quota : 0;
                (*entry)["remaining_bytes"] = out ? 0 : quota;
            }
            // Answers 404 when no account has that membership.
            sendJson(res, found ? 200 : 404, json{{"ok", found}});
        });
        s.Put("/_sim/fixture", [this](const httplib::Request& req, httplib::Response& res) {
            // The new fixture is parsed and checked before the lock is taken, then swapped in
            // whole; faults and counters are kept.
            json next = json::parse(req.body, nullptr, false);
            if (!validFixture(next)) return sendJson(res, 400, json{{"message", "bad fixture"}});
            std::lock_guard lock(mutex);
            fixture = std::move(next);
            sendJson(res, 200, json{{"ok", true}});
        });
    }

    // Only the top-level shape is checked; the accounts' contents are not.
    static bool validFixture(const json& f) {
        return f.is_object() && f.contains("accounts") && f["accounts"].is_array();
    }

    // Finds the plan (and its account) that a gateway login names. Caller holds the mutex.
    struct PlanRef {
        // account is set whenever plan is; proxy is set only for an ISP plan matched through one
        // of its proxies.
        json* account = nullptr;
        const json* plan = nullptr;
        const json* proxy = nullptr;
    };
    // ISP plans match by a proxy's username, other plans by their own; the first match in fixture
    // order wins. The pointers point into fixture and hold only until it is replaced.
    PlanRef findPlan(const std::string& base) {
        for (auto& account : fixture["accounts"]) {
            const auto& config = account["proxy_config"];
            if (!config.is_object() || !config.contains("plans") || !config["plans"].is_array()) continue;
            for (const auto& plan : config["plans"]) {
                if (!plan.is_object()) continue;
                if (plan.value("type", "") == "isp" && plan.contains("proxies") && plan["proxies"].is_array()) {
                    for (const auto& proxy : plan["proxies"])
                        if (proxy.is_object() && proxy.value("username", "") == base) return {&account, &plan, &proxy};
                } else if (plan.value("username", "") == base) {
                    return {&account, &plan, nullptr};
                }
            }
        }
        return {};
    }
};

// The fixture is copied before options is moved, since it is read from options.
ApiServer::ApiServer(ApiOptions options) : _impl(std::make_unique<Impl>()) {
    if (!Impl::validFixture(options.fixture))
        throw std::runtime_error("fixture must be an object with an \"accounts\" array");
    _impl->fixture = options.fixture;
    _impl->options = std::move(options);

    BIO* certBio = BIO_new_mem_buf(_impl->options.certPem.data(), static_cast<int>(_impl->options.certPem.size()));
    X509* cert = PEM_read_bio_X509(certBio, nullptr, nullptr, nullptr);
    BIO_free(certBio);
    BIO* keyBio = BIO_new_mem_buf(_impl->options.keyPem.data(), static_cast<int>(_impl->options.keyPem.size()));
    EVP_PKEY* key = PEM_read_bio_PrivateKey(keyBio, nullptr, nullptr, nullptr);
    BIO_free(keyBio);
    if (!cert || !key) {
        X509_free(cert);
        EVP_PKEY_free(key);
        throw std::runtime_error("unreadable server certificate or key");
    }
    // The server takes its own references, so the local certificate and key are freed right after.
    _impl->server = std::make_unique<httplib::SSLServer>(cert, key);
    X509_free(cert);
    EVP_PKEY_free(key);
    if (!_impl->server->is_valid()) throw std::runtime_error("TLS server setup failed");

    // Without it every answer on a fresh connection waited about 40 ms for the client's delayed
    // acknowledgement of what the server had just sent (Nagle's algorithm), a latency that
    // belongs to no service and hid the program's own.
    _impl->server->set_tcp_nodelay(true);
    _impl->routes();
    // A fixed port that cannot be bound becomes -1; port 0 lets the system pick one.
    _impl->port = _impl->options.port
                      ? (_impl->server->bind_to_port("127.0.0.1", _impl->options.port) ? _impl->options.port : -1)
                      : _impl->server->bind_to_any_port("127.0.0.1");
    if (_impl->port <= 0) throw std::runtime_error("cannot listen on 127.0.0.1");
    _impl->thread = std::thread([impl = _impl.get()] { impl->server->listen_after_bind(); });
    // Serve only once the listener runs, so a printed address always answers.
    for (int i = 0; i < 500 && !_impl->server->is_running(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

ApiServer::~ApiServer() {
    {
        std::lock_guard lock(_impl->mutex);
        // stopping is set under the mutex so a stall waiting on stopCv cannot miss it; the stalled
        // request then answers 503, and the server can stop.
        _impl->stopping = true;
    }
    _impl->stopCv.notify_all();
    _impl->server->stop();
    if (_impl->thread.joinable()) _impl->thread.join();
}

std::uint16_t ApiServer::port() const { return static_cast<std::uint16_t>(_impl->port); }

std::string ApiServer::url() const { return "https://127.0.0.1:" + std::to_string(_impl->port); }

std::string ApiServer::firstKey() const {
    // Empty when there are no accounts, when the first is not an object, or when it has no key.
    std::lock_guard lock(_impl->mutex);
    const auto& accounts = _impl->fixture["accounts"];
    if (accounts.empty() || !accounts[0].is_object()) return {};
    return accounts[0].value("key", "");
}

LoginDecision ApiServer::authorize(const std::string& base, const std::string& password) const {
    std::lock_guard lock(_impl->mutex);
    auto ref = _impl->findPlan(base);
    // An unknown login or a wrong password gives an empty decision.
    if (!ref.plan || ref.plan->value("password", "") != password) return {};

    // Unknown or expired memberships are refused like the real gateway does.
    const std::string hash = ref.plan->value("hash", "");
    // Memberships are resolved first, so relative expiry dates such as "@now+1d" count from now.
    const json memberships = _impl->resolve((*ref.account).value("memberships", json::object()));
    if (!memberships.is_object() || !memberships.contains(hash)) return {};
    const auto& m = memberships[hash];
    const std::string expires = m.is_object() ? m.value("expires_at", "") : "";
    // Expiry is compared as text against the current time in the same format, e.g.
    // "2030-01-01T00:00:00Z" against a current time in an earlier year is still valid; a missing
    // or empty expiry is refused.
    if (expires.empty() || expires <= isoUtc(std::chrono::system_clock::now())) return {};

    LoginDecision decision;
    // An ISP proxy login is allowed without a traffic check and fixes the exit to the proxy's ip,
    // when that is a string, and to its country in lower case.
    if (ref.proxy) {
        decision.allowed = true;
        if (ref.proxy->contains("ip") && (*ref.proxy)["ip"].is_string()) decision.exitIp = (*ref.proxy)["ip"];
        decision.exitCountry = ref.proxy->value("country", "");
        for (auto& c : decision.exitCountry) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return decision;
    }
    // Other plans are refused once remaining bytes reach zero or below; a plan with no usage entry
    // or no numeric remaining bytes is allowed.
    if (const json* usage = _impl->usageEntry(*ref.account, hash)) {
        if (usage->contains("remaining_bytes") && (*usage)["remaining_bytes"].is_number() &&
            (*usage)["remaining_bytes"].get<double>() <= 0)
            return {};
    }
    decision.allowed = true;
    return decision;
}

void ApiServer::countTraffic(const std::string& base, std::uint64_t bytes) {
    std::lock_guard lock(_impl->mutex);
    auto ref = _impl->findPlan(base);
    // ISP proxy logins and unknown logins are not counted.
    if (!ref.plan || ref.proxy) return;
    json* usage = _impl->usageEntry(*ref.account, ref.plan->value("hash", ""));
    if (!usage) return;
    // Used bytes grow and remaining bytes shrink by the same amount, and remaining may go
    // negative, e.g. 100 less 150 gives -50, which authorize then refuses.
    const auto n = static_cast<std::int64_t>(bytes);
    if (usage->contains("used_bytes") && (*usage)["used_bytes"].is_number())
        (*usage)["used_bytes"] = (*usage)["used_bytes"].get<std::int64_t>() + n;
    if (usage->contains("remaining_bytes") && (*usage)["remaining_bytes"].is_number())
        (*usage)["remaining_bytes"] = (*usage)["remaining_bytes"].get<std::int64_t>() - n;
}

}  // namespace vantrel::sim
