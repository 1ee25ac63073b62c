/*
 * Talks to the Vantrel service over HTTPS and turns its JSON into the app's accounts, memberships,
 * proxy credentials and carrier names. `_request` sends one GET with per-step timeouts and maps
 * transport failures and HTTP statuses to ApiException. `_user` adds the key headers and unwraps
 * the service's data/error envelope, and `_proxyConfig` and `_geo` cache on top of it. The public
 * methods run through `guarded`, so a malformed answer surfaces as the generic unexpected-response
 * error. `useSession` sets the key that later calls use, and a change of key drops the cached
 * configuration; place lists come from the offline GeoCatalog.
 */
#include "data/http_api.h"

#include "data/endpoints.h"
#include "i18n/i18n.h"
#include "platform/completion.h"
#include "platform/logging.h"

#include <nlohmann/json.hpp>

#include <QCoroNetworkReply>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslConfiguration>
#include <QStringDecoder>
#include <QTimer>
#include <QUrl>
#include <QUrlQuery>

#include <algorithm>
#include <cmath>
#include <coroutine>
#include <limits>
#include <map>
#include <set>

namespace vantrel {

using namespace std::chrono_literals;

namespace {

// A cached or still pending configuration younger than this is shared by `_proxyConfig` calls that
// do not ask for a fresh one.
constexpr auto configCacheLife = 60s;
// A carrier list stored by `_geo` is served without a request for this long; an older one is still
// returned when the request fails.
constexpr auto carrierCacheLife = 24h;

ApiException unexpectedResponse() {
    return ApiException(ApiErrorCode::server, tr(QStringLiteral("Unexpected response from Vantrel.")));
}

ApiException notSignedIn() { return ApiException(ApiErrorCode::unauthorized, tr(QStringLiteral("Not signed in"))); }

// A member that is present and not null; none otherwise (also when `obj` is no object).
const Json* member(const Json& obj, const char* name) {
    if (!obj.is_object()) return nullptr;
    auto it = obj.find(name);
    // A member sent as JSON null counts as absent, so optional members that the service nulls read
    // the same as missing ones.
    if (it == obj.end() || it->is_null()) return nullptr;
    return &*it;
}

// A member the service must send as text; a wrong type is an unexpected response.
std::string requiredText(const Json& obj, const char* name) {
    const Json* v = member(obj, name);
    // The invalid_argument is not shown to the user: `guarded` logs it and reports the generic
    // unexpected-response error instead.
    if (!v || !v->is_string()) throw std::invalid_argument(std::string("member not text: ") + name);
    return v->get<std::string>();
}

// Unlike `textIfAny`, a member that is present but not text is an error here; only absence or null
// gives none.
OptText optionalText(const Json& obj, const char* name) {
    const Json* v = member(obj, name);
    if (!v) return std::nullopt;
    if (!v->is_string()) throw std::invalid_argument(std::string("member not text: ") + name);
    return v->get<std::string>();
}

// Text when it is text, else none; for members that are only compared.
OptText textIfAny(const Json& obj, const char* name) {
    const Json* v = member(obj, name);
    if (!v || !v->is_string()) return std::nullopt;
    return v->get<std::string>();
}

// Saturates instead of overflowing: an unsigned value above INT64_MAX gives INT64_MAX, and a float
// is truncated toward zero (3.9 gives 3, -3.9 gives -3, 1e19 gives INT64_MAX).
std::int64_t toInteger(const Json& v) {
    if (v.is_number_integer()) {
        if (v.is_number_unsigned() && v.get<std::uint64_t>() > std::uint64_t(std::numeric_limits<std::int64_t>::max()))
            return std::numeric_limits<std::int64_t>::max();
        return v.get<std::int64_t>();
    }
    if (v.is_number_float()) {
        const double d = std::trunc(v.get<double>());
        // 9.2e18 lies just below 2^63 (about 9.223e18), so every value that reaches the cast fits
        // in int64.
        if (d >= 9.2e18) return std::numeric_limits<std::int64_t>::max();
        if (d <= -9.2e18) return std::numeric_limits<std::int64_t>::min();
        return static_cast<std::int64_t>(d);
    }
    // Text, booleans and the rest throw, so callers check `is_number` before calling when absence
    // must stay harmless.
    throw std::invalid_argument("not a number");
}

// Works byte by byte through std::tolower, so only single-byte letters of the current C locale
// change.
std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

std::string upper(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return s;
}

bool startsWithIgnoringCase(const std::string& text, std::string_view prefix) {
    // Only the text side is lowered, so `prefix` must already be lower case: "Residential
    // Rotating" matches "residential".
    return text.size() >= prefix.size() && lower(text.substr(0, prefix.size())) == prefix;
}

// The JSON array's elements that are objects; anything else is an empty list.
std::vector<const Json*> objects(const Json* value) {
    std::vector<const Json*> out;
    if (!value || !value->is_array()) return out;
    for (const auto& v : *value)
        if (v.is_object()) out.push_back(&v);
    return out;
}

std::optional<DateTime> dateOf(const Json* v) {
    if (!v || !v->is_string()) return std::nullopt;
    return parseIso(v->get<std::string>());
}

// Unknown pool words give none, and `_toMembership` then falls back to the plan's pool and finally
// to full.
std::optional<ResidentialPool> poolOf(const Json* v) {
    if (!v || !v->is_string()) return std::nullopt;
    const auto& s = v->get_ref<const std::string&>();
    if (s == "full") return ResidentialPool::full;
    if (s == "country") return ResidentialPool::country;
    if (s == "non-geo") return ResidentialPool::nonGeo;
    return std::nullopt;
}

// Needs the quota and at least one of used or remaining. Remaining, when sent, is taken as is;
// otherwise it is quota minus used. For example, quota 1000 and used 400 give remaining 600.
std::optional<Traffic> residentialTraffic(const Json* usage) {
    if (!usage) return std::nullopt;
    const Json* quota = member(*usage, "quota_bytes");
    const Json* used = member(*usage, "used_bytes");
    const Json* remaining = member(*usage, "remaining_bytes");
    const bool hasUsed = used && used->is_number();
    const bool hasRemaining = remaining && remaining->is_number();
    if (!quota || !quota->is_number() || (!hasUsed && !hasRemaining)) return std::nullopt;
    const std::int64_t quotaBytes = toInteger(*quota);
    std::int64_t usedBytes = 0;
    if (hasUsed) {
        usedBytes = toInteger(*used);
    } else {
        usedBytes = std::max<std::int64_t>(0, quotaBytes - toInteger(*remaining));
    }
    const std::int64_t remainingBytes = hasRemaining ? toInteger(*remaining) : quotaBytes - usedBytes;
    return Traffic{quotaBytes, remainingBytes};
}

User toUser(const Json& data) {
    if (!data.is_object()) throw std::invalid_argument("user is not an object");
    User user;
    const Json* id = member(data, "user_id");
    // A missing id becomes the text "null", the same text that dumping a JSON null would give; a
    // numeric id such as 42 becomes "42".
    if (!id) user.id = "null";
    else if (id->is_string()) user.id = id->get<std::string>();
    else user.id = id->dump();
    user.email = optionalText(data, "email").value_or("");
    std::string joined;
    // First and last names are joined with one space, skipping empty parts: "Ada" with no last
    // name gives "Ada".
    for (const char* part : {"first_name", "last_name"}) {
        const auto text = textIfAny(data, part);
        if (!text || text->empty()) continue;
        if (!joined.empty()) joined += ' ';
        joined += *text;
    }
    const QString trimmed = QString::fromStdString(joined).trimmed();
    user.username = optionalText(data, "username");
    // When both name parts are missing or blank, the display name falls back to the username,
    // which may itself be none.
    user.name = trimmed.isEmpty() ? user.username : OptText(trimmed.toStdString());
    if (const Json* balance = member(data, "wallet_balance")) {
        // Unlike most members, a balance of the wrong type fails the whole user rather than being
        // ignored.
        if (!balance->is_number()) throw std::invalid_argument("wallet_balance is not a number");
        user.walletBalance = balance->get<double>();
    }
    // An absent or null currency reads as USD.
    user.currency = optionalText(data, "currency").value_or("USD");
    return user;
}

// Every failure leaves the client as an ApiException; anything else (malformed UTF-8, a member
// of the wrong type) becomes the generic message instead of escaping as a foreign error.
template <typename T>
QCoro::Task<T> guarded(QCoro::Task<T> task) {
    try {
        co_return co_await std::move(task);
    } catch (const ApiException&) {
        throw;
    } catch (...) {
        // The underlying error text is only logged; the caller sees the localized generic message
        // thrown below.
        qCWarning(lcData) << "unexpected response:" << currentErrorText();
    }
    throw unexpectedResponse();
}

// Holds either the value or the caught error, so several tasks can each be awaited in turn without
// an early failure leaving the others unawaited.
struct Settled {
    Json value;
    std::exception_ptr error;
};

// Never throws: the task's exception is stored in `error` for the caller to rethrow after every
// task has finished.
QCoro::Task<Settled> settle(QCoro::Task<Json> task) {
    Settled out;
    try {
        out.value = co_await std::move(task);
    } catch (...) {
        out.error = std::current_exception();
    }
    co_return out;
}

}  // namespace

// A proxy-configuration result that several callers wait for together.
struct HttpVantrelApi::PendingJson {
    Completion done;
    Json value;
    std::exception_ptr error;

    // The value is stored before `done.finish()` so that each waiter resumed by it reads the
    // result already set.
    void finish(Json result) {
        value = std::move(result);
        done.finish();
    }
    void fail(std::exception_ptr failure) {
        error = std::move(failure);
        done.finish();
    }
};

HttpVantrelApi::HttpVantrelApi(std::string origin, std::shared_ptr<PersistentStore> store)
    : HttpVantrelApi(std::move(origin), std::move(store), Options{}) {}

HttpVantrelApi::HttpVantrelApi(std::string origin, std::shared_ptr<PersistentStore> store, Options options)
    : _origin(std::move(origin)), _store(std::move(store)), _options(std::move(options)) {
    while (!_origin.empty() && _origin.back() == '/') _origin.pop_back();
    // connectToHostEncrypted hands out no reply; the one it makes ends here.
    QObject::connect(&_nam, &QNetworkAccessManager::finished, &_nam, [this](QNetworkReply* reply) {
        // Warm-up replies are recognised by the "preconnect-" scheme prefix. Replies made by
        // `_request` are owned and deleted there, and are left alone here.
        if (!reply->url().scheme().startsWith(QLatin1String("preconnect-"))) return;
        // Keeps `_warmUps` at the number of warm-up connections still being made, which `_request`
        // reads to start its connect limit itself.
        --_warmUps;
        if (reply->error() != QNetworkReply::NoError)
            qCDebug(lcData) << "warming the connection up failed:" << reply->errorString();
        reply->deleteLater();
    });
}

HttpVantrelApi::~HttpVantrelApi() = default;

// When Options.clock is set, it replaces the system clock for every cache age and expiry check in
// this class.
DateTime HttpVantrelApi::_now() const { return _options.clock ? _options.clock() : now(); }

QSslConfiguration HttpVantrelApi::_sslConfiguration() const {
    QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
    // The configured certificates are added to the system defaults, not used instead of them.
    ssl.addCaCertificates(_options.caCertificates);
    return ssl;
}

void HttpVantrelApi::warmUp(int requests) {
    const QUrl origin(QString::fromStdString(_origin));
    // Only an https origin with a host is warmed up; an http or malformed origin does nothing.
    if (origin.scheme() != QLatin1String("https") || origin.host().isEmpty()) return;
    // Requests may speak HTTP/2, and they share the connections made here: offered only
    // HTTP/1.1, the first would settle the host on that for them. Over HTTP/2 the manager
    // keeps one connection per host, which every warm-up then shares; over HTTP/1.1 each
    // opens one more, for one request at a time.
    QSslConfiguration ssl = _sslConfiguration();
    ssl.setAllowedNextProtocols({QSslConfiguration::ALPNProtocolHTTP2, QSslConfiguration::NextProtocolHttp1_1});
    for (int i = 0; i < requests; ++i) {
        // Each connection counts in `_warmUps` until the finished handler in the constructor sees
        // its reply.
        ++_warmUps;
        _nam.connectToHostEncrypted(origin.host(), static_cast<quint16>(origin.port(443)), ssl);
    }
}

void HttpVantrelApi::useSession(const std::optional<Session>& session) {
    OptText key = session ? OptText(session->apiKey) : std::nullopt;
    // Any change of key, including signing out, drops the cached configuration so plans are never
    // served across accounts; the same key keeps it.
    if (key != _key) _configCache.reset();
    _key = std::move(key);
}

QCoro::Task<Json> HttpVantrelApi::_request(std::string path, Headers headers) {
    // The constructor removed trailing slashes from `_origin`, so a path starting with "/" gives
    // exactly one slash.
    QNetworkRequest request(QUrl(QString::fromStdString(_origin + path)));
    request.setRawHeader("accept", "application/json");
    // These are set after the accept header, so a caller's header of the same name replaces it.
    for (const auto& [name, value] : headers) request.setRawHeader(name, value);
    // The key headers must never follow a redirect to another host: a 3xx is an answer like any other.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    // Only set when extra certificates are configured; otherwise the manager's default
    // configuration applies.
    if (!_options.caCertificates.isEmpty()) request.setSslConfiguration(_sslConfiguration());

    // `deleteLater` instead of delete, because the reply is a QObject whose signals may still be
    // delivered when the frame ends.
    std::unique_ptr<QNetworkReply, void (*)(QNetworkReply*)> reply(_nam.get(request),
                                                                   [](QNetworkReply* r) { r->deleteLater(); });

    // One limit per step (until sent, until the head, until the body), and one for connecting.
    bool timedOut = false;
    QTimer stepTimer;
    QTimer connectTimer;
    stepTimer.setSingleShot(true);
    connectTimer.setSingleShot(true);
    // Captures `timedOut` by reference, which holds because both timers live in this frame and are
    // stopped before it ends. `abort` finishes the reply as cancelled, and the flag tells that
    // apart from other failures.
    auto expire = [&timedOut, r = reply.get()] {
        timedOut = true;
        r->abort();
    };
    QObject::connect(&stepTimer, &QTimer::timeout, reply.get(), expire);
    QObject::connect(&connectTimer, &QTimer::timeout, reply.get(), expire);
    // The connect limit covers the span from the socket starting until TLS is up or the request
    // has been sent, whichever comes first.
    QObject::connect(reply.get(), &QNetworkReply::socketStartedConnecting, &connectTimer,
                     [&] { connectTimer.start(_options.connectTimeout); });
    QObject::connect(reply.get(), &QNetworkReply::encrypted, &connectTimer, [&] { connectTimer.stop(); });
    // Once the request is sent, a new full step starts for the head to arrive.
    QObject::connect(reply.get(), &QNetworkReply::requestSent, &stepTimer, [&] {
        connectTimer.stop();
        stepTimer.start(_options.stepTimeout);
    });
    // Each head update restarts the step, so the body gets a full stepTimeout after the last one;
    // with 10 s, sending, the head and the body may each take up to 10 s.
    QObject::connect(reply.get(), &QNetworkReply::metaDataChanged, &stepTimer,
                     [&] { stepTimer.start(_options.stepTimeout); });
    // The first step runs until the request is sent.
    stepTimer.start(_options.stepTimeout);
    // A request that waits for the connection a warm-up is still making starts none of its own
    // (no socketStartedConnecting): the connection limit then counts from here.
    if (_warmUps > 0) connectTimer.start(_options.connectTimeout);

    co_await qCoro(reply.get()).waitForFinished();
    // Both timers are stopped so neither can abort the finished reply while its result is read.
    stepTimer.stop();
    connectTimer.stop();

    const QVariant statusAttr = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const auto error = reply->error();
    // Errors below 200 are connection, TLS and proxy failures; 300-399 are protocol failures
    // such as a connection closed in the middle of the body.
    const bool transportError = (error > QNetworkReply::NoError && error < 200) || (error >= 300 && error < 400);
    if (timedOut || transportError || !statusAttr.isValid()) {
        throw ApiException(ApiErrorCode::network,
                           tr(QStringLiteral("Couldn't reach Vantrel. Check your connection and try again.")));
    }

    const QByteArray body = reply->readAll();
    // The whole body is decoded only to check that it is valid UTF-8, and the text is thrown away.
    // This runs before the status checks, so any answer that is not UTF-8 becomes the generic
    // error through `guarded`.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    (void)QString(utf8.decode(body));
    if (utf8.hasError()) throw std::invalid_argument("body is not UTF-8");

    const int status = statusAttr.toInt();
    // 401 and 429 are checked before the 2xx range so they get their own codes and messages.
    if (status == 401) throw ApiException(ApiErrorCode::unauthorized, tr(QStringLiteral("Invalid API key")));
    if (status == 429)
        throw ApiException(ApiErrorCode::rateLimited,
                           tr(QStringLiteral("Too many requests. Wait a minute and try again.")));
    // Redirects are not followed, so a 3xx lands here as a server error, for example "Vantrel
    // returned 302. Try again later."
    if (status < 200 || status > 299) {
        throw ApiException(ApiErrorCode::server, trf(QStringLiteral("Vantrel returned {status}. Try again later."),
                                                     {{QStringLiteral("status"), status}}));
    }
    // Parsing with exceptions off yields a discarded value for invalid JSON instead of throwing.
    Json decoded = Json::parse(body.constBegin(), body.constEnd(), nullptr, false);
    if (decoded.is_discarded()) throw unexpectedResponse();
    co_return decoded;
}

QCoro::Task<Json> HttpVantrelApi::_user(std::string path, OptText key) {
    // An explicit key, used while verifying, takes precedence over the session key.
    const OptText useKey = key ? key : _key;
    if (!useKey) throw notSignedIn();
    const QByteArray k = QByteArray::fromStdString(*useKey);
    Headers headers;
    headers.emplace_back(QByteArrayLiteral("Authorization"), QByteArrayLiteral("Bearer ") + k);
    // The key is sent both as a bearer token and as X-Api-Key.
    headers.emplace_back(QByteArrayLiteral("X-Api-Key"), k);
    Json body = co_await _request(std::move(path), std::move(headers));
    if (!body.is_object()) throw unexpectedResponse();
    const Json* error = member(body, "error");
    if (!error) {
        auto it = body.find("data");
        // Without an error member the payload is `data`; a missing `data` gives a null Json, which
        // callers treat as empty.
        co_return it == body.end() ? Json() : *it;
    }
    const Json* code = member(body, "code");
    // The code is compared as a number, so 401 and 401.0 both mean unauthorized; the text "401"
    // does not.
    const bool unauthorized = code && code->is_number() && code->get<double>() == 401;
    // An error that is not text is dumped as JSON and used as the message.
    const std::string message = error->is_string() ? error->get<std::string>() : error->dump();
    throw ApiException(unauthorized ? ApiErrorCode::unauthorized : ApiErrorCode::server, message);
}

QCoro::Task<Json> HttpVantrelApi::_proxyConfig(bool fresh) {
    // Signed out is cached under the empty key, but `_user` then throws notSignedIn before any
    // request.
    const std::string key = _key.value_or("");
    if (!fresh && _configCache && _configCache->key == key) {
        const auto age = _now() - _configCache->at;
        // A negative age (the clock moved back) is not trusted, and a new request is made. Waiters
        // may join a request that is still running.
        if (age >= decltype(age)::zero() && age < configCacheLife) {
            const auto pending = _configCache->result;
            co_await pending->done.wait();
            if (pending->error) std::rethrow_exception(pending->error);
            // A copy: QCoro's return_value moves from any lvalue it is given, and others share it.
            Json config = pending->value;
            co_return config;
        }
    }

    auto pending = std::make_shared<PendingJson>();
    // The entry is installed before the first wait, so calls that arrive in the meantime join this
    // request instead of starting their own; a fresh call replaces it the same way.
    _configCache = ConfigCache{_now(), key, pending};
    try {
        const Json data = co_await _user(std::string(endpoints::userProxyConfig));
        Json config = Json::object();
        // Only plans and workspaces are kept; a missing one becomes an empty array.
        for (const char* name : {"plans", "workspaces"}) {
            const Json* v = member(data, name);
            config[name] = v ? *v : Json::array();
        }
        pending->finish(config);
        co_return config;
    } catch (...) {
        // The next caller asks again; this caller and those waiting get the failure.
        if (_configCache && _configCache->result == pending) _configCache.reset();
        pending->fail(std::current_exception());
        throw;
    }
}

QCoro::Task<User> HttpVantrelApi::_me(OptText key) {
    const Json data = co_await _user(std::string(endpoints::userMe), std::move(key));
    co_return toUser(data);
}

QCoro::Task<Session> HttpVantrelApi::verifyApiKey(std::string apiKey) {
    // Surrounding whitespace is trimmed, so a pasted key with a trailing newline still verifies.
    const std::string key = QString::fromStdString(apiKey).trimmed().toStdString();
    // Coroutine lambdas take what they need as parameters: captures die at the first wait.
    auto verify = [](HttpVantrelApi* self, std::string key) -> QCoro::Task<Session> {
        if (key.empty()) throw ApiException(ApiErrorCode::unauthorized, tr(QStringLiteral("Invalid API key")));
        User user = co_await self->_me(key);
        Session session{std::move(user), key, now()};
        // A verified key becomes the session key at once; if it differs from the old key, the
        // cached configuration is dropped.
        self->useSession(session);
        co_return session;
    };
    return guarded(verify(this, key));
}

QCoro::Task<User> HttpVantrelApi::me() { return guarded(_me(std::nullopt)); }

MembershipPtr HttpVantrelApi::_toMembership(const std::string& id, const Json& m, const Json* plan,
                                            const Json* usage) const {
    // Type is decided in order: a plan makes it isp when the plan's type is "isp" and residential
    // otherwise. Without a plan, the static residential service is skipped, a pool means
    // residential, and otherwise the category's prefix decides. If none applies, the result is
    // null and the membership is left out.
    const OptText planType = plan ? textIfAny(*plan, "type") : std::nullopt;

    std::optional<ProductType> type;
    if (plan) {
        type = planType == "isp" ? ProductType::isp : ProductType::residential;
    } else if (textIfAny(m, "service") == "static-residential-proxies") {
        type = std::nullopt;
    } else if (member(m, "pool")) {
        type = ProductType::residential;
    } else {
        const std::string category = textIfAny(m, "category").value_or("");
        if (startsWithIgnoringCase(category, "residential")) type = ProductType::residential;
        else if (startsWithIgnoringCase(category, "isp")) type = ProductType::isp;
    }
    if (!type) return nullptr;

    const DateTime current = _now();
    // A missing or unreadable expiry counts as now, which makes the membership expired, since now
    // is not later than itself.
    const DateTime expiresAt = dateOf(member(m, "expires_at")).value_or(current);
    const bool expired = !(expiresAt > current);

    // The first non-empty text among the membership's product, the plan's product, its name.
    std::string name = id;
    for (const auto& candidate :
         {textIfAny(m, "product"), plan ? textIfAny(*plan, "product") : std::nullopt, textIfAny(m, "name")}) {
        if (candidate && !candidate->empty()) {
            name = *candidate;
            break;
        }
    }

    // Precedence is expired, then suspended (no plan on the gateway), then expiring, then active.
    // With 48 h left and no renews_at it is expiring; with renews_at it stays active.
    MembershipStatus status = MembershipStatus::active;
    if (expired) {
        status = MembershipStatus::expired;
    } else if (!plan) {
        status = MembershipStatus::suspended;
    } else if (member(m, "canceled_at") || textIfAny(m, "color") == "warning" ||
               (!member(m, "renews_at") && expiresAt - current < 72h)) {
        status = MembershipStatus::expiring;
    }

    const auto renewsAt = dateOf(member(m, "renews_at"));
    std::string dashboardUrl = endpoints::membershipPage(_origin, id);

    std::optional<Workspace> workspace;
    // The membership's own workspace wins over the plan's.
    if (const Json* own = member(m, "workspace")) workspace = Workspace::fromJson(*own);
    else if (plan && member(*plan, "workspace")) workspace = Workspace::fromJson(*member(*plan, "workspace"));

    if (*type == ProductType::isp) {
        std::vector<const Json*> addresses;
        // Addresses come only from an isp plan, so a membership typed isp by its category alone
        // has zero addresses.
        if (plan && planType == "isp") addresses = objects(member(*plan, "proxies"));
        std::vector<std::string> countries;
        for (const Json* address : addresses) {
            const auto country = textIfAny(*address, "country");
            if (!country) continue;
            const std::string code = lower(*country);
            // Countries are lower-cased and kept once in first-seen order: "US", "us", "DE" give
            // us, de.
            if (std::find(countries.begin(), countries.end(), code) == countries.end()) countries.push_back(code);
        }
        return std::make_shared<IspMembership>(id, workspace, name, status, expiresAt, renewsAt,
                                               std::move(dashboardUrl), static_cast<std::int64_t>(addresses.size()),
                                               std::move(countries));
    }

    const Json* residentialPlan = plan && planType == "residential" ? plan : nullptr;
    // The pool comes from the membership, then from a residential plan, and defaults to full;
    // traffic comes from the matching usage entry.
    auto pool = poolOf(member(m, "pool"));
    if (!pool && residentialPlan) pool = poolOf(member(*residentialPlan, "pool"));
    return std::make_shared<ResidentialMembership>(id, workspace, name, status, expiresAt, renewsAt,
                                                   std::move(dashboardUrl), pool.value_or(ResidentialPool::full),
                                                   residentialTraffic(usage));
}

QCoro::Task<MembershipCatalog> HttpVantrelApi::memberships() {
    auto run = [](HttpVantrelApi* self) -> QCoro::Task<MembershipCatalog> {
        // All three start before the first wait.
        auto membershipTask = settle(self->_user(std::string(endpoints::userMemberships)));
        auto usageTask = settle(self->_user(std::string(endpoints::userUsage)));
        auto configTask = settle(self->_proxyConfig(true));
        const Settled membershipData = co_await std::move(membershipTask);
        const Settled usageData = co_await std::move(usageTask);
        const Settled config = co_await std::move(configTask);
        for (const Settled* s : {&membershipData, &usageData, &config})
            if (s->error) std::rethrow_exception(s->error);

        // Usage entries are keyed by id; for a duplicate id, `emplace` keeps the first.
        std::map<std::string, const Json*> usageById;
        for (const Json* u : objects(member(usageData.value, "memberships")))
            if (const auto id = textIfAny(*u, "id")) usageById.emplace(*id, u);

        // Plans are keyed by their hash, which matches a membership's id in the membership
        // object's keys.
        std::map<std::string, const Json*> planById;
        for (const Json* p : objects(member(config.value, "plans")))
            if (const auto hash = textIfAny(*p, "hash")) planById.emplace(*hash, p);

        MembershipCatalog catalog;
        if (membershipData.value.is_object()) {
            for (auto it = membershipData.value.begin(); it != membershipData.value.end(); ++it) {
                // Members of the membership object that are not objects are skipped.
                if (!it.value().is_object()) continue;
                const std::string& id = it.key();
                auto plan = planById.find(id);
                auto usage = usageById.find(id);
                auto membership = self->_toMembership(id, it.value(), plan == planById.end() ? nullptr : plan->second,
                                                      usage == usageById.end() ? nullptr : usage->second);
                if (membership) catalog.memberships.push_back(std::move(membership));
            }
        }

        // Workspaces from the configuration come first, then those named only by memberships, each
        // id once.
        std::set<std::string> seen;
        for (const Json* w : objects(member(config.value, "workspaces"))) {
            auto workspace = Workspace::fromJson(*w);
            if (workspace && seen.insert(workspace->id).second) catalog.workspaces.push_back(*workspace);
        }
        for (const auto& m : catalog.memberships)
            if (m->workspace && seen.insert(m->workspace->id).second) catalog.workspaces.push_back(*m->workspace);
        // Personal workspaces sort before the others, then by case-insensitive name; the sort is
        // stable, so equal names keep their earlier order.
        std::stable_sort(catalog.workspaces.begin(), catalog.workspaces.end(),
                         [](const Workspace& a, const Workspace& b) {
                             if (a.personal != b.personal) return a.personal;
                             return QString::fromStdString(a.name).toLower() < QString::fromStdString(b.name).toLower();
                         });
        co_return catalog;
    };
    return guarded(run(this));
}

QCoro::Task<ProxyCredentials> HttpVantrelApi::credentials(std::string membershipId) {
    auto run = [](HttpVantrelApi* self, std::string id) -> QCoro::Task<ProxyCredentials> {
        // Always fetches a fresh configuration, so the credentials reflect the gateway's current
        // state.
        const Json config = co_await self->_proxyConfig(true);
        const Json* plan = nullptr;
        for (const Json* p : objects(member(config, "plans"))) {
            if (textIfAny(*p, "hash") == id) {
                plan = p;
                break;
            }
        }
        if (!plan)
            throw ApiException(ApiErrorCode::validation,
                               tr(QStringLiteral("This plan is not active on the gateway yet.")));

        // A plan without a protocol is taken as HTTP; "socks5" gives a message naming SOCKS5.
        if (const auto protocol = optionalText(*plan, "protocol"); protocol && lower(*protocol) != "http") {
            throw ApiException(ApiErrorCode::validation,
                               trf(QStringLiteral("This plan uses {protocol}, which the app can't connect to yet."),
                                   {{QStringLiteral("protocol"), QString::fromStdString(upper(*protocol))}}));
        }

        ProxyCredentials credentials;
        // Any type other than "residential" is treated as isp.
        const bool residential = textIfAny(*plan, "type") == "residential";
        credentials.type = residential ? ProductType::residential : ProductType::isp;
        // A missing host, port or password, or an entry point without key or host, fails the whole
        // call with the generic error.
        credentials.host = requiredText(*plan, "host");
        const Json* port = member(*plan, "port");
        if (!port || !port->is_number()) throw std::invalid_argument("port is not a number");
        credentials.port = toInteger(*port);
        credentials.password = requiredText(*plan, "password");
        if (residential) {
            credentials.username = requiredText(*plan, "username");
            for (const Json* e : objects(member(*plan, "entry_points")))
                credentials.entryPoints.push_back({requiredText(*e, "key"), requiredText(*e, "host")});
            const Json* targeting = member(*plan, "targeting");
            const Json* sticky = targeting ? member(*targeting, "sticky_session") : nullptr;
            // Sticky sessions default to on when the flag is absent or not a boolean.
            credentials.stickySession = sticky && sticky->is_boolean() ? sticky->get<bool>() : true;
        }
        co_return credentials;
    };
    return guarded(run(this, std::move(membershipId)));
}

QCoro::Task<Json> HttpVantrelApi::_geo(std::vector<std::pair<std::string, std::string>> query) {
    if (!_key) throw notSignedIn();
    QUrlQuery urlQuery;
    for (const auto& [name, value] : query)
        urlQuery.addQueryItem(QString::fromStdString(name), QString::fromStdString(value));
    const std::string queryText = urlQuery.toString(QUrl::FullyEncoded).toStdString();
    // The cache key is the encoded query, so the same country always maps to the same stored list.
    const std::string cacheKey = "geo:asns:" + queryText;

    const auto cached = co_await _store->readCache(cacheKey);
    if (cached) {
        const auto age = _now() - cached->at;
        // A fresh stored list is returned without any request; a negative age is ignored.
        if (age >= decltype(age)::zero() && age < carrierCacheLife) co_return cached->data;
    }

    std::string path = std::string(endpoints::residentialGeo) + "asns";
    if (!queryText.empty()) path += "?" + queryText;
    std::exception_ptr failure;
    try {
        Headers headers;
        // Only X-Api-Key is sent, and the answer is read as a bare array rather than through
        // `_user`'s envelope.
        headers.emplace_back(QByteArrayLiteral("X-Api-Key"), QByteArray::fromStdString(*_key));
        const Json answer = co_await _request(path, std::move(headers));
        // An answer that is not an array is stored and returned as an empty list.
        Json list = answer.is_array() ? answer : Json::array();
        co_await _store->writeCache(cacheKey, list);
        co_return list;
    } catch (...) {
        failure = std::current_exception();
    }
    // A stale list beats none, whatever went wrong (a malformed answer, a cache that cannot be
    // written), except when the key itself was refused.
    bool refusedKey = false;
    try {
        // Rethrown only to tell an ApiException, whose code matters, apart from any other failure.
        std::rethrow_exception(failure);
    } catch (const ApiException& e) {
        refusedKey = e.code() == ApiErrorCode::unauthorized;
        qCWarning(lcData) << "loading the carriers failed:" << e.what();
    } catch (...) {
        qCWarning(lcData) << "loading the carriers failed:" << currentErrorText();
    }
    // Without a stored list, or when the key was refused, the original failure propagates.
    if (!cached || refusedKey) std::rethrow_exception(failure);
    co_return cached->data;
}

QCoro::Task<std::vector<IspIp>> HttpVantrelApi::ispIps(std::string membershipId) {
    auto run = [](HttpVantrelApi* self, std::string id) -> QCoro::Task<std::vector<IspIp>> {
        // Not fresh: a configuration up to 60 s old, or one still pending, is reused.
        const Json config = co_await self->_proxyConfig();
        const Json* plan = nullptr;
        for (const Json* p : objects(member(config, "plans"))) {
            // The plan must match both the id and the isp type; otherwise the membership has no
            // addresses and the list is empty.
            if (textIfAny(*p, "hash") == id && textIfAny(*p, "type") == "isp") {
                plan = p;
                break;
            }
        }
        if (!plan) co_return std::vector<IspIp>{};
        const auto addresses = objects(member(*plan, "proxies"));

        const GeoCatalogPtr catalog = co_await GeoCatalog::load();
        std::map<std::int64_t, std::string> names;
        std::vector<std::string> lookUp;
        for (const Json* a : addresses) {
            const Json* asn = member(*a, "asn");
            if (!asn || !asn->is_number()) continue;
            const std::int64_t number = toInteger(*asn);
            // Names come from the offline catalog first; a number missing there queues one lookup
            // for its address's country, each country once.
            if (names.count(number)) continue;
            if (auto name = catalog->carrierName(number)) {
                names.emplace(number, *name);
            } else if (const auto country = textIfAny(*a, "country")) {
                const std::string code = lower(*country);
                if (std::find(lookUp.begin(), lookUp.end(), code) == lookUp.end()) lookUp.push_back(code);
            }
        }

        // The lookups run in parallel; a failed one counts as an empty list.
        std::vector<QCoro::Task<Settled>> lookups;
        // `settle` makes a failed country count as an empty list instead of failing the others.
        for (const auto& code : lookUp) lookups.push_back(settle(self->_geo({{"country", code}})));
        for (auto& lookup : lookups) {
            const Settled answer = co_await std::move(lookup);
            if (answer.error) continue;
            for (const Json* entry : objects(&answer.value)) {
                const Json* asn = member(*entry, "asn");
                if (!asn || !asn->is_number()) continue;
                const std::int64_t number = toInteger(*asn);
                if (names.count(number)) continue;
                const auto name = optionalText(*entry, "name");
                // An entry without a name is labelled "AS" plus its number.
                names.emplace(number, name ? *name : "AS" + std::to_string(number));
            }
        }

        std::vector<IspIp> ips;
        for (const Json* a : addresses) {
            IspIp ip;
            // Every address needs a username and a country; one without them fails the whole list
            // through `guarded`.
            ip.id = requiredText(*a, "username");
            ip.country = lower(requiredText(*a, "country"));
            ip.city = optionalText(*a, "city");
            if (const Json* asn = member(*a, "asn")) ip.asn = toInteger(*asn);
            if (ip.asn) {
                auto found = names.find(*ip.asn);
                // A number no source named, such as 7922, shows as "AS7922".
                ip.isp = found != names.end() ? found->second : "AS" + std::to_string(*ip.asn);
            } else {
                ip.isp = tr(QStringLiteral("ISP proxy")).toStdString();
            }
            ips.push_back(std::move(ip));
        }
        co_return numberIspIps(ips);
    };
    return guarded(run(this, std::move(membershipId)));
}

QCoro::Task<std::vector<GeoCountry>> HttpVantrelApi::countries() {
    // These four lookups are not wrapped by `guarded`, so a catalog that cannot be loaded reaches
    // the caller as GeoCatalogError.
    const GeoCatalogPtr catalog = co_await GeoCatalog::load();
    co_return catalog->countries();
}

QCoro::Task<std::vector<GeoRegion>> HttpVantrelApi::regions(std::string countryCode) {
    const GeoCatalogPtr catalog = co_await GeoCatalog::load();
    co_return catalog->regions(countryCode);
}

QCoro::Task<std::vector<GeoCity>> HttpVantrelApi::cities(std::string countryCode, OptText regionSlug) {
    const GeoCatalogPtr catalog = co_await GeoCatalog::load();
    co_return catalog->cities(countryCode, regionSlug);
}

QCoro::Task<std::vector<GeoSearchResult>> HttpVantrelApi::searchGeo(std::string query) {
    const GeoCatalogPtr catalog = co_await GeoCatalog::load();
    co_return catalog->search(query);
}

}  // namespace vantrel
