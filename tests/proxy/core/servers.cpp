/*
 * Implements the loopback test peers on plain blocking sockets. TcpServer accepts on its own
 * thread and gives every connection a handler thread, and Origin, Echo and TestGateway are
 * handlers built on top of it. Requests are parsed only as far as the tests need, through
 * readHeadBlocking and the small parsers here. Tunnels are carried by relay, with one thread per
 * direction. The client helpers connectTo, readAll, base64Of and curl let a test talk to the
 * proxy.
 */
#include "servers.h"

#include <grp.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

namespace vantrel::test {

namespace {

// Retries only on EINTR. It returns 0 when the peer has closed and a negative value on any other
// error, including a receive time-out.
ssize_t recvSome(tcp::socket& s, char* buf, std::size_t size) {
    while (true) {
        ssize_t n = ::recv(s.native_handle(), buf, size, 0);
        if (n < 0 && errno == EINTR) continue;
        return n;
    }
}

// The search starts at the first CRLF, so the request line is never taken as a header, and names
// compare case-insensitively. For a second line of Proxy-Authorization: Basic x, asking for
// proxy-authorization gives Basic x. An absent header gives an empty string.
std::string headerValue(const std::string& head, const std::string& lowerName) {
    std::size_t from = 0;
    while ((from = head.find("\r\n", from)) != std::string::npos) {
        from += 2;
        auto end = head.find("\r\n", from);
        std::string line = head.substr(from, end == std::string::npos ? std::string::npos : end - from);
        auto colon = line.find(':');
        if (colon != std::string::npos) {
            std::string name = line.substr(0, colon);
            for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            if (name == lowerName) {
                auto v = line.substr(colon + 1);
                while (!v.empty() && v.front() == ' ') v.erase(0, 1);
                return v;
            }
        }
    }
    return {};
}

// host:port of a CONNECT target or of an absolute URI's authority.
std::pair<std::string, int> hostPortOf(std::string authority, int defaultPort) {
    if (auto slash = authority.find("://"); slash != std::string::npos) authority.erase(0, slash + 3);
    authority = authority.substr(0, authority.find_first_of("/?#"));
    std::string host = authority;
    int port = defaultPort;
    // A bracketed IPv6 literal keeps its inner colons: [::1]:443 gives host ::1, and close + 2
    // skips the ] and : before the port.
    if (!authority.empty() && authority.front() == '[') {
        auto close = authority.find(']');
        host = authority.substr(1, close - 1);
        if (close + 1 < authority.size()) port = std::stoi(authority.substr(close + 2));
    } else if (auto colon = authority.rfind(':'); colon != std::string::npos) {
        host = authority.substr(0, colon);
        port = std::stoi(authority.substr(colon + 1));
    }
    return {host, port};
}

}  // namespace

TcpServer::TcpServer(const std::string& address, Handler handler) : _acceptor(_io), _handler(std::move(handler)) {
    // Port 0 lets the kernel choose a free port, which is read back into _port before the accept
    // thread starts.
    tcp::endpoint where(asio::ip::make_address(address), 0);
    _acceptor.open(where.protocol());
    _acceptor.bind(where);
    _acceptor.listen(256);
    _port = _acceptor.local_endpoint().port();
    _acceptThread = std::thread([this] {
        while (!_stopping) {
            asio::error_code ec;
            // Each socket lives on the heap so its handler thread can own it after this loop moves
            // on; that thread deletes it.
            auto* socket = new tcp::socket(_io);
            _acceptor.accept(*socket, ec);
            if (ec) {
                delete socket;
                if (_stopping) return;
                continue;
            }
            std::lock_guard lock(_mutex);
            // Checked again under the lock, because the destructor's own wake-up connection is
            // accepted after _stopping is set and must be dropped rather than handed to a handler.
            if (_stopping) {
                delete socket;
                return;
            }
            // A std::list iterator stays valid while other entries come and go, so each handler
            // thread can later erase exactly its own entry.
            auto it = _open.insert(_open.end(), socket);
            _threads.emplace_back([this, socket, it] {
                try {
                    _handler(*socket);
                } catch (...) {}
                std::lock_guard lock(_mutex);
                _open.erase(it);
                delete socket;
            });
        }
    });
}

// Order matters here. The accept thread is stopped and joined first so no more handler threads are
// added. Open sockets are then shut down to wake handlers blocked in recv, and only after that are
// the handlers joined.
TcpServer::~TcpServer() {
    _stopping = true;
    ::shutdown(_acceptor.native_handle(), SHUT_RDWR);
    {
        // Wake the acceptor with a connection of our own, then unblock every handler.
        asio::error_code ec;
        // Connecting to ourselves makes a blocking accept return even where shutting down the
        // listening socket does not wake it.
        tcp::socket poke(_io);
        poke.connect(_acceptor.local_endpoint(), ec);
    }
    _acceptThread.join();
    {
        std::lock_guard lock(_mutex);
        for (auto* s : _open) ::shutdown(s->native_handle(), SHUT_RDWR);
    }
    std::vector<std::thread> threads;
    {
        std::lock_guard lock(_mutex);
        // The threads are swapped out and joined without holding the mutex, because each finishing
        // handler locks it to remove itself; joining under the lock would deadlock.
        threads.swap(_threads);
    }
    for (auto& t : threads) t.join();
}

std::optional<std::string> readHeadBlocking(tcp::socket& s, std::string& extra) {
    std::string buf;
    char chunk[4096];
    while (true) {
        if (auto at = buf.find("\r\n\r\n"); at != std::string::npos) {
            // Bytes that arrived after the blank line in the same reads, such as a body or the
            // first tunnel data, are returned through extra rather than lost.
            extra = buf.substr(at + 4);
            return buf.substr(0, at);
        }
        ssize_t n = recvSome(s, chunk, sizeof chunk);
        // End of stream or an error before the blank line gives no head.
        if (n <= 0) return std::nullopt;
        buf.append(chunk, static_cast<std::size_t>(n));
    }
}

void writeAll(tcp::socket& s, const std::string& data) {
    std::size_t off = 0;
    while (off < data.size()) {
        // MSG_NOSIGNAL keeps a write to a closed peer from raising SIGPIPE; the call just fails
        // and writing stops.
        ssize_t n = ::send(s.native_handle(), data.data() + off, data.size() - off, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        off += static_cast<std::size_t>(n);
    }
}

void relay(tcp::socket& a, tcp::socket& b) {
    auto copy = [](tcp::socket& from, tcp::socket& to) {
        char buf[65536];
        while (true) {
            ssize_t n = recvSome(from, buf, sizeof buf);
            if (n <= 0) {
                ::shutdown(to.native_handle(), n == 0 ? SHUT_WR : SHUT_RDWR);
                if (n < 0) ::shutdown(from.native_handle(), SHUT_RDWR);
                return;
            }
            writeAll(to, std::string(buf, static_cast<std::size_t>(n)));
        }
    };
    // The reverse direction runs on a second thread. Its by-reference captures stay valid because
    // back is joined before returning.
    std::thread back([&] { copy(b, a); });
    copy(a, b);
    back.join();
}

Origin::Origin(const std::string& address) : _server(address, [this](tcp::socket& s) { serve(s); }) {}

std::vector<std::string> Origin::heads() {
    std::lock_guard lock(_mutex);
    return _heads;
}

void Origin::serve(tcp::socket& s) {
    std::string extra;
    auto head = readHeadBlocking(s, extra);
    if (!head) return;
    {
        std::lock_guard lock(_mutex);
        _heads.push_back(*head);
    }
    // The request target is the second word of the request line.
    auto target = head->substr(head->find(' ') + 1);
    target = target.substr(0, target.find(' '));
    if (auto scheme = target.find("://"); scheme != std::string::npos)
        target = target.substr(target.find('/', scheme + 3) == std::string::npos ? target.size()
                                                                                 : target.find('/', scheme + 3));
    if (target == "/hello") {
        writeAll(s, "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nConnection: close\r\n\r\nhello");
    } else if (target.starts_with("/stream?n=")) {
        // /stream?n= is ten characters long, so the rest of the target is N.
        std::uint64_t n = std::stoull(target.substr(10));
        writeAll(s, "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(n) + "\r\nConnection: close\r\n\r\n");
        std::string block(65536, '\0');
        for (std::uint64_t sent = 0; sent < n;) {
            std::size_t len = static_cast<std::size_t>(std::min<std::uint64_t>(block.size(), n - sent));
            // Bytes are filled by their absolute offset, so a reader can check any position of the
            // body against patternByte.
            for (std::size_t i = 0; i < len; ++i) block[i] = patternByte(sent + i);
            std::size_t off = 0;
            while (off < len) {
                ssize_t w = ::send(s.native_handle(), block.data() + off, len - off, MSG_NOSIGNAL);
                if (w < 0 && errno == EINTR) continue;
                if (w <= 0) return;
                off += static_cast<std::size_t>(w);
            }
            sent += len;
        }
    } else {
        // Any other target echoes the request head and the bytes read after it, letting a test see
        // what the proxy forwarded.
        std::string body = *head + "\r\n\r\n" + extra;
        writeAll(s, "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) +
                        "\r\nConnection: close\r\n\r\n" + body);
    }
    ::shutdown(s.native_handle(), SHUT_WR);
    // After the half-close, input is drained until the peer closes. Closing a TCP socket with
    // unread data makes it reset the connection, which could drop the reply.
    char sink[4096];
    while (recvSome(s, sink, sizeof sink) > 0) {}
}

Echo::Echo(const std::string& address)
    : _server(address, [](tcp::socket& s) {
          // Echoes until end of stream or an error, then half-closes so the client sees the end
          // after every echoed byte.
          char buf[65536];
          while (true) {
              ssize_t n = recvSome(s, buf, sizeof buf);
              if (n <= 0) break;
              writeAll(s, std::string(buf, static_cast<std::size_t>(n)));
          }
          ::shutdown(s.native_handle(), SHUT_WR);
      }) {}

// _server is declared last, so it starts accepting only after _expected, _mutex and _heads exist
// and is destroyed before them; Origin follows the same order.
TestGateway::TestGateway(std::string user, std::string password)
    : _expected("Basic " + base64Of(user + ":" + password)),
      _server("127.0.0.1", [this](tcp::socket& s) { serve(s); }) {}

std::vector<std::string> TestGateway::heads() {
    std::lock_guard lock(_mutex);
    return _heads;
}

void TestGateway::serve(tcp::socket& s) {
    std::string extra;
    auto head = readHeadBlocking(s, extra);
    if (!head) return;
    {
        std::lock_guard lock(_mutex);
        _heads.push_back(*head);
    }
    // When stalling, input is read and discarded until the client closes, and no answer is ever
    // sent.
    if (stall) {
        char sink[4096];
        while (recvSome(s, sink, sizeof sink) > 0) {}
        return;
    }
    if (answer) {
        writeAll(s, *answer);
        ::shutdown(s.native_handle(), SHUT_WR);
        return;
    }
    // The value must match the whole Basic string exactly; anything else, including a missing
    // header, gets a 407.
    if (headerValue(*head, "proxy-authorization") != _expected) {
        writeAll(s,
                 "HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic realm=\"gw\"\r\n"
                 "Content-Length: 0\r\nConnection: close\r\n\r\n");
        ::shutdown(s.native_handle(), SHUT_WR);
        return;
    }
    std::string method = head->substr(0, head->find(' '));
    std::string target = head->substr(method.size() + 1);
    target = target.substr(0, target.find(' '));
    bool isConnect = method == "CONNECT";
    // CONNECT targets default to port 443 and absolute URIs to port 80.
    auto [host, port] = hostPortOf(target, isConnect ? 443 : 80);
    asio::io_context io;
    tcp::socket up(io);
    asio::error_code ec;
    // make_address parses only numeric addresses, so the target host must be an IP literal.
    up.connect(tcp::endpoint(asio::ip::make_address(host), static_cast<unsigned short>(port)), ec);
    if (ec) {
        writeAll(s, "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        return;
    }
    if (isConnect) {
        // For CONNECT, the 200 goes back first, then any tunnel bytes that came with the head are
        // sent upstream before relaying.
        writeAll(s, "HTTP/1.1 200 Connection established\r\n\r\n");
        writeAll(up, extra);
    } else {
        // A plain request is forwarded with its head unchanged, the Proxy-Authorization line
        // included, followed by the bytes read past it.
        writeAll(up, *head + "\r\n\r\n" + extra);
    }
    relay(s, up);
}

tcp::socket connectTo(asio::io_context& io, int port, const std::string& address) {
    tcp::socket s(io);
    // This overload throws on failure, so a test fails at once when nothing listens.
    s.connect(tcp::endpoint(asio::ip::make_address(address), static_cast<unsigned short>(port)));
    return s;
}

std::string readAll(tcp::socket& s, std::size_t limit, int seconds) {
    // SO_RCVTIMEO ends the read after `seconds` of silence, so an empty result means the peer
    // either closed or stayed quiet.
    timeval tv{seconds, 0};
    ::setsockopt(s.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    std::string out;
    char buf[65536];
    while (out.size() < limit) {
        // Each read asks for at most the bytes still allowed, so the result never exceeds limit.
        ssize_t n = recvSome(s, buf, std::min(sizeof buf, limit - out.size()));
        if (n <= 0) break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
}

std::string base64Of(const std::string& text) {
    static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::size_t i = 0;
    // Every 3 input bytes become 4 characters of 6 bits each.
    for (; i + 2 < text.size(); i += 3) {
        unsigned v = (static_cast<unsigned char>(text[i]) << 16) | (static_cast<unsigned char>(text[i + 1]) << 8) |
                     static_cast<unsigned char>(text[i + 2]);
        for (int k = 3; k >= 0; --k) out += alphabet[(v >> (6 * k)) & 63];
    }
    // One or two leftover bytes are padded with '='. For example u1:p1 has 5 bytes: one full
    // group, then two left, giving 8 characters ending in one '='.
    if (i < text.size()) {
        unsigned v = static_cast<unsigned char>(text[i]) << 16;
        if (i + 1 < text.size()) v |= static_cast<unsigned char>(text[i + 1]) << 8;
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        out += i + 1 < text.size() ? alphabet[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

CurlResult curl(std::vector<std::string> args, std::optional<unsigned> asUser) {
    // --max-time 20 bounds every run, so a hung proxy fails the test instead of blocking it.
    args.insert(args.begin(), {"curl", "-sS", "--noproxy", "", "--max-time", "20"});
    // Everything the child needs is prepared before fork: other threads may hold the heap lock.
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int fds[2];
    // A failed pipe returns the default result: exit code -1 and no output.
    if (::pipe(fds) != 0) return {};
    pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(fds[1], 1);
        ::close(fds[0]);
        ::close(fds[1]);
        // Supplementary groups are dropped and the group id is set before the user id, because
        // after giving up root the process could no longer change its groups. Any failure exits
        // with 126.
        if (asUser && (::setgroups(0, nullptr) != 0 || ::setresgid(*asUser, *asUser, *asUser) != 0 ||
                       ::setresuid(*asUser, *asUser, *asUser) != 0))
            ::_exit(126);
        ::execvp("curl", argv.data());
        ::_exit(127);
    }
    ::close(fds[1]);
    // The parent closed its write end above, so read sees end of file once curl exits. Output is
    // read before waitpid so a full pipe cannot stall curl.
    CurlResult result;
    char buf[65536];
    ssize_t n;
    while ((n = ::read(fds[0], buf, sizeof buf)) > 0) result.output.append(buf, static_cast<std::size_t>(n));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A curl killed by a signal reports -1.
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

}  // namespace vantrel::test
