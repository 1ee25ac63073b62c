/*
 * Drives the local proxy's worker and the desktop's proxy setting from the UI thread, turning the
 * worker's one-shot callbacks into awaitable tasks through answerOf. apply starts the worker,
 * hands it the endpoint, runs the forwarding hook and only then writes the desktop setting, and
 * only when the expanded bypass list differs from the one last written. clear undoes the desktop
 * first and then stops the worker. checkExitThrough fetches the IP-information JSON through the
 * local proxy's port, with a deadline per step, and parseExit turns the body into an ExitInfo or
 * throws ExitCheckError.
 */
#include "proxy/proxy_engine.h"

#include "platform/completion.h"
#include "platform/logging.h"
#include "proxy/bypass.h"
#include "proxy/proxy_isolate.h"
#include "proxy/system_proxy.h"

#include <vantrel/build_config.h>

#include <QCoroNetworkReply>
#include <QMetaObject>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslConfiguration>
#include <QTimer>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <exception>

namespace vantrel {

namespace {

// The answer of a one-shot callback API. The callback runs on the UI thread (the worker's answers
// are queued there), possibly before `start` returns.
template <typename T>
QCoro::Task<T> answerOf(std::function<void(std::function<void(T)>)> start) {
    // Held by shared_ptr and captured by the callback, so the callback can still write to it
    // whenever it runs, even before the coroutine reaches its wait.
    struct Answer {
        Completion arrived;
        std::optional<T> value;
    };
    auto answer = std::make_shared<Answer>();
    start([answer](T value) {
        // Only the first answer counts: a repeated call returns early once the completion reports
        // done, so value is set and finish is called at most once.
        if (answer->arrived.done()) return;
        answer->value.emplace(std::move(value));
        answer->arrived.finish();
    });
    co_await answer->arrived.wait();
    // value is engaged here, because arrived is finished only right after emplace.
    co_return std::move(*answer->value);
}

// Result type for worker calls whose answer carries no value.
struct Nothing {};

// Newline-joined form used to compare bypass lists by value: {"a","b"} gives "a\nb".
std::string joined(const std::vector<std::string>& list) {
    std::string out;
    for (std::size_t i = 0; i < list.size(); ++i) out += (i ? "\n" : "") + list[i];
    return out;
}

// Accepts only a JSON object with a non-empty text "ip". "country" may be missing, but if present
// it must be text, and it is lowercased, so "DE" becomes "de". Every other field is ignored.
ExitInfo parseExit(const QByteArray& body) {
    Json json;
    try {
        json = Json::parse(body.begin(), body.end());
    } catch (const Json::exception&) {
        // Also the answer for malformed UTF-8, which the parser refuses.
        throw ExitCheckError("IP check returned invalid JSON");
    }
    if (!json.is_object()) throw ExitCheckError("IP check returned no JSON object");
    // A missing key gives nullopt, and a present non-text value throws; for example "ip": 5 throws
    // "IP check returned a non-text ip".
    auto text = [&](const char* name) -> OptText {
        auto it = json.find(name);
        if (it == json.end()) return std::nullopt;
        if (!it->is_string()) throw ExitCheckError(std::string("IP check returned a non-text ") + name);
        return it->get<std::string>();
    };
    OptText ip = text("ip");
    OptText country = text("country");
    if (!ip || ip->empty()) throw ExitCheckError("IP check returned no address");
    if (country)
        std::transform(country->begin(), country->end(), country->begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return ExitInfo{*ip, country};
}

}  // namespace

ExitCheckOptions ExitCheckOptions::defaults() {
    return ExitCheckOptions{QUrl(QString::fromUtf8(build::ipInfoUrl)), {}, std::chrono::seconds(12)};
}

// Each call builds its own client, request and timer. Every failure surfaces as ExitCheckError,
// and success returns the parsed body.
QCoro::Task<ExitInfo> checkExitThrough(int port, ExitCheckOptions options) {
    // A client of its own, so that this check never shares a connection with other traffic
    // and closing it drops whatever it still holds.
    auto client = std::make_unique<QNetworkAccessManager>();
    // Every request of this client goes through the local HTTP proxy on loopback at port.
    client->setProxy(QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), static_cast<quint16>(port)));

    QUrl url = options.ipInfoUrl;
    QString path = url.path();
    if (path.endsWith(QLatin1Char('/'))) path.chop(1);
    url.setPath(path + QStringLiteral("/json"));

    QNetworkRequest request(url);
    request.setRawHeader("cache-control", "no-store");
    // Redirects are not followed, so a 3xx answer fails the 200 check below.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    if (!options.caCertificates.isEmpty()) {
        QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
        ssl.setCaCertificates(ssl.caCertificates() + options.caCertificates);
        request.setSslConfiguration(ssl);
    }

    QNetworkReply* reply = client->get(request);
    // Parented to the client: removing the client aborts and frees it.
    // A deadline per step, each from the end of the one before: until the request is sent
    // (connecting included), until the head, until the whole body. A trickle does not extend it.
    bool timedOut = false;
    QTimer step;
    step.setSingleShot(true);
    // The connection's context is reply, so it goes away with the reply. A timeout marks timedOut
    // and aborts, which finishes the reply with an error that is classified below.
    QObject::connect(&step, &QTimer::timeout, reply, [&timedOut, reply] {
        timedOut = true;
        reply->abort();
    });
    // Restarts the single-shot timer with the full limit. With 12 s, sending gets 12 s, then the
    // head gets 12 s from requestSent, then the body gets 12 s from the head.
    const auto nextStep = [&step, limit = options.stepTimeout] { step.start(limit); };
    QObject::connect(reply, &QNetworkReply::requestSent, &step, nextStep);
    QObject::connect(reply, &QNetworkReply::metaDataChanged, &step, nextStep);
    step.start(options.stepTimeout);
    co_await qCoro(reply).waitForFinished();
    step.stop();

    // Checked before the error, so an HTTP error answer is reported by its code. After an abort
    // before the head, status is invalid and the timeout check applies instead.
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (status.isValid() && status.toInt() != 200)
        throw ExitCheckError("IP check returned " + std::to_string(status.toInt()));
    if (timedOut || reply->error() == QNetworkReply::OperationCanceledError ||
        reply->error() == QNetworkReply::TimeoutError)
        throw ExitCheckError("IP check timed out");
    if (reply->error() != QNetworkReply::NoError) throw ExitCheckError(reply->errorString().toStdString());
    co_return parseExit(reply->readAll());
}

std::unique_ptr<ProxyEngine> ProxyEngine::forPlatform(std::shared_ptr<PersistentStore> store, std::string serviceOrigin,
                                                      ExitCheckOptions exitCheck) {
    return std::make_unique<LocalProxyEngine>(SystemProxy::forPlatform(std::move(store)), std::move(exitCheck),
                                              std::move(serviceOrigin));
}

LocalProxyEngine::LocalProxyEngine(std::unique_ptr<SystemProxy> systemProxy, ExitCheckOptions exitCheck,
                                   std::string serviceOrigin, std::chrono::milliseconds stopGrace, QObject* parent)
    : ProxyEngine(parent),
      _systemProxy(std::move(systemProxy)),
      _exitCheck(std::move(exitCheck)),
      _builtInBypass(bypassRulesForOrigin(serviceOrigin)) {
    // The worker calls this from its own thread; the queued call lands on ours and is dropped
    // if this object is gone by then.
    auto post = [this](std::function<void()> fn) {
        // Qt::QueuedConnection with this as context runs fn on this object's thread, whichever
        // thread calls post.
        QMetaObject::invokeMethod(this, std::move(fn), Qt::QueuedConnection);
    };
    LocalProxyOptions proxyOptions;
    proxyOptions.builtInBypass = _builtInBypass;
    // Runs on a worker thread; the logging is thread-safe.
    proxyOptions.log = [](const std::string& line) { qCWarning(lcProxy).noquote() << QString::fromStdString(line); };
    _worker = std::make_unique<ProxyIsolate>(post, std::move(proxyOptions), stopGrace);
    // The worker delivers this through post, so the signal is emitted on the UI thread.
    _worker->onRejected = [this] { Q_EMIT rejections(); };
}

LocalProxyEngine::~LocalProxyEngine() = default;

std::optional<int> LocalProxyEngine::port() const { return _worker->port(); }

QCoro::Task<int> LocalProxyEngine::_start() {
    using Result = std::pair<std::optional<int>, std::string>;
    const Result result = co_await answerOf<Result>([this](std::function<void(Result)> done) {
        _worker->start([done](std::optional<int> port, const std::string& error) { done({port, error}); });
    });
    // A failed start throws, with the worker's text or a generic one when the text is empty.
    if (!result.first) throw std::runtime_error(result.second.empty() ? "The proxy did not start" : result.second);
    co_return *result.first;
}

QCoro::Task<void> LocalProxyEngine::_setEndpoint(GatewayEndpoint endpoint) {
    // endpoint lives in this coroutine's frame until answerOf finishes, so capturing it by
    // reference stays valid while start runs.
    co_await answerOf<Nothing>(
        [this, &endpoint](std::function<void(Nothing)> done) { _worker->setEndpoint(endpoint, [done] { done({}); }); });
}

QCoro::Task<void> LocalProxyEngine::_stop() {
    co_await answerOf<Nothing>([this](std::function<void(Nothing)> done) { _worker->stop([done] { done({}); }); });
}

QCoro::Task<void> LocalProxyEngine::apply(GatewayEndpoint endpoint, std::function<void()> forwarding) {
    // Returns at once with the known port when the worker is already listening.
    const int port = co_await _start();
    co_await _setEndpoint(endpoint);
    if (forwarding) forwarding();
    std::vector<std::string> list = expandedBypassList(_builtInBypass, endpoint.bypassList);
    // With an unchanged list, only the endpoint changes: the desktop is not written again.
    if (_appliedBypassList && joined(*_appliedBypassList) == joined(list)) co_return;

    // The exception is stored and handled after the try, because C++ does not allow co_await
    // inside a catch handler.
    std::exception_ptr failure;
    try {
        co_await _systemProxy->enable(port, list);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // A failure of the clean-up replaces the first one.
        co_await clear();
        std::rethrow_exception(failure);
    }
    // Recorded only after the desktop write succeeds, so a failed apply leaves the list unset and
    // the next apply writes again.
    _appliedBypassList = std::move(list);
}

QCoro::Task<void> LocalProxyEngine::clear() {
    // If disable throws, the worker keeps running and the recorded list is kept.
    co_await _systemProxy->disable();
    // Resetting forces the next apply to write the desktop even with the same list.
    _appliedBypassList.reset();
    co_await _stop();
}

// Touches only the desktop settings and leaves any running worker alone.
QCoro::Task<void> LocalProxyEngine::recover() { co_await _systemProxy->disable(); }

QCoro::Task<ExitInfo> LocalProxyEngine::checkExit() {
    auto port = _worker->port();
    // A port exists only between a successful start and the next stop.
    if (!port) throw ProxyStateError("Not connected");
    co_return co_await checkExitThrough(*port, _exitCheck);
}

}  // namespace vantrel
