/*
 * Accepts loopback connections and runs one coroutine per connection that checks the peer's user,
 * reads and parses the request head, then either tunnels a CONNECT or forwards an absolute-URI
 * request, through the gateway unless no endpoint is set or the host is bypassed. acceptNext keeps
 * one accept pending and re-arms after each one, handing sockets to the least loaded of this loop
 * and its `others`. acceptGeneration, bumped by start and stop, makes stale accept completions and
 * retry timers do nothing. Every tunnel sits in `all`, and gateway ones also in `gateway`, so
 * stop, setEndpoint and dropGatewayConnections can destroy them in bulk.
 */
#include "proxy/local_proxy.h"

#include "local_proxy_impl.h"
#include "proxy/bypass.h"
#include "proxy/file_limit.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <exception>
#include <optional>
#include <string_view>
#include <unordered_set>
#include <utility>

namespace vantrel {

// ---- accepting ------------------------------------------------------------------------------

void LocalProxy::Impl::acceptNext() {
    // After stop the acceptor is null, so the accept chain ends here.
    if (!acceptor) return;
    // The captured generation keeps a retry scheduled before a stop and start from starting a
    // second accept chain on the new acceptor.
    auto onError = [this, generation = acceptGeneration](const asio::error_code& ec) {
        // Closing the acceptor in stop aborts the pending accept; that is not retried.
        if (ec == asio::error::operation_aborted) return;
        // Out of descriptors and the like: errors of the listening socket are ignored,
        // but a short pause keeps the loop from spinning on them.
        acceptRetry.expires_after(std::chrono::milliseconds(20));
        // Holding `self` keeps the Impl alive while the retry timer waits.
        acceptRetry.async_wait([self = shared_from_this(), generation](const asio::error_code& e) {
            if (!e && self->acceptGeneration == generation) self->acceptNext();
        });
    };
    // The least busy loop takes the connection; this one wins ties and a margin of one, so a
    // lone client stays on the loop that accepted it and pays no hand-over.
    std::size_t turn = 0;
    std::size_t best = load.load(std::memory_order_relaxed);
    for (std::size_t i = 0; i < others.size(); ++i) {
        // Each other loop counts one more than its load, so it must be strictly lighter by two.
        // With own load 3, another loop at 2 scores 3 and loses the tie; at 1 it scores 2 and gets
        // turn i + 1.
        std::size_t l = others[i]->load.load(std::memory_order_relaxed) + 1;
        if (l < best) best = l, turn = i + 1;
    }
    if (turn == 0) {
        acceptor->async_accept([self = shared_from_this(), generation = acceptGeneration, onError](
                                   const asio::error_code& ec, tcp::socket s) {
            // A completion from a replaced or closed acceptor is dropped.
            if (!self->acceptor || self->acceptGeneration != generation) return;
            if (ec) return onError(ec);
            // Counted before onAccept so the decrement in Tunnel::destroy balances it.
            self->load.fetch_add(1, std::memory_order_relaxed);
            self->onAccept(std::move(s));
            // Re-arming only after the handler keeps exactly one accept outstanding per chain.
            self->acceptNext();
        });
        return;
    }
    // The socket is born on the other loop, so it never has to be moved between reactors.
    auto& other = others[turn - 1];
    using OtherSocket = tcp::socket::rebind_executor<asio::io_context::executor_type>::other;
    // Passing the other loop's executor makes asio create the accepted socket bound to that loop's
    // io_context.
    acceptor->async_accept(other->io.get_executor(), [self = shared_from_this(), generation = acceptGeneration, onError,
                                                      other](const asio::error_code& ec, OtherSocket s) {
        if (!self->acceptor || self->acceptGeneration != generation) return;
        if (ec) return onError(ec);
        // Raised on this thread before the post runs, so the next choice already sees the new
        // connection; relaxed order suffices because the value only steers the choice.
        other->load.fetch_add(1, std::memory_order_relaxed);
        // onAccept runs on the other loop's own thread, since Impl members are used from that
        // thread only.
        asio::post(other->io, [other, socket = tcp::socket(std::move(s))]() mutable {
            // No Tunnel exists yet to decrement the load, so it is undone here; the socket closes
            // when the lambda is destroyed.
            if (other->stopped) {
                other->load.fetch_sub(1, std::memory_order_relaxed);
                return;
            }
            other->onAccept(std::move(socket));
        });
        self->acceptNext();
    });
}

// Failures to set these options are ignored; the connection is served either way.
void LocalProxy::Impl::onAccept(tcp::socket socket) {
    asio::error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    socket.non_blocking(true, ignored);
    auto t = std::make_shared<Tunnel>(shared_from_this(), std::move(socket));
    // `all` keeps the tunnel alive between coroutine steps and lets stop find it.
    all.insert(t);
    // The completion only acts on an exception: it logs it and destroys the tunnel. A normal
    // return leaves the tunnel to the pipes or to whatever closed it earlier.
    asio::co_spawn(io, handle(t), [t](std::exception_ptr error) {
        if (!error) return;
        try {
            std::rethrow_exception(error);
        } catch (const std::exception& e) {
            logWarning(t->proxy->options, std::string("A connection ended on an error: ") + e.what());
        } catch (...) {
            logWarning(t->proxy->options, "A connection ended on an unknown error");
        }
        // destroy returns at once on an already closed tunnel, so a second call here does nothing.
        t->destroy();
    });
}

void LocalProxy::Impl::destroyAll(std::unordered_set<std::shared_ptr<Tunnel>>& set) {
    // destroy erases the tunnel from `all` and `gateway`, so iterating the set itself would
    // invalidate its iterators.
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
    // Only IPv4 peers are looked up; any other case leaves `owner` empty.
    if (::getpeername(t.client.native_handle(), reinterpret_cast<sockaddr*>(&remote), &remoteSize) == 0 &&
        ::getsockname(t.client.native_handle(), reinterpret_cast<sockaddr*>(&local), &localSize) == 0 &&
        remote.sin_family == AF_INET) {
        // The client's socket has the remote end as its own address.
        owner = owners.ownerOf(remote, local);
    }
    // An empty owner never equals `user`, so a connection whose user is unknown is refused.
    if (owner == user) return true;
    logWarning(options, owner ? "Refused a local connection of another user (uid " + std::to_string(*owner) + ")"
                              : std::string("Refused a local connection whose user could not be found"));
    return false;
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
    // The tunnel was destroyed while its head was read (by stop, a drop of gateway tunnels or a
    // deadline), so no one is left to answer.
    if (t->closed) co_return;
    // Still open but without a head: the connection is closed with no answer.
    if (!head) {
        t->destroy();
        co_return;
    }
    RequestHead request = parseRequestHead(head->head);
    // More than three parts in the request line: closed without an answer.
    if (request.shape == RequestHead::Shape::dropped) {
        t->destroy();
        co_return;
    }
    if (request.shape != RequestHead::Shape::ok) {
        co_await reply(t, 400, "Bad Request");
        co_return;
    }
    // Bytes the client sent past its blank line, forwarded ahead of everything read later.
    std::string rest = std::move(head->rest);
    // The callees take references to `request` and `rest`, which live in this frame until they
    // return.
    if (request.isConnect()) co_await handleConnect(t, request.target, rest);
    else co_await handleAbsolute(t, request.method, request.target, request.version, request.headers, rest);
}

awaitable<void> LocalProxy::Impl::handleConnect(const std::shared_ptr<Tunnel>& t, const std::string& target,
                                                const std::string& rest) {
    // "example.com:8443" gives host "example.com" and port 8443; with no port the port is 443.
    auto hp = _splitHostPort(target);
    if (!hp.host) {
        co_await reply(t, 400, "Bad Request");
        co_return;
    }
    // A copy of the shared pointer, so a setEndpoint during the awaits below leaves this tunnel on
    // the endpoint it started with.
    auto ep = endpoint;
    if (!ep || isBypassed(*hp.host, options.builtInBypass, ep->endpoint.bypassList)) {
        if (!co_await connect(t, *hp.host, hp.port)) {
            co_await reply(t, 502, "Bad Gateway");
            co_return;
        }
        // The client's early bytes in `rest` follow only after the 200 has been written.
        if (!co_await writeAll(t, t->client, std::string(kEstablished))) co_return;
        co_await join(t, rest);
        co_return;
    }

    // Registered before connecting, so dropGatewayConnections also cuts a tunnel that is still
    // connecting.
    gateway.insert(t);
    if (!co_await connect(t, ep->endpoint.host, ep->endpoint.port)) {
        co_await reply(t, 502, "Vantrel gateway unreachable");
        co_return;
    }
    // `target` has passed parseRequestHead's check for controls and blanks, so it cannot end a
    // line of this request.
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
    // The gateway's login challenge never reaches the client: onRejected runs and the client gets
    // a 502.
    if (status == 407) {
        if (onRejected) onRejected();
        co_await reply(t, 502, "Vantrel rejected the proxy login");
        co_return;
    }
    if (status != 200) {
        // Any other status is relayed without hop-by-hop headers and with Connection: close,
        // followed by body bytes already read, and then the connection is closed.
        std::string passed = _stripHopHeaders(answer->head) + "\r\nConnection: close\r\n\r\n" + answer->rest;
        co_await closeWhenSent(t, passed);
        co_return;
    }
    // Bytes the gateway sent after its 200 head go to the client right after the 200 line.
    if (!co_await writeAll(t, t->client, std::string(kEstablished) + answer->rest)) co_return;
    co_await join(t, rest);
}

awaitable<void> LocalProxy::Impl::handleAbsolute(const std::shared_ptr<Tunnel>& t, const std::string& method,
                                                 const std::string& target, const std::string& version,
                                                 const std::vector<std::string>& kept, const std::string& rest) {
    auto uri = parseAbsoluteUri(target);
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
        // Through the gateway the absolute target stays on the request line as sent.
        std::string request = method + " " + target + " " + version + "\r\n";
        for (const auto& line : kept) request += line + "\r\n";
        // Connection: close keeps each tunnel to one request.
        request += "Proxy-Authorization: " + ep->auth + "\r\nConnection: close\r\n\r\n";
        request += rest;
        if (!co_await writeAll(t, t->upstream, request)) co_return;
        // The upstream pipe starts before the answer is read, so a large body does not wait on the
        // response head.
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
        // readHead returns the head without its blank line, so the line ending is restored here;
        // unlike the CONNECT path, the head is passed on unchanged.
        if (!co_await writeAll(t, t->client, answer->head + "\r\n\r\n" + answer->rest)) co_return;
        startPipe(t, false);
        co_return;
    }

    // A URI without a port goes to port 80.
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
    // The rebuilt request goes to join just as the CONNECT path hands over the client's early
    // bytes.
    co_await join(t, request);
}

// ---- LocalProxy -----------------------------------------------------------------------------

LocalProxy::LocalProxy(asio::io_context& io, std::function<void()> onRejected, LocalProxyOptions options)
    : _impl(std::make_shared<Impl>(io, std::move(onRejected), options)) {}

LocalProxy::~LocalProxy() { stop(); }

int LocalProxy::start() {
    auto& d = *_impl;
    // Already listening: the port is returned and nothing changes.
    if (d.acceptor) return d.acceptor->local_endpoint().port();
    raiseOpenFileLimit();
    // Cleared so connections handed over from other loops are served again.
    d.stopped = false;
    auto acceptor = std::make_unique<tcp::acceptor>(d.io);
    // Port 0 lets the system choose; the chosen port is read back from local_endpoint below.
    tcp::endpoint where(asio::ip::address_v4::loopback(), static_cast<unsigned short>(d.options.port));
    acceptor->open(where.protocol());
    acceptor->bind(where);
    acceptor->listen(kBacklog);
    // Stored only after listen succeeds, so a throw above leaves the proxy not listening and start
    // can be called again.
    d.acceptor = std::move(acceptor);
    // Makes completions of any earlier acceptor stale.
    ++d.acceptGeneration;
    d.acceptNext();
    return d.acceptor->local_endpoint().port();
}

void LocalProxy::stop() {
    auto& d = *_impl;
    // Moved out first, so accept handlers that run afterwards see a null acceptor and return.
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
    // Shared pointers keep the other loops' Impl objects alive while this proxy refers to them.
    for (auto* other : others) _impl->others.push_back(other->_impl);
}

void LocalProxy::setEndpoint(std::optional<GatewayEndpoint> endpoint) {
    if (endpoint) {
        // A fresh state object instead of an edit, so tunnels holding the old pointer keep the old
        // auth and endpoint.
        auto state = std::make_shared<EndpointState>();
        state->auth = endpoint->_auth();
        state->endpoint = std::move(*endpoint);
        _impl->endpoint = std::move(state);
    } else {
        _impl->endpoint.reset();
    }
    // Runs on every call, whether the endpoint changed or not.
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
