#pragma once
// The proxy engine: the local proxy's worker together with the desktop's proxy setting, and the
// exit check through the local proxy. Lives on the UI thread; the worker's answers are queued
// back onto it.
#include "data/models.h"

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QSslCertificate>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace vantrel {

class PersistentStore;
class ProxyIsolate;
class SystemProxy;

/// An operation that the engine's current state does not allow ("Not connected").
class ProxyStateError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

/// A failed exit check: the IP-information answer was unusable or did not come.
class ExitCheckError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

/// Where and how the exit check asks.
struct ExitCheckOptions {
    /// HTTPS origin of the IP-information service; "/json" is appended.
    QUrl ipInfoUrl;
    /// Trusted in addition to the system's CAs, for this request only.
    QList<QSslCertificate> caCertificates;
    /// Deadline for each step: until the request is sent (connecting included), until the
    /// response head, until the whole body.
    std::chrono::milliseconds stepTimeout = std::chrono::seconds(12);

    /// The build's IP-information address and no extra CAs.
    static ExitCheckOptions defaults();
};

/// The exit address as seen through "PROXY 127.0.0.1:port". Throws ExitCheckError, or the
/// network's error text as ExitCheckError when the request fails.
QCoro::Task<ExitInfo> checkExitThrough(int port, ExitCheckOptions options = ExitCheckOptions::defaults());

/// What the application controller drives: connect, change, disconnect, crash repair.
class ProxyEngine : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;
    ~ProxyEngine() override = default;

    /// A `LocalProxyEngine` over the desktop's proxy settings, backed up in `store`, for the
    /// service at `serviceOrigin`.
    static std::unique_ptr<ProxyEngine> forPlatform(std::shared_ptr<PersistentStore> store, std::string serviceOrigin,
                                                    ExitCheckOptions exitCheck = ExitCheckOptions::defaults());

    /// Starts the worker if needed, hands it the endpoint (cutting every gateway tunnel) and
    /// points the desktop at it; the desktop is written only when the bypass list changed.
    /// `forwarding`, when given, runs as soon as the worker forwards with this endpoint, before
    /// the desktop is written: work that needs only the local proxy, such as the exit check, can
    /// start there rather than wait for the desktop.
    /// When the desktop step fails the engine is cleared before the error is thrown.
    virtual QCoro::Task<void> apply(GatewayEndpoint endpoint, std::function<void()> forwarding = {}) = 0;
    /// Restores the desktop's settings, then stops the worker. If the restore fails nothing
    /// else happens and its error is thrown.
    virtual QCoro::Task<void> clear() = 0;
    /// Restores desktop settings that a previous run left changed.
    virtual QCoro::Task<void> recover() = 0;
    /// The exit through the running worker; ProxyStateError "Not connected" without one.
    virtual QCoro::Task<ExitInfo> checkExit() = 0;
    /// The worker's port, none while it is not running.
    virtual std::optional<int> port() const = 0;

Q_SIGNALS:
    /// Once per 407 that the gateway answers through the local proxy.
    void rejections();
};

/// The one engine: a `ProxyIsolate` and a `SystemProxy`.
class LocalProxyEngine final : public ProxyEngine {
    Q_OBJECT

public:
    /// `serviceOrigin` is the origin the program talks to; its domain is always bypassed.
    LocalProxyEngine(std::unique_ptr<SystemProxy> systemProxy, ExitCheckOptions exitCheck, std::string serviceOrigin,
                     std::chrono::milliseconds stopGrace = std::chrono::seconds(2), QObject* parent = nullptr);
    ~LocalProxyEngine() override;

    QCoro::Task<void> apply(GatewayEndpoint endpoint, std::function<void()> forwarding = {}) override;
    QCoro::Task<void> clear() override;
    QCoro::Task<void> recover() override;
    QCoro::Task<ExitInfo> checkExit() override;
    std::optional<int> port() const override;

private:
    QCoro::Task<int> _start();
    QCoro::Task<void> _setEndpoint(GatewayEndpoint endpoint);
    QCoro::Task<void> _stop();

    std::unique_ptr<SystemProxy> _systemProxy;
    ExitCheckOptions _exitCheck;
    std::vector<std::string> _builtInBypass;
    std::unique_ptr<ProxyIsolate> _worker;
    std::optional<std::vector<std::string>> _appliedBypassList;
};

}  // namespace vantrel
