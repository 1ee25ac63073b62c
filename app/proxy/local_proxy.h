#pragma once
// The local forwarding proxy: HTTP/1.1 on 127.0.0.1 that tunnels CONNECT and forwards
// absolute-URI requests to the gateway (or direct), then only copies bytes both ways.
// Lives on one Asio event loop; every member is used from that loop's thread only. Several
// proxies on several loops can share one listening socket (`spreadOver`).
#include "data/models.h"
#include "proxy/bypass.h"
#include "proxy/local_proxy_head.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace asio {
class io_context;
}

namespace vantrel {

/// Tunables of the local proxy; the defaults are the product's values.
struct LocalProxyOptions {
    /// Port to listen on (127.0.0.1 only); 0 lets the system choose.
    int port = 0;
    /// Time allowed for a client's or the gateway's request head.
    std::chrono::milliseconds headTimeout = std::chrono::seconds(15);
    /// Time allowed for every outgoing TCP connect (name lookup included).
    std::chrono::milliseconds connectTimeout = std::chrono::seconds(15);
    /// The bypass rules in force ahead of each endpoint's own: those of the service origin.
    std::vector<std::string> builtInBypass = builtInBypassRules();
    /// Serve only connections whose other end belongs to this process's user (as the kernel's
    /// socket table says); others are answered 403. Off only for comparisons in benchmarks.
    bool sameUserOnly = true;
    /// Called with one line of text for each connection refused that way and for each failure
    /// that is dropped, on the thread where it happened. Lines never carry credentials.
    std::function<void(const std::string&)> log = {};
};

/// Hands `line` to `options.log`, when there is one.
void logWarning(const LocalProxyOptions& options, const std::string& line);

/// Accepts local connections and forwards each through the gateway or direct.
class LocalProxy {
public:
    /// `onRejected` runs on the loop's thread each time the gateway answers 407.
    LocalProxy(asio::io_context& io, std::function<void()> onRejected, LocalProxyOptions options = {});
    /// Closes the listening socket and every tunnel.
    ~LocalProxy();
    LocalProxy(const LocalProxy&) = delete;
    LocalProxy& operator=(const LocalProxy&) = delete;

    /// Listens on 127.0.0.1 (raising the open-file limit first) and returns the port; the
    /// current port when already listening. Throws std::system_error when it cannot listen.
    int start();
    /// Closes the listening socket and every tunnel and forgets the endpoint. A proxy that
    /// takes connections from another one's socket drops any that still arrive afterwards.
    void stop();
    /// Hands each connection this proxy accepts to the least busy of itself and `others`.
    /// Each of `others` runs on its own loop, never listens itself and takes its own endpoint
    /// and `stop`; all must outlive this proxy's listening. Call before `start`.
    void spreadOver(const std::vector<LocalProxy*>& others);
    /// Replaces the endpoint (none: everything direct) and cuts every gateway tunnel, even
    /// when the new endpoint equals the old one.
    void setEndpoint(std::optional<GatewayEndpoint> endpoint);
    /// Cuts every tunnel that goes (or is about to go) through the gateway.
    void dropGatewayConnections();

    /// Open tunnels, all and through the gateway.
    std::size_t tunnelCount() const;
    std::size_t gatewayTunnelCount() const;
    /// Bytes held in piping buffers right now (read and not yet written).
    std::size_t bufferedBytes() const;

    struct Impl;

private:
    std::shared_ptr<Impl> _impl;
};

}  // namespace vantrel
