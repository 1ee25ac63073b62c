#include "local_proxy_impl.h"

#include <fcntl.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>

namespace vantrel {

// ---- deadlines --------------------------------------------------------------------------------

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
    for (int i = 0; i < 16 && ::recv(t->client.native_handle(), sink, sizeof sink, 0) > 0; ++i) {}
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

}  // namespace vantrel
