#pragma once
// The local proxy's worker: a few threads named "vantrel-proxy", each with its own event loop
// and its own share of the tunnels, reached only by messages. Qt-free; the owner decides how a
// callback reaches its own thread.
#include "data/models.h"
#include "proxy/local_proxy.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vantrel {

/// Runs a `LocalProxy` in a worker thread and pairs each request with its reply by id.
/// Every member is used from the owner's thread only; every callback runs on the owner's
/// thread, through the `Post` function given at construction.
class ProxyIsolate {
public:
    /// Runs a function on the owner's thread, in call order. Called from worker threads
    /// (never after the destructor has returned), so it must be thread-safe; with Qt:
    /// `[obj](auto fn) { QMetaObject::invokeMethod(obj, std::move(fn), Qt::QueuedConnection); }`.
    using Post = std::function<void(std::function<void()>)>;
    /// The result of one request: null (nothing), an integer (the port of `start`), or
    /// `{"error": text}` when the worker could not start listening.
    using Reply = std::function<void(const Json& result)>;
    /// Port on success; otherwise no port and a non-empty English error text.
    using StartDone = std::function<void(std::optional<int> port, const std::string& error)>;

    /// `options` go to the worker's `LocalProxy`; `stopGrace` bounds how long `stop` waits for
    /// the worker's answer before ending it.
    explicit ProxyIsolate(Post post, LocalProxyOptions options = {},
                          std::chrono::milliseconds stopGrace = std::chrono::seconds(2));
    /// Kills a running worker (waiting at most `stopGrace`); no callback runs afterwards.
    ~ProxyIsolate();
    ProxyIsolate(const ProxyIsolate&) = delete;
    ProxyIsolate& operator=(const ProxyIsolate&) = delete;

    /// Called on the owner's thread once for every 407 the gateway answers through the proxy.
    std::function<void()> onRejected;

    /// Spawns the worker if needed and makes it listen on 127.0.0.1. `done` gets the port
    /// (cached: later calls answer it at once) or the reason the worker could not listen;
    /// it never waits for ever.
    void start(StartDone done);
    /// Sends the endpoint (none: everything goes direct); the worker cuts every gateway tunnel.
    /// `done` runs once the worker has taken it, or with nothing at once without a worker.
    /// The password crosses to the worker only inside this message.
    void setEndpoint(const std::optional<GatewayEndpoint>& endpoint, std::function<void()> done = {});
    /// Asks the worker to stop its proxy, waits at most `stopGrace` for that, then ends the
    /// worker without running its queued work. Every pending reply completes with null, then
    /// `done` runs. Afterwards the port is gone; the next `start` spawns a new worker and port.
    /// Without a worker `done` runs at once.
    void stop(std::function<void()> done = {});

    /// The cached port of the running worker, or none.
    std::optional<int> port() const { return _port; }
    /// True while a worker exists (between `start` and `stop`).
    bool running() const { return static_cast<bool>(_worker); }

    /// Sends one command (["start"], ["stop"], ["endpoint", null] or
    /// ["endpoint", [host, port, username, password, [bypass...], sid-or-null]]); anything else
    /// is answered with null and changes nothing. Without a worker `reply` gets null at once.
    void _call(Json command, Reply reply);
    /// How many event loops (and threads) a worker runs.
    static int loopCount();

private:
    struct Worker;
    struct Shared;

    void _spawn();
    void _send(const std::shared_ptr<Worker>& worker, std::uint64_t id, Json command);
    void _onReply(std::uint64_t id, const Json& result);
    void _finishStop(Worker* worker, std::uint64_t endId, const std::function<void()>& done);

    Post _post;
    LocalProxyOptions _options;
    std::chrono::milliseconds _stopGrace;
    std::shared_ptr<Shared> _shared;  // lets late callbacks see that this object is gone
    std::shared_ptr<Worker> _worker;
    std::optional<int> _port;
    std::map<std::uint64_t, Reply> _pending;
    std::uint64_t _nextId = 0;
    std::vector<std::shared_ptr<Worker>> _stopping;
};

}  // namespace vantrel
