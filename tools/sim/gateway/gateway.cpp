#include "gateway.h"

#include <asio.hpp>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <chrono>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace vantrel::sim {

namespace {

using asio::ip::tcp;
using Clock = std::chrono::steady_clock;

// Limits the head streambuf. A head longer than this with no blank line makes async_read_until
// fail with not_found, which is answered with 400.
constexpr std::size_t maxHead = 64 * 1024;
// Size of each relay direction's buffer and therefore the largest chunk reported to countTraffic.
constexpr std::size_t chunkSize = 64 * 1024;

// Always returns at least one part, and adjacent separators give empty parts. For example, "a--b"
// gives "a", "", "b" and "" gives {""}. When no separator is found, npos minus start still makes
// substr take the rest.
std::vector<std::string> split(const std::string& text, char sep) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (true) {
        auto at = text.find(sep, start);
        parts.push_back(text.substr(start, at - start));
        if (at == std::string::npos) return parts;
        start = at + 1;
    }
}

// The unsigned char cast keeps std::tolower defined for bytes above 127.
std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// Strips only spaces and tabs. A string of nothing else becomes empty.
std::string trim(const std::string& text) {
    auto b = text.find_first_not_of(" \t");
    if (b == std::string::npos) return {};
    auto e = text.find_last_not_of(" \t");
    return text.substr(b, e - b + 1);
}

// Accepts only plain decimal digits, with no sign and no spaces. Capping at 18 digits keeps value
// * 10 inside int64, so it cannot overflow.
std::optional<std::int64_t> parseInt(const std::string& text) {
    if (text.empty() || text.size() > 18) return std::nullopt;
    std::int64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return value;
}

// Decodes the standard alphabet up to the first '=', and everything after that must be '='.
// Leftover bits under a byte are dropped. For example, "YWI=" gives 0x61 then 0x62, i.e. "ab".
std::optional<std::string> base64Decode(const std::string& text) {
    static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::uint32_t acc = 0;
    int bits = 0;
    std::size_t i = 0;
    for (; i < text.size() && text[i] != '='; ++i) {
        auto v = alphabet.find(text[i]);
        if (v == std::string::npos) return std::nullopt;
        acc = (acc << 6) | static_cast<std::uint32_t>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<char>((acc >> bits) & 0xff));
        }
    }
    for (; i < text.size(); ++i)
        if (text[i] != '=') return std::nullopt;
    return out;
}

// 64-bit FNV-1a. It depends only on the text, so the same key maps to the same exit across runs.
std::uint64_t fnv1a(const std::string& text) {
    std::uint64_t h = 1469598103934665603ull;
    for (unsigned char c : text) {
        h ^= c;
        h *= 1099511628211ull;
    }
    return h;
}

// 254 usable hosts in each documentation range.
constexpr std::uint64_t exitPoolSize = 2 * 254;

std::string exitAddress(std::uint64_t index) {
    index %= exitPoolSize;
    const char* net = index < 254 ? "203.0.113." : "198.51.100.";
    return net + std::to_string(index % 254 + 1);
}

// Used when a login names no country; the hash of its place key picks one, so a place keeps its
// country.
const std::array<const char*, 6> defaultCountries{"us", "de", "gb", "fr", "jp", "br"};

// Absent parts stay empty, so "us" alone gives "us||||". The base name, ttl and strict are not
// part of the key, so different users with the same place and sid share one sticky entry.
std::string placeKey(const GatewayLogin& l) {
    return l.country.value_or("") + "|" + l.region.value_or("") + "|" + l.city.value_or("") + "|" +
           (l.asn ? std::to_string(*l.asn) : "") + "|" + l.sid.value_or("");
}

struct Target {
    std::string host;
    std::string port;
};

// host:port with an optional bracketed IPv6 host.
std::optional<Target> splitHostPort(const std::string& authority, const std::string& defaultPort) {
    // "[::1]:8443" gives host ::1 and port 8443, while "[::1]" keeps the default port. Without
    // brackets the last colon splits, so "a.test:8080" gives a.test and 8080. The port text is not
    // checked here.
    if (authority.empty()) return std::nullopt;
    if (authority.front() == '[') {
        auto close = authority.find(']');
        if (close == std::string::npos) return std::nullopt;
        Target t{authority.substr(1, close - 1), defaultPort};
        if (close + 1 < authority.size()) {
            if (authority[close + 1] != ':') return std::nullopt;
            t.port = authority.substr(close + 2);
        }
        return t;
    }
    auto colon = authority.rfind(':');
    if (colon == std::string::npos) return Target{authority, defaultPort};
    return Target{authority.substr(0, colon), authority.substr(colon + 1)};
}

// The body is relayed as it comes, so Transfer-Encoding must travel with it.
bool isHopByHop(const std::string& lowerName) {
    // These are dropped from forwarded plain requests; onConnected then appends its own
    // Connection: close.
    return lowerName == "proxy-authorization" || lowerName == "proxy-connection" || lowerName == "connection" ||
           lowerName == "keep-alive";
}

}  // namespace

// For example, "acme-team-country-US-sid-x1-ttl-60" is read from the end: ttl=60, then sid=x1,
// then country=US. That leaves base "acme-team". The loop keeps at least one part for the base.
GatewayLogin parseGatewayUsername(const std::string& username) {
    static const std::array<const char*, 7> order{"country", "region", "city", "asn", "sid", "ttl", "strict"};
    GatewayLogin login;
    auto parts = split(username, '-');
    // Take (label, value) pairs from the end while each label comes earlier in the grammar.
    std::size_t end = parts.size();
    // Each accepted label lowers this bound to its own position, so the next label must come
    // strictly earlier. A repeated or out-of-order label ends parsing and stays in the base.
    std::size_t limit = order.size();
    while (end >= 3) {
        const std::string& label = parts[end - 2];
        const std::string& value = parts[end - 1];
        auto at = std::find(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(limit), label);
        // An unknown label or an empty value ends parsing; those parts and everything before them
        // stay in the base.
        if (at == order.begin() + static_cast<std::ptrdiff_t>(limit) || value.empty()) break;
        if (label == "asn" || label == "ttl") {
            auto n = parseInt(value);
            if (!n) break;
            (label == "asn" ? login.asn : login.ttlSeconds) = n;
        } else if (label == "strict") {
            // Any value other than "true" ends parsing, leaving the pair in the base.
            if (value != "true") break;
            login.strict = true;
        } else if (label == "country") {
            login.country = value;
        } else if (label == "region") {
            login.region = value;
        } else if (label == "city") {
            login.city = value;
        } else {
            login.sid = value;
        }
        limit = static_cast<std::size_t>(at - order.begin());
        end -= 2;
    }
    // A ttl belongs to a sticky session; without a sid it is not a label.
    if (login.ttlSeconds && !login.sid) {
        // The whole name becomes the base and every parsed field is dropped. For example,
        // "user-ttl-60" has base "user-ttl-60".
        return GatewayLogin{username, {}, {}, {}, {}, {}, {}, false};
    }
    for (std::size_t i = 0; i < end; ++i) login.base += (i ? "-" : "") + parts[i];
    return login;
}

struct Gateway::Impl {
    GatewayOptions options;

    // Read by the IP-information endpoint's threads.
    mutable std::mutex exitsMutex;
    // Keyed by the local port of a session's upstream socket. Entries live from a successful
    // connect until the session is destroyed.
    std::map<std::uint16_t, Exit> exitsByPort;

    // Touched only on the gateway's thread.
    struct Sticky {
        std::uint64_t generation = 0;
        Clock::time_point expires;
    };
    // Keyed by placeKey, so only logins with a sid create entries.
    std::map<std::string, Sticky> sticky;
    // One counter shared by all rotating logins and never reset.
    std::uint64_t rotations = 0;

    // Declared last: destroying the context destroys the sessions, which use the members above.
    asio::io_context io{1};
    tcp::acceptor acceptor{io};
    std::thread thread;

    // With a sid, the exit hashes the key plus a generation. With ttl 60, a first use at t=0 gives
    // generation 0 until t=60. A use at t=30 keeps it, and a use at t=61 moves to generation 1
    // until t=121. Uses within a window do not extend it. Without a ttl, or with 0, the generation
    // never changes, so the exit stays fixed.
    Exit chooseExit(const GatewayLogin& login) {
        std::string key = placeKey(login);
        std::uint64_t index;
        if (login.sid) {
            auto now = Clock::now();
            auto [it, fresh] = sticky.try_emplace(key);
            auto ttl = std::chrono::seconds(login.ttlSeconds.value_or(0));
            if (!fresh && login.ttlSeconds && *login.ttlSeconds > 0 && now >= it->second.expires)
                ++it->second.generation;
            if (fresh || now >= it->second.expires) it->second.expires = now + ttl;
            index = fnv1a(key + "#" + std::to_string(it->second.generation));
        } else {
            // Consecutive rotating requests never share an address.
            index = fnv1a(key) + ++rotations;
        }
        // The country does not depend on the address; a given country is only lower-cased.
        std::string country =
            login.country ? lower(*login.country) : defaultCountries[fnv1a(key) % defaultCountries.size()];
        return {exitAddress(index), country};
    }

    // Locked because exitForPeerPort reads the map from threads other than the gateway's.
    void remember(std::uint16_t port, const Exit& exit) {
        std::lock_guard lock(exitsMutex);
        exitsByPort[port] = exit;
    }
    void forget(std::uint16_t port) {
        std::lock_guard lock(exitsMutex);
        exitsByPort.erase(port);
    }

    void accept();
};

namespace {

// Each pending handler holds a shared_ptr to the session. When the last handler finishes without
// queuing another, the session is destroyed and its port is forgotten.
class Session : public std::enable_shared_from_this<Session> {
public:
    Session(Gateway::Impl& gw, tcp::socket client)
        : _gw(gw), _client(std::move(client)), _upstream(gw.io), _resolver(gw.io), _head(maxHead) {}

    // A port of 0 means no upstream connection was registered.
    ~Session() {
        if (_outboundPort) _gw.forget(_outboundPort);
    }

    void start() {
        auto self = shared_from_this();
        // The read can take bytes past the blank line. They stay in _head and are sent upstream by
        // forwardLeftover. Errors other than an oversized head end the session without a reply.
        asio::async_read_until(_client, _head, "\r\n\r\n", [self](std::error_code ec, std::size_t n) {
            if (ec) {
                if (ec == asio::error::not_found) self->reply("400 Bad Request");
                return;
            }
            self->onHead(n);
        });
    }

private:
    void onHead(std::size_t headLength) {
        std::string head(asio::buffers_begin(_head.data()),
                         asio::buffers_begin(_head.data()) + static_cast<std::ptrdiff_t>(headLength));
        _head.consume(headLength);
        // The length includes the "\r\n\r\n" terminator, which is cut off. Splitting on '\n' and
        // stripping '\r' also accepts bare LF lines inside the head.
        auto lines = split(head.substr(0, head.size() - 4), '\n');
        for (auto& line : lines)
            if (!line.empty() && line.back() == '\r') line.pop_back();
        auto request = split(lines.front(), ' ');
        // Double spaces produce empty parts and so also fail the three-part check.
        if (request.size() != 3) return reply("400 Bad Request");
        _method = request[0];
        std::string target = request[1];
        _version = request[2];

        std::optional<std::string> auth;
        // Lines without a colon are skipped and duplicates are kept in order. The last
        // Proxy-Authorization wins, and it stays in _headers until forwarding filters it.
        for (std::size_t i = 1; i < lines.size(); ++i) {
            auto colon = lines[i].find(':');
            if (colon == std::string::npos) continue;
            std::string name = trim(lines[i].substr(0, colon));
            std::string value = trim(lines[i].substr(colon + 1));
            if (lower(name) == "proxy-authorization") auth = value;
            _headers.emplace_back(std::move(name), std::move(value));
        }

        // The login is checked before any name is resolved, so a rejected client never causes an
        // upstream connection.
        if (!authorize(auth)) return reply("407 Proxy Authentication Required");

        if (lower(_method) == "connect") {
            auto t = splitHostPort(target, "443");
            if (!t) return reply("400 Bad Request");
            _connect = true;
            return open(*t);
        }
        std::string prefix = "http://";
        if (lower(target.substr(0, prefix.size())) != prefix) return reply("400 Bad Request");
        std::string rest = target.substr(prefix.size());
        auto slash = rest.find_first_of("/?#");
        std::string authority = rest.substr(0, slash);
        _path = slash == std::string::npos ? "/" : rest.substr(slash);
        if (_path.front() != '/') _path = "/" + _path;
        auto t = splitHostPort(authority, "80");
        if (!t) return reply("400 Bad Request");
        open(*t);
    }

    bool authorize(const std::optional<std::string>& auth) {
        // The password is everything after the first colon, so a user name cannot contain ':' but
        // a password can. Without an authorize callback every request is refused.
        if (!auth || lower(auth->substr(0, 6)) != "basic ") return false;
        auto decoded = base64Decode(trim(auth->substr(6)));
        if (!decoded) return false;
        auto colon = decoded->find(':');
        if (colon == std::string::npos) return false;
        _login = parseGatewayUsername(decoded->substr(0, colon));
        if (!_gw.options.authorize) return false;
        Admission admission = _gw.options.authorize(_login, decoded->substr(colon + 1));
        if (!admission.allowed) return false;
        // A fixed exit bypasses chooseExit, leaving sticky state and the rotation counter
        // untouched.
        _exit = admission.fixedExit ? *admission.fixedExit : _gw.chooseExit(_login);
        return true;
    }

    void open(const Target& target) {
        auto self = shared_from_this();
        std::string host = lower(target.host);
        // Names under .test go to loopback; all other hosts go through normal resolution.
        if (host == "test" || host.ends_with(".test")) host = "127.0.0.1";
        _resolver.async_resolve(host, target.port, [self](std::error_code ec, tcp::resolver::results_type results) {
            if (ec) return self->reply("502 Bad Gateway");
            asio::async_connect(self->_upstream, results, [self](std::error_code ec, const tcp::endpoint&) {
                if (ec) return self->reply("502 Bad Gateway");
                self->onConnected();
            });
        });
    }

    void onConnected() {
        std::error_code ec;
        _upstream.set_option(tcp::no_delay(true), ec);
        _client.set_option(tcp::no_delay(true), ec);
        // The local port is the peer port the destination sees. It is registered only after a
        // successful connect, so failed tunnels never appear in the map.
        auto local = _upstream.local_endpoint(ec);
        if (!ec) {
            _outboundPort = local.port();
            _gw.remember(_outboundPort, _exit);
        }

        auto self = shared_from_this();
        if (_connect) {
            // _out is a member because it must outlive the asynchronous write that reads it.
            _out = "HTTP/1.1 200 Connection established\r\n\r\n";
            asio::async_write(_client, asio::buffer(_out), [self](std::error_code ec, std::size_t) {
                if (ec) return self->close();
                self->forwardLeftover();
            });
            return;
        }
        _out = _method + " " + _path + " " + _version + "\r\n";
        for (auto& [name, value] : _headers)
            if (!isHopByHop(lower(name))) _out += name + ": " + value + "\r\n";
        // Asking upstream to close after one response makes its EOF end the relay.
        _out += "Connection: close\r\n\r\n";
        asio::async_write(_upstream, asio::buffer(_out), [self](std::error_code ec, std::size_t) {
            if (ec) return self->close();
            self->forwardLeftover();
        });
    }

    // Bytes that arrived behind the head belong to the destination.
    void forwardLeftover() {
        auto self = shared_from_this();
        // With nothing buffered, relaying starts at once. Otherwise bytes the client sent early go
        // upstream first so that order is kept.
        if (_head.size() == 0) return startPipes();
        asio::async_write(_upstream, _head.data(), [self](std::error_code ec, std::size_t n) {
            if (ec) return self->close();
            self->_head.consume(n);
            self->startPipes();
        });
    }

    // Held by unique_ptr so the buffer's address stays stable while handlers capture it by
    // reference.
    struct Pipe {
        std::array<char, chunkSize> buffer;
        bool done = false;
    };

    void startPipes() {
        _up = std::make_unique<Pipe>();
        _down = std::make_unique<Pipe>();
        pump(_client, _upstream, *_up);
        pump(_upstream, _client, *_down);
    }

    // Each direction has at most one read or write outstanding, so the buffer is reused only after
    // its write completes. On EOF, only the opposite socket's sending side is shut down. Both
    // sockets close once both directions have finished.
    void pump(tcp::socket& from, tcp::socket& to, Pipe& pipe) {
        auto self = shared_from_this();
        from.async_read_some(asio::buffer(pipe.buffer), [self, &from, &to, &pipe](std::error_code ec, std::size_t n) {
            if (ec) {
                // Any other error closes both sockets, which makes the other direction's pending
                // operations fail and end too.
                if (ec != asio::error::eof) return self->close();
                std::error_code ignored;
                to.shutdown(tcp::socket::shutdown_send, ignored);
                pipe.done = true;
                if (self->_up->done && self->_down->done) self->close();
                return;
            }
            // Called once per relayed chunk in each direction, on the gateway thread.
            if (self->_gw.options.countTraffic) self->_gw.options.countTraffic(self->_login.base, n);
            asio::async_write(to, asio::buffer(pipe.buffer.data(), n),
                              [self, &from, &to, &pipe](std::error_code ec, std::size_t) {
                                  if (ec) return self->close();
                                  self->pump(from, to, pipe);
                              });
        });
    }

    // Used for errors before relaying starts. Sending is shut down after the write, whether or not
    // the write succeeded.
    void reply(const std::string& status) {
        _out = "HTTP/1.1 " + status + "\r\n";
        if (status.starts_with("407")) _out += "Proxy-Authenticate: Basic realm=\"gateway\"\r\n";
        _out += "Content-Length: 0\r\nConnection: close\r\n\r\n";
        auto self = shared_from_this();
        asio::async_write(_client, asio::buffer(_out), [self](std::error_code, std::size_t) {
            std::error_code ignored;
            self->_client.shutdown(tcp::socket::shutdown_send, ignored);
            self->drainAndClose();
        });
    }

    // Reads what the client still sends so that closing does not reset the connection
    // before it has read the reply.
    void drainAndClose() {
        auto self = shared_from_this();
        // The loop ends only when the client closes or an error occurs; until then the session
        // stays alive.
        _drain.resize(4096);
        _client.async_read_some(asio::buffer(_drain), [self](std::error_code ec, std::size_t) {
            if (ec) return self->close();
            self->drainAndClose();
        });
    }

    // Closing the sockets does not destroy the session. That happens after the handlers it cancels
    // have run and released their references.
    void close() {
        std::error_code ignored;
        _client.close(ignored);
        _upstream.close(ignored);
        _resolver.cancel();
    }

    Gateway::Impl& _gw;
    tcp::socket _client;
    tcp::socket _upstream;
    tcp::resolver _resolver;
    asio::streambuf _head;
    std::string _method, _version, _path, _out, _drain;
    std::vector<std::pair<std::string, std::string>> _headers;
    GatewayLogin _login;
    Exit _exit;
    bool _connect = false;
    std::uint16_t _outboundPort = 0;
    std::unique_ptr<Pipe> _up, _down;
};

}  // namespace

void Gateway::Impl::accept() {
    acceptor.async_accept([this](std::error_code ec, tcp::socket socket) {
        // Aborted means the acceptor was closed. Other errors drop that connection but keep
        // accepting.
        if (ec == asio::error::operation_aborted) return;
        if (!ec) std::make_shared<Session>(*this, std::move(socket))->start();
        accept();
    });
}

Gateway::Gateway(GatewayOptions options) : _impl(std::make_unique<Impl>()) {
    _impl->options = std::move(options);
    tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), _impl->options.port);
    try {
        _impl->acceptor.open(endpoint.protocol());
        _impl->acceptor.set_option(tcp::acceptor::reuse_address(true));
        _impl->acceptor.bind(endpoint);
        _impl->acceptor.listen(asio::socket_base::max_listen_connections);
    } catch (const std::system_error& e) {
        throw std::runtime_error(std::string("gateway cannot listen: ") + e.what());
    }
    // The accept is queued before the thread starts, so io.run() has work and does not return at
    // once.
    _impl->accept();
    _impl->thread = std::thread([impl = _impl.get()] { impl->io.run(); });
}

Gateway::~Gateway() {
    _impl->io.stop();
    _impl->thread.join();
    // Destroying the io_context destroys the queued handlers and with them every session.
}

// Gives the real port even when 0 was requested.
std::uint16_t Gateway::port() const { return _impl->acceptor.local_endpoint().port(); }

// Returns a copy made under the lock. It is empty when no open session has registered that port.
std::optional<Exit> Gateway::exitForPeerPort(std::uint16_t port) const {
    std::lock_guard lock(_impl->exitsMutex);
    auto it = _impl->exitsByPort.find(port);
    if (it == _impl->exitsByPort.end()) return std::nullopt;
    return it->second;
}

}  // namespace vantrel::sim
