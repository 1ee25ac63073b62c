#include "proxy/local_proxy.h"

#include "proxy/bypass.h"
#include "proxy/file_limit.h"
#include "proxy/socket_owner.h"

#include <asio.hpp>
#include <asio/experimental/as_tuple.hpp>

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <stdexcept>
#include <string_view>
#include <unordered_set>
#include <utility>

namespace vantrel {
namespace {

using tcp = asio::ip::tcp;
using asio::awaitable;
constexpr auto kTuple = asio::experimental::as_tuple(asio::use_awaitable);

constexpr std::size_t kChunk = 65536;      // one read while piping
constexpr std::size_t kHeadLimit = 65536;  // a head with its blank line
constexpr std::size_t kHeadRead = 16384;
constexpr std::size_t kPoolKeep = 32;      // spare chunk buffers kept for reuse
constexpr int kPumpRounds = 16;            // chunks moved in one go before yielding to others
// A direction that has carried this much is bulk: from then on its chunks move through a kernel
// pipe (splice) and never enter user memory. Idle and short-lived tunnels keep no pipe.
constexpr std::uint64_t kSpliceAfter = 1 << 20;
constexpr int kBacklog = 1024;
constexpr std::string_view kEstablished = "HTTP/1.1 200 Connection Established\r\n\r\n";

struct Head {
    std::string head;
    std::string rest;
};

// The endpoint as a tunnel uses it; shared so a change never alters a tunnel mid-way.
struct EndpointState {
    GatewayEndpoint endpoint;
    std::string auth;
};

// One direction of a joined tunnel. A buffer exists only while its bytes wait to be written.
struct Pipe {
    std::unique_ptr<char[]> buf;
    std::size_t len = 0;
    std::size_t off = 0;
    int kernel[2] = {-1, -1};  // splice pipe of a bulk direction
    std::size_t inKernel = 0;  // bytes spliced in and not yet out
    std::uint64_t moved = 0;
    bool spliceFailed = false;
    bool started = false;
    bool stopped = false;    // the tunnel is answering by itself; reads are no longer forwarded
    bool srcClosed = false;  // end of stream seen (and passed on as a shutdown)
};

}  // namespace

struct Tunnel;

// Tunnels waiting for one kind of deadline, oldest first. All deadlines of a list are the same
// time after arming, so appending keeps it sorted and one timer per loop serves every tunnel:
// arming and disarming are list operations, not timer (and timerfd) updates.
struct DeadlineList {
    std::chrono::milliseconds after;
    Tunnel* head = nullptr;
    Tunnel* tail = nullptr;
};

struct LocalProxy::Impl : std::enable_shared_from_this<LocalProxy::Impl> {
    Impl(asio::io_context& io, std::function<void()> onRejected, LocalProxyOptions options)
        : io(io), onRejected(std::move(onRejected)), options(options), acceptRetry(io), deadlineTimer(io),
          headDeadlines{options.headTimeout}, connectDeadlines{options.connectTimeout} {}

    asio::io_context& io;
    std::function<void()> onRejected;
    LocalProxyOptions options;
    std::unique_ptr<tcp::acceptor> acceptor;
    std::uint64_t acceptGeneration = 0;
    asio::steady_timer acceptRetry;
    std::shared_ptr<const EndpointState> endpoint;
    std::unordered_set<std::shared_ptr<Tunnel>> all;
    std::unordered_set<std::shared_ptr<Tunnel>> gateway;
    std::vector<std::unique_ptr<char[]>> pool;
    std::size_t buffered = 0;
    // Loops that share this one's listening socket; each connection goes to the least busy.
    std::vector<std::shared_ptr<Impl>> others;
    bool stopped = false;  // set by stop: connections handed over from elsewhere are dropped
    // Tunnels handed to this loop and not yet destroyed; read by the listening loop to pick
    // the least busy one.
    std::atomic<std::size_t> load{0};
    asio::steady_timer deadlineTimer;
    bool deadlineTimerRunning = false;
    std::chrono::steady_clock::time_point deadlineTimerAt;
    DeadlineList headDeadlines;
    DeadlineList connectDeadlines;
    SocketOwners owners;
    const uid_t user = ::geteuid();

    void watchDeadlines();
    bool fromOwnUser(Tunnel& t);
    void onDeadline();

    std::unique_ptr<char[]> takeBuffer() {
        if (pool.empty()) return std::unique_ptr<char[]>(new char[kChunk]);
        auto b = std::move(pool.back());
        pool.pop_back();
        return b;
    }
    void giveBuffer(std::unique_ptr<char[]> b) {
        if (b && pool.size() < kPoolKeep) pool.push_back(std::move(b));
    }

    void acceptNext();
    void onAccept(tcp::socket socket);
    void destroyAll(std::unordered_set<std::shared_ptr<Tunnel>>& set);

    awaitable<void> handle(std::shared_ptr<Tunnel> t);
    awaitable<void> handleConnect(const std::shared_ptr<Tunnel>& t, const std::string& target, const std::string& rest);
    awaitable<void> handleAbsolute(const std::shared_ptr<Tunnel>& t, const std::string& method, const std::string& target,
                                   const std::string& version, const std::vector<std::string>& kept,
                                   const std::string& rest);
    awaitable<std::optional<Head>> readHead(const std::shared_ptr<Tunnel>& t, tcp::socket& s);
    awaitable<bool> connect(const std::shared_ptr<Tunnel>& t, const std::string& host, long long port);
    awaitable<bool> writeAll(const std::shared_ptr<Tunnel>& t, tcp::socket& s, const std::string& data);
    awaitable<void> reply(const std::shared_ptr<Tunnel>& t, int status, std::string_view text);
    awaitable<void> closeWhenSent(const std::shared_ptr<Tunnel>& t, const std::string& data);
    awaitable<void> join(const std::shared_ptr<Tunnel>& t, const std::string& bytes);

    void startPipe(const std::shared_ptr<Tunnel>& t, bool up);
    void waitRead(const std::shared_ptr<Tunnel>& t, bool up);
    void pump(const std::shared_ptr<Tunnel>& t, bool up);
    bool flush(const std::shared_ptr<Tunnel>& t, bool up);
    void onEof(const std::shared_ptr<Tunnel>& t, bool up);
};

struct Tunnel : std::enable_shared_from_this<Tunnel> {
    Tunnel(std::shared_ptr<LocalProxy::Impl> proxy, tcp::socket socket)
        : proxy(std::move(proxy)), client(std::move(socket)), upstream(client.get_executor()) {}
    ~Tunnel() { disarm(); }

    std::shared_ptr<LocalProxy::Impl> proxy;
    tcp::socket client;
    tcp::socket upstream;  // not open until connected
    std::unique_ptr<tcp::resolver> resolver;
    // Place in one of the loop's deadline lists while an operation has a deadline.
    DeadlineList* deadlines = nullptr;
    Tunnel* prevDeadline = nullptr;
    Tunnel* nextDeadline = nullptr;
    std::chrono::steady_clock::time_point deadline;
    tcp::socket* deadlineSocket = nullptr;
    bool timedOut = false;
    bool closed = false;
    Pipe up;    // client -> upstream
    Pipe down;  // upstream -> client

    Pipe& pipe(bool isUp) { return isUp ? up : down; }
    tcp::socket& source(bool isUp) { return isUp ? client : upstream; }
    tcp::socket& target(bool isUp) { return isUp ? upstream : client; }

    // A deadline for the operation in progress on `s`: when it passes, that socket's waits
    // are cancelled (pipes on the same socket simply wait again).
    void arm(DeadlineList& list, tcp::socket* s) {
        disarm();
        timedOut = false;
        deadline = std::chrono::steady_clock::now() + list.after;
        deadlineSocket = s;
        deadlines = &list;
        prevDeadline = list.tail;
        (list.tail ? list.tail->nextDeadline : list.head) = this;
        list.tail = this;
        proxy->watchDeadlines();
    }
    void disarm() {
        if (!deadlines) return;
        (prevDeadline ? prevDeadline->nextDeadline : deadlines->head) = nextDeadline;
        (nextDeadline ? nextDeadline->prevDeadline : deadlines->tail) = prevDeadline;
        prevDeadline = nextDeadline = nullptr;
        deadlines = nullptr;
    }
    void expire() {
        disarm();
        timedOut = true;
        asio::error_code ignored;
        deadlineSocket->cancel(ignored);
        if (resolver) resolver->cancel();
    }

    void stopPipes() {
        up.stopped = true;
        down.stopped = true;
    }

    bool finished(const Pipe& p) const { return p.started && p.srcClosed && !p.buf && p.inKernel == 0; }

    void destroy() {
        if (closed) return;
        closed = true;
        auto self = shared_from_this();
        disarm();
        if (resolver) resolver->cancel();
        asio::error_code ignored;
        client.close(ignored);
        upstream.close(ignored);
        for (Pipe* p : {&up, &down}) {
            proxy->buffered -= p->len - p->off + p->inKernel;
            p->len = p->off = p->inKernel = 0;
            proxy->giveBuffer(std::move(p->buf));
            for (int& fd : p->kernel)
                if (fd >= 0) ::close(std::exchange(fd, -1));
        }
        proxy->all.erase(self);
        proxy->gateway.erase(self);
        proxy->load.fetch_sub(1, std::memory_order_relaxed);
    }
};

// The timer runs while any deadline is pending and fires no later than the earliest one.
// Deadlines disarmed meanwhile are not taken out of it: when it fires early it just looks again.
void LocalProxy::Impl::watchDeadlines() {
    Tunnel* first = headDeadlines.head;
    if (!first || (connectDeadlines.head && connectDeadlines.head->deadline < first->deadline))
        first = connectDeadlines.head;
    if (!first) return;
    // The lists have different lengths, so a new deadline may come before the one waited for.
    if (deadlineTimerRunning && deadlineTimerAt <= first->deadline) return;
    deadlineTimerRunning = true;
    deadlineTimerAt = first->deadline;
    deadlineTimer.expires_at(first->deadline);  // cancels a later wait, whose handler then does nothing
    deadlineTimer.async_wait([self = shared_from_this()](const asio::error_code& ec) {
        if (ec == asio::error::operation_aborted) return;
        self->deadlineTimerRunning = false;
        if (!ec) self->onDeadline();
    });
}

void LocalProxy::Impl::onDeadline() {
    const auto now = std::chrono::steady_clock::now();
    for (DeadlineList* list : {&headDeadlines, &connectDeadlines}) {
        while (list->head && list->head->deadline <= now) {
            auto t = list->head->shared_from_this();
            t->expire();
        }
    }
    watchDeadlines();
}

// ---- accepting ------------------------------------------------------------------------------

void LocalProxy::Impl::acceptNext() {
    if (!acceptor) return;
    auto onError = [this, generation = acceptGeneration](const asio::error_code& ec) {
        if (ec == asio::error::operation_aborted) return;
        // Out of descriptors and the like: errors of the listening socket are ignored,
        // but a short pause keeps the loop from spinning on them.
        acceptRetry.expires_after(std::chrono::milliseconds(20));
        acceptRetry.async_wait([self = shared_from_this(), generation](const asio::error_code& e) {
            if (!e && self->acceptGeneration == generation) self->acceptNext();
        });
    };
    // The least busy loop takes the connection; this one wins ties and a margin of one, so a
    // lone client stays on the loop that accepted it and pays no hand-over.
    std::size_t turn = 0;
    std::size_t best = load.load(std::memory_order_relaxed);
    for (std::size_t i = 0; i < others.size(); ++i) {
        std::size_t l = others[i]->load.load(std::memory_order_relaxed) + 1;
        if (l < best) best = l, turn = i + 1;
    }
    if (turn == 0) {
        acceptor->async_accept([self = shared_from_this(), generation = acceptGeneration, onError](
                                   const asio::error_code& ec, tcp::socket s) {
            if (!self->acceptor || self->acceptGeneration != generation) return;
            if (ec) return onError(ec);
            self->load.fetch_add(1, std::memory_order_relaxed);
            self->onAccept(std::move(s));
            self->acceptNext();
        });
        return;
    }
    // The socket is born on the other loop, so it never has to be moved between reactors.
    auto& other = others[turn - 1];
    using OtherSocket = tcp::socket::rebind_executor<asio::io_context::executor_type>::other;
    acceptor->async_accept(other->io.get_executor(), [self = shared_from_this(), generation = acceptGeneration,
                                                      onError, other](const asio::error_code& ec, OtherSocket s) {
        if (!self->acceptor || self->acceptGeneration != generation) return;
        if (ec) return onError(ec);
        other->load.fetch_add(1, std::memory_order_relaxed);
        asio::post(other->io, [other, socket = tcp::socket(std::move(s))]() mutable {
            if (other->stopped) {
                other->load.fetch_sub(1, std::memory_order_relaxed);
                return;
            }
            other->onAccept(std::move(socket));
        });
        self->acceptNext();
    });
}

void LocalProxy::Impl::onAccept(tcp::socket socket) {
    asio::error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    socket.non_blocking(true, ignored);
    auto t = std::make_shared<Tunnel>(shared_from_this(), std::move(socket));
    all.insert(t);
    asio::co_spawn(io, handle(t), [t](std::exception_ptr error) {
        if (!error) return;
        try {
            std::rethrow_exception(error);
        } catch (const std::exception& e) {
            logWarning(t->proxy->options, std::string("A connection ended on an error: ") + e.what());
        } catch (...) {
            logWarning(t->proxy->options, "A connection ended on an unknown error");
        }
        t->destroy();
    });
}

void LocalProxy::Impl::destroyAll(std::unordered_set<std::shared_ptr<Tunnel>>& set) {
    std::vector<std::shared_ptr<Tunnel>> copy(set.begin(), set.end());
    for (auto& t : copy) t->destroy();
}

// ---- who is asking ----------------------------------------------------------------------------

bool LocalProxy::Impl::fromOwnUser(Tunnel& t) {
    sockaddr_in remote{};
    sockaddr_in local{};
    socklen_t remoteSize = sizeof remote;
    socklen_t localSize = sizeof local;
    std::optional<uid_t> owner;
    if (::getpeername(t.client.native_handle(), reinterpret_cast<sockaddr*>(&remote), &remoteSize) == 0 &&
        ::getsockname(t.client.native_handle(), reinterpret_cast<sockaddr*>(&local), &localSize) == 0 &&
        remote.sin_family == AF_INET) {
        // The client's socket has the remote end as its own address.
        owner = owners.ownerOf(remote, local);
    }
    if (owner == user) return true;
    logWarning(options, owner ? "Refused a local connection of another user (uid " + std::to_string(*owner) + ")"
                              : std::string("Refused a local connection whose user could not be found"));
    return false;
}

// ---- the request head -----------------------------------------------------------------------

awaitable<std::optional<Head>> LocalProxy::Impl::readHead(const std::shared_ptr<Tunnel>& t, tcp::socket& s) {
    // Copying is fine here: heads are small and read once per tunnel.
    static thread_local char scratch[kHeadRead];
    t->arm(headDeadlines, &s);
    std::string buf;
    std::size_t scanFrom = 0;
    while (!t->closed) {
        if (auto at = buf.find("\r\n\r\n", scanFrom); at != std::string::npos) {
            t->disarm();
            co_return Head{buf.substr(0, at), buf.substr(at + 4)};
        }
        scanFrom = buf.size() >= 3 ? buf.size() - 3 : 0;
        // Never reads past the limit, so a head (blank line included) is at most 64 KiB.
        if (buf.size() >= kHeadLimit || t->timedOut) break;
        ssize_t n = ::recv(s.native_handle(), scratch, std::min(sizeof scratch, kHeadLimit - buf.size()), 0);
        if (n > 0) {
            buf.append(scratch, static_cast<std::size_t>(n));
            continue;
        }
        if (n == 0) break;  // closed before the head was complete
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) break;
        auto [ec] = co_await s.async_wait(tcp::socket::wait_read, kTuple);
        if (ec) break;
    }
    if (!t->closed) t->disarm();
    co_return std::nullopt;
}

// ---- outgoing connections and writes --------------------------------------------------------

awaitable<bool> LocalProxy::Impl::connect(const std::shared_ptr<Tunnel>& t, const std::string& host, long long port) {
    if (port < 0 || port > 65535) co_return false;
    std::vector<tcp::endpoint> endpoints;
    t->arm(connectDeadlines, &t->upstream);
    asio::error_code ec;
    auto address = asio::ip::make_address(host, ec);
    if (!ec) {
        endpoints.emplace_back(address, static_cast<unsigned short>(port));
    } else {
        t->resolver = std::make_unique<tcp::resolver>(io);
        std::string service = std::to_string(port);
        auto [rec, results] = co_await t->resolver->async_resolve(host, service, kTuple);
        if (t->closed) co_return false;
        t->resolver.reset();
        if (!rec)
            for (const auto& r : results) endpoints.push_back(r.endpoint());
    }
    for (const auto& endpoint : endpoints) {
        if (t->closed || t->timedOut) break;
        asio::error_code ignored;
        t->upstream.close(ignored);
        t->upstream.open(endpoint.protocol(), ec);
        if (ec) continue;
        auto [cec] = co_await t->upstream.async_connect(endpoint, kTuple);
        if (t->closed) co_return false;
        if (!cec) {
            t->disarm();
            t->upstream.set_option(tcp::no_delay(true), ignored);
            t->upstream.non_blocking(true, ignored);
            co_return true;
        }
    }
    if (!t->closed) {
        t->disarm();
        asio::error_code ignored;
        t->upstream.close(ignored);
    }
    co_return false;
}

awaitable<bool> LocalProxy::Impl::writeAll(const std::shared_ptr<Tunnel>& t, tcp::socket& s, const std::string& data) {
    if (t->closed) co_return false;
    if (data.empty()) co_return true;
    auto [ec, n] = co_await asio::async_write(s, asio::buffer(data), kTuple);
    (void)n;
    if (t->closed) co_return false;
    if (ec) {
        t->destroy();
        co_return false;
    }
    co_return true;
}

// Writes the last bytes for the client, then ends the tunnel. Whatever the client still sends
// is read and dropped first, so that closing does not reset the connection under the reply.
awaitable<void> LocalProxy::Impl::closeWhenSent(const std::shared_ptr<Tunnel>& t, const std::string& data) {
    t->stopPipes();
    if (!co_await writeAll(t, t->client, data)) co_return;
    asio::error_code ignored;
    t->client.shutdown(tcp::socket::shutdown_send, ignored);
    static thread_local char sink[kHeadRead];
    for (int i = 0; i < 16 && ::recv(t->client.native_handle(), sink, sizeof sink, 0) > 0; ++i) {
    }
    t->destroy();
}

awaitable<void> LocalProxy::Impl::reply(const std::shared_ptr<Tunnel>& t, int status, std::string_view text) {
    if (t->closed) co_return;
    t->stopPipes();
    asio::error_code ignored;
    t->upstream.close(ignored);
    std::string body = std::string(text) + "\n";
    std::string msg = "HTTP/1.1 " + std::to_string(status) + " " + std::string(text) +
                      "\r\nContent-Type: text/plain\r\nContent-Length: " + std::to_string(body.size()) +
                      "\r\nConnection: close\r\n\r\n" + body;
    co_await closeWhenSent(t, msg);
}

awaitable<void> LocalProxy::Impl::join(const std::shared_ptr<Tunnel>& t, const std::string& bytes) {
    if (!co_await writeAll(t, t->upstream, bytes)) co_return;
    startPipe(t, true);
    startPipe(t, false);
}

// ---- handling one request ---------------------------------------------------------------------
// Nested coroutines take references to the caller's locals, which live across the await, instead
// of copies.

awaitable<void> LocalProxy::Impl::handle(std::shared_ptr<Tunnel> t) {
    // Anyone on this machine can reach 127.0.0.1: only this user's programs may spend the
    // account's traffic.
    if (options.sameUserOnly && !fromOwnUser(*t)) {
        co_await reply(t, 403, "Forbidden");
        co_return;
    }
    auto head = co_await readHead(t, t->client);
    if (t->closed) co_return;
    if (!head) {
        t->destroy();
        co_return;
    }
    RequestHead request = _parseRequestHead(head->head);
    if (request.shape == RequestHead::Shape::dropped) {
        t->destroy();
        co_return;
    }
    if (request.shape != RequestHead::Shape::ok) {
        co_await reply(t, 400, "Bad Request");
        co_return;
    }
    std::string rest = std::move(head->rest);
    if (request.isConnect())
        co_await handleConnect(t, request.target, rest);
    else
        co_await handleAbsolute(t, request.method, request.target, request.version, request.headers, rest);
}

awaitable<void> LocalProxy::Impl::handleConnect(const std::shared_ptr<Tunnel>& t, const std::string& target,
                                                const std::string& rest) {
    auto hp = _splitHostPort(target);
    if (!hp.host) {
        co_await reply(t, 400, "Bad Request");
        co_return;
    }
    auto ep = endpoint;
    if (!ep || isBypassed(*hp.host, options.builtInBypass, ep->endpoint.bypassList)) {
        if (!co_await connect(t, *hp.host, hp.port)) {
            co_await reply(t, 502, "Bad Gateway");
            co_return;
        }
        if (!co_await writeAll(t, t->client, std::string(kEstablished))) co_return;
        co_await join(t, rest);
        co_return;
    }

    gateway.insert(t);
    if (!co_await connect(t, ep->endpoint.host, ep->endpoint.port)) {
        co_await reply(t, 502, "Vantrel gateway unreachable");
        co_return;
    }
    std::string request = "CONNECT " + target + " HTTP/1.1\r\nHost: " + target +
                          "\r\nProxy-Authorization: " + ep->auth + "\r\nProxy-Connection: Keep-Alive\r\n\r\n";
    if (!co_await writeAll(t, t->upstream, request)) co_return;
    auto answer = co_await readHead(t, t->upstream);
    if (t->closed) co_return;
    if (!answer) {
        co_await reply(t, 502, "Vantrel gateway closed the connection");
        co_return;
    }
    auto status = _status(answer->head);
    if (status == 407) {
        if (onRejected) onRejected();
        co_await reply(t, 502, "Vantrel rejected the proxy login");
        co_return;
    }
    if (status != 200) {
        std::string passed = _stripHopHeaders(answer->head) + "\r\nConnection: close\r\n\r\n" + answer->rest;
        co_await closeWhenSent(t, passed);
        co_return;
    }
    if (!co_await writeAll(t, t->client, std::string(kEstablished) + answer->rest)) co_return;
    co_await join(t, rest);
}

awaitable<void> LocalProxy::Impl::handleAbsolute(const std::shared_ptr<Tunnel>& t, const std::string& method,
                                                 const std::string& target, const std::string& version,
                                                 const std::vector<std::string>& kept, const std::string& rest) {
    auto uri = _parseAbsoluteUri(target);
    if (!uri) {
        co_await reply(t, 400, "Bad Request");
        co_return;
    }
    auto ep = endpoint;
    if (ep && !isBypassed(uri->host, options.builtInBypass, ep->endpoint.bypassList)) {
        gateway.insert(t);
        if (!co_await connect(t, ep->endpoint.host, ep->endpoint.port)) {
            co_await reply(t, 502, "Vantrel gateway unreachable");
            co_return;
        }
        std::string request = method + " " + target + " " + version + "\r\n";
        for (const auto& line : kept) request += line + "\r\n";
        request += "Proxy-Authorization: " + ep->auth + "\r\nConnection: close\r\n\r\n";
        request += rest;
        if (!co_await writeAll(t, t->upstream, request)) co_return;
        startPipe(t, true);  // the rest of a request body streams on meanwhile
        auto answer = co_await readHead(t, t->upstream);
        if (t->closed) co_return;
        if (!answer) {
            co_await reply(t, 502, "Vantrel gateway closed the connection");
            co_return;
        }
        if (_status(answer->head) == 407) {
            if (onRejected) onRejected();
            co_await reply(t, 502, "Vantrel rejected the proxy login");
            co_return;
        }
        if (!co_await writeAll(t, t->client, answer->head + "\r\n\r\n" + answer->rest)) co_return;
        startPipe(t, false);
        co_return;
    }

    if (!co_await connect(t, uri->host, uri->port.value_or(80))) {
        co_await reply(t, 502, "Bad Gateway");
        co_return;
    }
    std::string origin = uri->path.empty() ? "/" : uri->path;
    if (uri->query) origin += "?" + *uri->query;
    std::string request = method + " " + origin + " " + version + "\r\n";
    for (const auto& line : kept) request += line + "\r\n";
    request += "Connection: close\r\n\r\n";
    request += rest;
    co_await join(t, request);
}

// ---- piping ---------------------------------------------------------------------------------
// Each direction reads one chunk only when its source is readable and its previous chunk has
// been written in full: at most one chunk per direction is held, and an idle tunnel holds none.

void LocalProxy::Impl::startPipe(const std::shared_ptr<Tunnel>& t, bool up) {
    if (t->closed) return;
    Pipe& p = t->pipe(up);
    if (p.started) return;
    p.started = true;
    waitRead(t, up);
}

void LocalProxy::Impl::waitRead(const std::shared_ptr<Tunnel>& t, bool up) {
    t->source(up).async_wait(tcp::socket::wait_read, [t, up](const asio::error_code& ec) {
        if (t->closed || t->pipe(up).stopped) return;
        if (ec == asio::error::operation_aborted) return t->proxy->waitRead(t, up);  // a deadline elsewhere
        if (ec) return t->destroy();
        t->proxy->pump(t, up);
    });
}

void LocalProxy::Impl::pump(const std::shared_ptr<Tunnel>& t, bool up) {
    Pipe& p = t->pipe(up);
    const int from = t->source(up).native_handle();
    if (p.kernel[0] < 0 && !p.spliceFailed && p.moved >= kSpliceAfter) {
        if (::pipe2(p.kernel, O_NONBLOCK | O_CLOEXEC) != 0) {
            p.kernel[0] = p.kernel[1] = -1;
            p.spliceFailed = true;  // out of descriptors: copying works as well, only slower
        }
    }
    if (p.kernel[0] >= 0) {
        for (int round = 0; round < kPumpRounds; ++round) {
            ssize_t n = ::splice(from, nullptr, p.kernel[1], nullptr, kChunk, SPLICE_F_MOVE | SPLICE_F_NONBLOCK);
            if (n < 0) {
                if (errno == EINTR) continue;
                if (errno == EAGAIN || errno == EWOULDBLOCK) return waitRead(t, up);
                return t->destroy();
            }
            if (n == 0) return onEof(t, up);
            p.inKernel = static_cast<std::size_t>(n);
            buffered += p.inKernel;
            if (!flush(t, up)) return;
        }
        asio::post(io, [t, up] {
            if (!t->closed && !t->pipe(up).stopped) t->proxy->pump(t, up);
        });
        return;
    }
    for (int round = 0; round < kPumpRounds; ++round) {
        if (!p.buf) p.buf = takeBuffer();
        ssize_t n = ::recv(from, p.buf.get(), kChunk, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            giveBuffer(std::move(p.buf));
            if (errno == EAGAIN || errno == EWOULDBLOCK) return waitRead(t, up);
            return t->destroy();
        }
        if (n == 0) {
            giveBuffer(std::move(p.buf));
            return onEof(t, up);
        }
        p.len = static_cast<std::size_t>(n);
        p.off = 0;
        p.moved += p.len;
        buffered += p.len;
        if (!flush(t, up)) return;
    }
    // A busy tunnel lets the others run before it goes on.
    asio::post(io, [t, up] {
        if (!t->closed && !t->pipe(up).stopped) t->proxy->pump(t, up);
    });
}

bool LocalProxy::Impl::flush(const std::shared_ptr<Tunnel>& t, bool up) {
    Pipe& p = t->pipe(up);
    const int to = t->target(up).native_handle();
    // After a failed write: true to try again (interrupted); otherwise the chunk waits for room
    // (or the tunnel is gone) and the caller stops.
    auto retry = [&] {
        if (errno == EINTR) return true;
        if (errno != EAGAIN && errno != EWOULDBLOCK) {
            t->destroy();
            return false;
        }
        t->target(up).async_wait(tcp::socket::wait_write, [t, up](const asio::error_code& ec) {
            if (t->closed || t->pipe(up).stopped) return;
            if (ec && ec != asio::error::operation_aborted) return t->destroy();
            if (t->proxy->flush(t, up)) t->proxy->pump(t, up);
        });
        return false;
    };
    while (p.inKernel > 0) {
        ssize_t n = ::splice(p.kernel[0], nullptr, to, nullptr, p.inKernel, SPLICE_F_MOVE | SPLICE_F_NONBLOCK);
        if (n < 0) {
            if (retry()) continue;
            return false;
        }
        p.inKernel -= static_cast<std::size_t>(n);
        p.moved += static_cast<std::size_t>(n);
        buffered -= static_cast<std::size_t>(n);
    }
    if (!p.buf) return true;
    while (p.off < p.len) {
        ssize_t n = ::send(to, p.buf.get() + p.off, p.len - p.off, MSG_NOSIGNAL);
        if (n < 0) {
            if (retry()) continue;
            return false;
        }
        p.off += static_cast<std::size_t>(n);
        buffered -= static_cast<std::size_t>(n);
    }
    p.len = p.off = 0;
    giveBuffer(std::move(p.buf));
    return true;
}

// End of stream from one side becomes a shutdown of the sending direction towards the other
// (everything read before it has been written by now); both done ends the tunnel.
void LocalProxy::Impl::onEof(const std::shared_ptr<Tunnel>& t, bool up) {
    Pipe& p = t->pipe(up);
    p.srcClosed = true;
    // Both ends done: closing sends the same FIN a shutdown would.
    if (t->finished(t->up) && t->finished(t->down)) return t->destroy();
    asio::error_code ignored;
    t->target(up).shutdown(tcp::socket::shutdown_send, ignored);
    if (t->finished(t->up) && t->finished(t->down)) t->destroy();
}

// ---- LocalProxy -----------------------------------------------------------------------------

LocalProxy::LocalProxy(asio::io_context& io, std::function<void()> onRejected, LocalProxyOptions options)
    : _impl(std::make_shared<Impl>(io, std::move(onRejected), options)) {}

LocalProxy::~LocalProxy() { stop(); }

int LocalProxy::start() {
    auto& d = *_impl;
    if (d.acceptor) return d.acceptor->local_endpoint().port();
    raiseOpenFileLimit();
    d.stopped = false;
    auto acceptor = std::make_unique<tcp::acceptor>(d.io);
    tcp::endpoint where(asio::ip::address_v4::loopback(), static_cast<unsigned short>(d.options.port));
    acceptor->open(where.protocol());
    acceptor->bind(where);
    acceptor->listen(kBacklog);
    d.acceptor = std::move(acceptor);
    ++d.acceptGeneration;
    d.acceptNext();
    return d.acceptor->local_endpoint().port();
}

void LocalProxy::stop() {
    auto& d = *_impl;
    auto acceptor = std::move(d.acceptor);
    ++d.acceptGeneration;
    d.acceptRetry.cancel();
    d.stopped = true;
    d.endpoint.reset();
    if (acceptor) {
        asio::error_code ignored;
        acceptor->close(ignored);
    }
    d.destroyAll(d.all);
}

void LocalProxy::spreadOver(const std::vector<LocalProxy*>& others) {
    _impl->others.clear();
    for (auto* other : others) _impl->others.push_back(other->_impl);
}

void LocalProxy::setEndpoint(std::optional<GatewayEndpoint> endpoint) {
    if (endpoint) {
        auto state = std::make_shared<EndpointState>();
        state->auth = endpoint->_auth();
        state->endpoint = std::move(*endpoint);
        _impl->endpoint = std::move(state);
    } else {
        _impl->endpoint.reset();
    }
    dropGatewayConnections();
}

void LocalProxy::dropGatewayConnections() { _impl->destroyAll(_impl->gateway); }

std::size_t LocalProxy::tunnelCount() const { return _impl->all.size(); }
std::size_t LocalProxy::gatewayTunnelCount() const { return _impl->gateway.size(); }
std::size_t LocalProxy::bufferedBytes() const { return _impl->buffered; }

void logWarning(const LocalProxyOptions& options, const std::string& line) {
    if (options.log) options.log(line);
}

}  // namespace vantrel
