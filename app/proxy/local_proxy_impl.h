#pragma once
// The local proxy's insides, shared by its two halves: local_proxy.cpp (the acceptor and each
// request's handling) and local_proxy_tunnel.cpp (deadlines, outgoing connections, writes and
// the piping). Everything here is used on the loop's thread only, but for `load`.
#include "proxy/local_proxy.h"
#include "proxy/socket_owner.h"

#include <asio.hpp>
#include <asio/experimental/as_tuple.hpp>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

namespace vantrel {

using tcp = asio::ip::tcp;
using asio::awaitable;
inline constexpr auto kTuple = asio::experimental::as_tuple(asio::use_awaitable);

inline constexpr std::size_t kChunk = 65536;      // one read while piping
inline constexpr std::size_t kHeadLimit = 65536;  // a head with its blank line
inline constexpr std::size_t kHeadRead = 16384;
inline constexpr std::size_t kPoolKeep = 32;  // spare chunk buffers kept for reuse
inline constexpr int kPumpRounds = 16;        // chunks moved in one go before yielding to others
// A direction that has carried this much is bulk: from then on its chunks move through a kernel
// pipe (splice) and never enter user memory. Idle and short-lived tunnels keep no pipe.
inline constexpr std::uint64_t kSpliceAfter = 1 << 20;
inline constexpr int kBacklog = 1024;
inline constexpr std::string_view kEstablished = "HTTP/1.1 200 Connection Established\r\n\r\n";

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
        : io(io),
          onRejected(std::move(onRejected)),
          options(options),
          acceptRetry(io),
          deadlineTimer(io),
          headDeadlines{options.headTimeout},
          connectDeadlines{options.connectTimeout} {}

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
    awaitable<void> handleAbsolute(const std::shared_ptr<Tunnel>& t, const std::string& method,
                                   const std::string& target, const std::string& version,
                                   const std::vector<std::string>& kept, const std::string& rest);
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

}  // namespace vantrel
