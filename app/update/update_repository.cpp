/*
 * Fetches and checks the signed update feed, and downloads update packages over Qt networking,
 * using coroutines. fetch opens a request through _open, reads the body in chunks, then hands it
 * to verify. verify checks the Ed25519 envelope and then the payload's target, time window,
 * sequence and releases, and records the accepted sequence and digest in the store. download
 * streams one release's artifact into a newly created file, then verifyFile hashes that file on
 * the work pool. cancel and every Request share a generation counter, so any waiting step notices
 * a cancellation; _finish also rejects a result when the route changed while the request ran.
 */
#include "update/update_repository.h"

#include "platform/completion.h"
#include "platform/work_pool.h"
#include "update/strict_json.h"
#include "update/update_store.h"

#include <QCoroFuture>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QSslConfiguration>
#include <QtConcurrent/QtConcurrentRun>

#include <openssl/evp.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <regex>
#include <set>
#include <stdexcept>

namespace vantrel {

namespace {

using namespace std::chrono_literals;

// Download only: the longest pause allowed between package chunks. Feed requests use the
// configurable step timeout instead.
constexpr auto packageChunkTimeout = 30s;
// Upper bound on each read from a reply, and the reply's read buffer size, so a body is taken in
// pieces of at most 64 KiB.
constexpr qint64 chunkSize = 64 * 1024;

// English keys passed to UpdateFailure; the user sees them after translation, so the wording is
// matched elsewhere.
const char* const invalidResponse = "The update server returned an invalid response.";
const char* const connectionChanged = "The connection changed. Please retry the update.";
const char* const downloadCanceled = "Download canceled.";
const char* const tooLarge = "Update metadata is too large.";
const char* const badSignature = "The update signature is invalid.";
const char* const notForThis = "This update feed is not for this installation.";
const char* const expired = "Update metadata has expired or the device clock is incorrect.";
const char* const badArtifact = "Invalid update artifact.";
const char* const badPolicy = "Invalid required update policy.";
const char* const failedVerification = "The update package failed verification. Download it again.";

// Rejects malformed UTF-8 before JSON parsing. A lead byte fixes the number of continuation bytes
// n (1 to 3), and the decoded code point must reach the minimum for that length. For example, C0
// 80 decodes to 0, which is below 0x80, so this overlong form fails. ED A0 80 decodes to 0xD800, a
// surrogate, so it fails too.
bool validUtf8(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        std::size_t n = 0;
        std::uint32_t cp = 0;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            n = 1;
            cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            n = 2;
            cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            n = 3;
            cp = c & 0x07;
        } else {
            return false;
        }
        // The last continuation byte sits at i + n, so it must be below the size. A lead byte at
        // the end of the text fails here instead of reading past it.
        if (i + n >= s.size()) return false;
        for (std::size_t k = 1; k <= n; ++k) {
            const auto cc = static_cast<unsigned char>(s[i + k]);
            if ((cc & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (cc & 0x3F);
        }
        static constexpr std::uint32_t minimum[] = {0, 0x80, 0x800, 0x10000};
        // The minimum table is indexed by n, so entry 0 is never used. Values above 0x10FFFF and
        // the surrogate range D800–DFFF are invalid even when the encoding is well formed.
        if (cp < minimum[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        i += n + 1;
    }
    return true;
}

// Member lookups throw std::invalid_argument with a plain English message, not UpdateFailure.
// Callers treat a missing or mistyped member as a generic parse error.
const Json& member(const Json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end()) throw std::invalid_argument(std::string("Missing member \"") + key + "\".");
    return *it;
}

std::string textMember(const Json& object, const char* key) {
    const Json& value = member(object, key);
    if (!value.is_string()) throw std::invalid_argument(std::string("Member \"") + key + "\" is not a text.");
    return value.get<std::string>();
}

std::vector<std::uint8_t> base64Member(const Json& object, const char* key) {
    // The member must be a text and also decode as padded standard Base64.
    auto bytes = decodeBase64(textMember(object, key));
    if (!bytes) throw std::invalid_argument(std::string("Member \"") + key + "\" is not Base64.");
    return std::move(*bytes);
}

DateTime timeMember(const Json& object, const char* key) {
    // The text must parse with a time part. parseIsoDateTime treats a text without an offset as
    // local time.
    const auto parsed = parseIsoDateTime(textMember(object, key));
    if (!parsed) throw std::invalid_argument(std::string("Member \"") + key + "\" is not a date and time.");
    return *parsed;
}

// A JSON integer that fits 64 bits (never a fraction).
std::optional<std::int64_t> integerOf(const Json* value) {
    // An unsigned JSON number above INT64_MAX gives none instead of wrapping. Any float, even 3.0,
    // also gives none, because only integer kinds are accepted.
    if (!value) return std::nullopt;
    if (value->is_number_unsigned()) {
        const auto u = value->get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
        return static_cast<std::int64_t>(u);
    }
    if (value->is_number_integer()) return value->get<std::int64_t>();
    return std::nullopt;
}

// Null when the key is absent, so checks can chain without throwing, unlike member().
const Json* find(const Json& object, const char* key) {
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

// True only for a JSON string equal to `expected`. Null, numbers and other types all give false.
bool isText(const Json* value, std::string_view expected) {
    return value && value->is_string() && value->get_ref<const std::string&>() == expected;
}

// One-shot Ed25519 over exactly the payload bytes.
bool ed25519Verify(const std::vector<std::uint8_t>& key, const std::vector<std::uint8_t>& payload,
                   const std::vector<std::uint8_t>& signature) {
    // The key is the raw 32-byte Ed25519 public key from the configuration. A key of the wrong
    // size makes this fail, and verification then returns false.
    EVP_PKEY* pkey = EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size());
    if (!pkey) return false;
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    // EVP_DigestVerify with a null digest is the one-shot Ed25519 mode: the signature covers the
    // payload bytes themselves, not a hash computed here.
    bool ok = ctx && EVP_DigestVerifyInit(ctx, nullptr, nullptr, nullptr, pkey) == 1 &&
              EVP_DigestVerify(ctx, signature.data(), signature.size(), payload.data(), payload.size()) == 1;
    // Both objects are freed on every path, so a failed verification returns false without leaking
    // the key or context.
    EVP_MD_CTX_free(ctx);
    EVP_PKEY_free(pkey);
    return ok;
}

QNetworkProxy proxyFor(const std::string& route) {
    if (route == "DIRECT") return QNetworkProxy(QNetworkProxy::NoProxy);
    static const std::regex local("^PROXY 127\\.0\\.0\\.1:([0-9]{1,5})$");
    std::smatch m;
    if (std::regex_match(route, m, local)) {
        // The regex allows at most five digits, so stoi cannot overflow; the range check then
        // drops 0 and anything above 65535.
        const int port = std::stoi(m[1].str());
        if (port >= 1 && port <= 65535) {
            return QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), static_cast<quint16>(port));
        }
    }
    throw std::invalid_argument("Unknown update route.");
}

// Reads the whole file; runs on a worker thread. Only a regular file itself counts: no link is
// followed, and the kind is taken from the opened descriptor (non-blocking, so that a FIFO does
// not hold the open).
bool fileMatches(const QString& path, std::int64_t length, const std::string& sha256) {
    const std::string p = path.toStdString();
    // O_NOFOLLOW makes a symbolic link at the path fail the open. The descriptor is then checked
    // with fstat, so a file swapped in after a path check cannot be hashed instead.
    const int fd = ::open(p.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return false;
    }
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    bool ok = ctx && EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr) == 1;
    std::int64_t total = 0;
    std::vector<char> buffer(1 << 20);
    // Reading stops early once the byte count passes the expected length. For example, with length
    // 100 and a 150-byte file, a single read returns 150, ok becomes false, and nothing is hashed
    // beyond that.
    while (ok) {
        const ssize_t n = ::read(fd, buffer.data(), buffer.size());
        // An interrupted read is retried. A real error clears ok, and both an error and end of
        // file end the loop.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) ok = false;
        if (n <= 0) break;
        total += n;
        if (total > length) ok = false;
        else ok = EVP_DigestUpdate(ctx, buffer.data(), static_cast<std::size_t>(n)) == 1;
    }
    ::close(fd);
    std::array<unsigned char, 32> digest{};
    unsigned int size = 0;
    // A file shorter than `length` fails here even though every read succeeded; the digest is only
    // finalized when the sizes match exactly.
    ok = ok && total == length && EVP_DigestFinal_ex(ctx, digest.data(), &size) == 1;
    EVP_MD_CTX_free(ctx);
    if (!ok) return false;
    // The digest is rendered as lowercase hex to match the feed's lowercase sha256 pattern.
    // Uppercase expected text would never compare equal.
    static constexpr char hex[] = "0123456789abcdef";
    std::string text;
    for (unsigned char b : digest) {
        text.push_back(hex[b >> 4]);
        text.push_back(hex[b & 0xF]);
    }
    return text == sha256;
}

// Loops on partial writes and on EINTR. A zero-byte write is treated as failure, so the loop
// cannot spin without making progress.
bool writeAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

// State of one HTTP request: the reply, the manager and the QObject that owns its signal
// connections. It also holds the one Completion that the running coroutine is suspended on, which
// is how Qt signals get back into the coroutine.
class UpdateRepository::Request {
public:
    // Aborting first means an unfinished transfer stops, not merely gets orphaned. Everything is
    // released through deleteLater, because destruction can happen inside a handler of these same
    // objects.
    ~Request() {
        if (reply) {
            if (!reply->isFinished()) reply->abort();
            reply->deleteLater();
        }
        // Deferred: a queued wake-up of this request may be on the stack right now; its
        // handlers hold only a weak reference and do nothing once this is gone.
        if (context) context->deleteLater();
        if (manager) manager->deleteLater();
    }

    /// Resumes the waiting coroutine, if any. Only ever called from the event loop.
    void wake() {
        // std::exchange clears pending before finishing it, so a second wake-up for the same wait
        // does nothing.
        if (const auto waiting = std::exchange(pending, nullptr)) waiting->finish();
    }

    /// Suspends until `ready` holds; false when `timeout` passed first.
    template <typename Ready>
    QCoro::Task<bool> waitUntil(Ready ready, std::chrono::milliseconds timeout) {
        // The deadline covers the whole wait. Wake-ups that leave `ready` false loop back with
        // only the remaining time, not a fresh timeout.
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (!ready()) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            // A new Completion for each round, stored in `pending`, so that wake() resumes exactly
            // the current suspension.
            const auto woken = std::make_shared<Completion>();
            pending = woken;
            // On timeout the condition is checked one last time. A state that became true just as
            // time ran out still counts as ready.
            if (!co_await woken->wait(left)) {
                pending.reset();
                co_return ready();
            }
        }
        co_return true;
    }

    // Snapshot of the repository's generation at open. Any later cancel() makes the two differ,
    // and each wait condition checks that.
    std::uint64_t generation = 0;
    bool sent = false;  // the request went out: from here on the head's own limit applies
    // Route text in use when the request was opened; _finish compares it with the current route.
    std::string route;
    QNetworkAccessManager* manager = nullptr;
    QPointer<QNetworkReply> reply;
    QObject* context = nullptr;  // of the reply's connections
    std::shared_ptr<Completion> pending;
};

// Delegates with default Options, so the clock is filled in by the main constructor.
UpdateRepository::UpdateRepository(UpdateConfig config, InstalledIdentity identity, std::shared_ptr<UpdateStore> store,
                                   UpdateRoute route)
    : UpdateRepository(std::move(config), std::move(identity), std::move(store), std::move(route), Options{}) {}

UpdateRepository::UpdateRepository(UpdateConfig config, InstalledIdentity identity, std::shared_ptr<UpdateStore> store,
                                   UpdateRoute route, Options options)
    : _config(std::move(config)),
      _identity(std::move(identity)),
      _store(std::move(store)),
      _route(std::move(route)),
      _options(std::move(options)) {
    // Without an injected clock, verify uses system time truncated to microseconds.
    if (!_options.clock) {
        _options.clock = [] {
            return std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now());
        };
    }
}

// Cancelling on destruction aborts an in-flight reply, so it does not run on after the repository
// is gone.
UpdateRepository::~UpdateRepository() { cancel(); }

// The key includes platform and architecture through feedPath, so each feed keeps its own sequence
// and policy state.
std::string UpdateRepository::feedStateKey() const { return updateKeys::feedStatePrefix + _identity.feedPath(); }

// Reads the floor that verify last stored. It returns none when nothing is stored yet or when the
// stored value is not a text.
OptText UpdateRepository::minimumRequiredVersion() const {
    const auto state = _store->object(feedStateKey());
    if (!state) return std::nullopt;
    const Json* required = find(*state, "minimumRequiredVersion");
    if (!required || !required->is_string()) return std::nullopt;
    return required->get<std::string>();
}

void UpdateRepository::cancel() {
    // Incrementing the generation is enough to fail every request opened before this call.
    // Aborting only reaches the latest request, which is the one held weakly in _client.
    ++_generation;
    if (auto request = _client.lock()) {
        if (request->reply && !request->reply->isFinished()) request->reply->abort();
    }
}

QCoro::Task<std::shared_ptr<UpdateRepository::Request>> UpdateRepository::_open(QUrl url, std::int64_t maxLength,
                                                                                bool download) {
    auto request = std::make_shared<Request>();
    request->generation = _generation;
    // The route is resolved once per request and turned into a proxy; an unknown route throws
    // before any network object is created.
    request->route = _route();
    const QNetworkProxy proxy = proxyFor(request->route);

    request->context = new QObject;
    // A fresh manager per request, so each request gets its own proxy setting. With auto-delete
    // off, the reply lives until Request's destructor releases it.
    request->manager = new QNetworkAccessManager;
    request->manager->setProxy(proxy);
    request->manager->setAutoDeleteReplies(false);
    // _client is weak, so cancel() can reach this request without keeping it alive.
    _client = request;

    QNetworkRequest get(url);
    // Redirects are not followed: a 3xx status fails the 200 check below. HTTP/2 and the cache are
    // turned off, so every fetch goes to the network over HTTP/1.
    get.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    get.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    get.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    // An explicit Accept-Encoding also keeps Qt from decompressing on its own.
    get.setRawHeader("Accept-Encoding", "identity");
    get.setRawHeader("Cache-Control", "no-cache");
    // Extra CA certificates are added to the default trust store, not used in its place.
    if (!_options.caCertificates.isEmpty()) {
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.addCaCertificates(_options.caCertificates);
        get.setSslConfiguration(tls);
    }

    QNetworkReply* reply = request->manager->get(get);
    request->reply = reply;
    // Capping the read buffer keeps Qt from buffering far ahead of what is read out in chunkSize
    // pieces.
    reply->setReadBufferSize(chunkSize);
    // Queued, so that the coroutine never resumes inside a call such as abort() that emits
    // synchronously.
    const std::weak_ptr<Request> weak = request;
    const auto wake = [weak] {
        if (auto alive = weak.lock()) alive->wake();
    };
    QObject::connect(
        reply, &QNetworkReply::requestSent, request->context,
        [weak] {
            if (auto alive = weak.lock()) {
                alive->sent = true;
                alive->wake();
            }
        },
        Qt::QueuedConnection);
    QObject::connect(reply, &QNetworkReply::metaDataChanged, request->context, wake, Qt::QueuedConnection);
    QObject::connect(reply, &QNetworkReply::readyRead, request->context, wake, Qt::QueuedConnection);
    QObject::connect(reply, &QNetworkReply::finished, request->context, wake, Qt::QueuedConnection);
    QObject::connect(reply, &QNetworkReply::errorOccurred, request->context, wake, Qt::QueuedConnection);

    // Two steps, each with its own limit: connecting until the request is sent, then the head.
    const auto headed = [&] {
        // The head has arrived once an HTTP status exists. A cancellation, a lost reply or a
        // finished reply also ends the wait, so that the checks below can tell these cases apart.
        return request->generation != _generation || !request->reply || request->reply->isFinished() ||
               request->reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid();
    };
    // Each step gets a full step timeout. When the head has not arrived by the time the request is
    // sent, a second wait is started, so the total can reach twice the step timeout.
    bool answered = co_await request->waitUntil([&] { return headed() || request->sent; }, _options.stepTimeout);
    if (answered && !headed()) answered = co_await request->waitUntil(headed, _options.stepTimeout);
    // A cancellation is reported before a timeout. A download shows "Download canceled." and a
    // feed fetch shows the connection-changed text.
    if (request->generation != _generation || !request->reply) {
        throw UpdateFailure(download ? downloadCanceled : connectionChanged);
    }
    if (!answered) throw std::runtime_error("The update server did not answer in time.");
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // No status after a finished reply means a transport failure, such as DNS, TLS or a refused
    // connection; its Qt error text is appended.
    if (!status.isValid()) {
        throw std::runtime_error("The update server could not be reached: " + reply->errorString().toStdString());
    }

    // Only status 200 without any Content-Encoding is accepted. A declared Content-Length must
    // parse and lie between 0 and maxLength. For example, with maxLength 1000, "Content-Length:
    // 1200" is rejected before any body is read. A missing Content-Length is allowed, and the
    // readers then enforce the limit as bytes arrive.
    bool valid = status.toInt() == 200 && !reply->hasRawHeader("Content-Encoding");
    if (valid && reply->hasRawHeader("Content-Length")) {
        bool ok = false;
        const qint64 declared = reply->rawHeader("Content-Length").trimmed().toLongLong(&ok);
        valid = ok && declared >= 0 && declared <= maxLength;
    }
    if (!valid) throw UpdateFailure(invalidResponse);
    co_return request;
}

// Run after a body has been fully read. The result is discarded when a cancel happened, or when
// the route now differs from the one the request used.
void UpdateRepository::_finish(Request& request) {
    if (request.generation != _generation) throw UpdateFailure(connectionChanged);
    if (_route() != request.route) throw UpdateFailure(connectionChanged);
}

QCoro::Task<VerifiedFeed> UpdateRepository::fetch() {
    const QUrl url = _config.resolve(_identity.feedPath());
    std::string body;
    {
        // The request is scoped to this block; releasing it tears down the network objects before
        // verification starts.
        auto request = co_await _open(url, maxEnvelopeBytes, false);
        QNetworkReply* reply = request->reply;
        for (;;) {
            // Resumes on data, on completion or on cancellation. Each wait has its own step
            // timeout, so a slow but steady feed is not cut off.
            const bool ready = co_await request->waitUntil(
                [&] {
                    return request->generation != _generation || !request->reply ||
                           request->reply->bytesAvailable() > 0 || request->reply->isFinished();
                },
                _options.stepTimeout);
            if (request->generation != _generation || !request->reply) throw UpdateFailure(connectionChanged);
            if (!ready) throw std::runtime_error("The update server stopped responding.");
            if (reply->bytesAvailable() > 0) {
                const QByteArray chunk = reply->read(chunkSize);
                body.append(chunk.constData(), static_cast<std::size_t>(chunk.size()));
                // The size is checked after each append, so the chunk that crosses
                // maxEnvelopeBytes triggers the error. The body can therefore exceed the limit by
                // at most one chunk.
                if (static_cast<std::int64_t>(body.size()) > maxEnvelopeBytes) throw UpdateFailure(tooLarge);
                continue;
            }
            // The error is only checked once no bytes remain, so data buffered before an error is
            // still drained first.
            if (reply->error() != QNetworkReply::NoError) {
                throw std::runtime_error("The update feed download failed: " + reply->errorString().toStdString());
            }
            break;
        }
        _finish(*request);
    }
    // The envelope must be valid UTF-8 before strictJson sees it.
    if (!validUtf8(body)) throw std::invalid_argument("The update feed is not UTF-8 text.");
    co_return verify(body);
}

// Also callable on a stored envelope, so the size limit is checked again here.
VerifiedFeed UpdateRepository::verify(const std::string& envelope) {
    if (static_cast<std::int64_t>(envelope.size()) > maxEnvelopeBytes) throw UpdateFailure(tooLarge);
    const Json outer = strictJson(envelope);
    if (!outer.is_object()) throw std::invalid_argument("The update envelope is not a JSON object.");

    // The keyId picks a trusted key from the configuration. An unknown id fails before any Base64
    // is decoded.
    const auto key = _config.keys().find(textMember(outer, "keyId"));
    if (key == _config.keys().end()) throw UpdateFailure("The update publisher is not trusted.");
    const auto payloadBytes = base64Member(outer, "payloadBase64");
    const auto signature = base64Member(outer, "signatureBase64");
    // Ed25519 signatures are 64 bytes; any other length is rejected without calling OpenSSL.
    if (signature.size() != 64 || !ed25519Verify(key->second, payloadBytes, signature)) {
        throw UpdateFailure(badSignature);
    }

    // Only now is the payload read at all.
    const std::string_view payloadText(reinterpret_cast<const char*>(payloadBytes.data()), payloadBytes.size());
    if (!validUtf8(payloadText)) throw std::invalid_argument("The update payload is not UTF-8 text.");
    const Json payload = strictJson(payloadText);
    if (!payload.is_object()) throw std::invalid_argument("The update payload is not a JSON object.");

    const Json* schema = find(payload, "schemaVersion");
    // The feed must name this installation's target exactly: schema 1, production, stable, linux,
    // desktop, and the installed architecture.
    if (!(schema && schema->is_number() && *schema == 1) || !isText(find(payload, "environment"), "production") ||
        !isText(find(payload, "channel"), "stable") || !isText(find(payload, "platform"), "linux") ||
        !isText(find(payload, "architecture"), _identity.architecture) ||
        !isText(find(payload, "distribution"), "desktop")) {
        throw UpdateFailure(notForThis);
    }

    const DateTime now = _options.clock();
    const DateTime generatedAt = timeMember(payload, "generatedAt");
    const DateTime expiresAt = timeMember(payload, "expiresAt");
    // The window rules: the feed must not have expired yet, generatedAt may be at most 5 minutes
    // in the future, and the feed may be valid for at most 48 hours. For example, a generatedAt 4
    // minutes ahead passes, while one 6 minutes ahead is reported as a wrong clock.
    if (!(expiresAt > now) || generatedAt > now + std::chrono::seconds(300) || !(expiresAt > generatedAt) ||
        expiresAt - generatedAt > std::chrono::hours(48)) {
        throw UpdateFailure(expired);
    }

    const auto sequence = integerOf(find(payload, "feedSequence"));
    if (!sequence || *sequence < 1) throw UpdateFailure("Invalid update sequence.");

    // The digest is taken over the payload text, not the envelope. A re-signed envelope with an
    // identical payload therefore keeps the same digest.
    const std::string digest = sha256Hex(payloadText);

    const auto state = _store->object(feedStateKey());
    std::optional<std::int64_t> storedSequence;
    OptText storedDigest;
    OptText storedRequired;
    if (state) {
        storedSequence = integerOf(find(*state, "sequence"));
        if (const Json* d = find(*state, "digest"); d && d->is_string()) storedDigest = d->get<std::string>();
        if (const Json* r = find(*state, "minimumRequiredVersion"); r && r->is_string()) {
            storedRequired = r->get<std::string>();
        }
    }
    // Replay and conflict rule against the stored state. Say stored sequence 7 has digest D. Then
    // 8 passes, 7 with digest D passes as a refetch, 7 with another digest fails, and 6 fails.
    // Without stored state, any sequence of 1 or more passes.
    if (storedSequence && (*sequence < *storedSequence || (*sequence == *storedSequence && storedDigest != digest))) {
        throw UpdateFailure("An older or conflicting update feed was rejected.");
    }

    const Json& list = member(payload, "releases");
    if (!list.is_array()) throw std::invalid_argument("Member \"releases\" is not an array.");
    std::vector<Release> releases;
    releases.reserve(list.size());
    // Release's constructor validates each element and throws on the first bad one, so one bad
    // release rejects the whole feed.
    for (const Json& element : list) releases.emplace_back(element);

    static const std::regex sha256Pattern("^[a-f0-9]{64}$");
    std::set<std::string> ids;
    for (const Release& release : releases) {
        // Every release must belong to this application, and release ids must be unique. The set
        // reports a repeated id through a false second.
        if (release.applicationId() != _identity.applicationId || !ids.insert(release.id()).second) {
            throw UpdateFailure("Invalid release identity.");
        }
        if (const auto manual = release.manualDownloadPath()) {
            // The path must end in ".AppImage", which is 9 characters. It is resolved only as a
            // check against the configuration, and the resulting URL is discarded.
            if (manual->size() < 9 || manual->compare(manual->size() - 9, 9, ".AppImage") != 0) {
                throw UpdateFailure("Invalid manual download.");
            }
            _config.resolve(*manual);
        }
        const Json* artifact = find(release.json(), "artifact");
        if (!artifact || !artifact->is_object()) throw UpdateFailure(badArtifact);
        const auto length = integerOf(find(*artifact, "byteLength"));
        const Json* sha = find(*artifact, "sha256");
        const Json* format = find(*artifact, "format");
        const Json* signer = find(*artifact, "expectedSigner");
        const Json* path = find(*artifact, "relativePath");
        // Artifact rules: byteLength from 1 to maxPackageBytes, sha256 as 64 lowercase hex digits,
        // format "nupkg", a non-empty expectedSigner and a text relativePath. The relativePath is
        // then resolved as a check.
        if (!length || *length < 1 || *length > maxPackageBytes || !sha || !sha->is_string() ||
            !std::regex_match(sha->get_ref<const std::string&>(), sha256Pattern) || !isText(format, "nupkg") ||
            !signer || !signer->is_string() || signer->get_ref<const std::string&>().empty() || !path ||
            !path->is_string()) {
            throw UpdateFailure(badArtifact);
        }
        _config.resolve(path->get<std::string>());
    }

    OptText required;
    if (const Json* floor = find(payload, "minimumRequiredVersion")) {
        if (!floor->is_string()) throw UpdateFailure(badPolicy);
        required = floor->get<std::string>();
        // Comparing the floor with itself only checks its format: compareVersions throws
        // UpdateFailure on an invalid version.
        compareVersions(*required, *required);
        bool reachable = false;
        // The floor must be reachable. For example, with a required 2.1.0 and enabled releases
        // 2.0.5 and 2.1.0, the second one satisfies it. A floor met only by disabled releases is
        // rejected.
        for (const Release& release : releases) {
            if (release.enabled() && compareVersions(release.displayVersion(), *required) >= 0) reachable = true;
        }
        if (!reachable) throw UpdateFailure(badPolicy);
    }

    // The state is written only after every check has passed, so a rejected feed never advances
    // the sequence. An identical state is not rewritten. When the new feed has no floor, an old
    // floor disappears because the record is rebuilt from scratch.
    if (!(storedSequence == sequence && storedDigest == digest && storedRequired == required)) {
        Json record = Json::object();
        record["sequence"] = *sequence;
        record["digest"] = digest;
        if (required) record["minimumRequiredVersion"] = *required;
        _store->write(feedStateKey(), record.dump());
    }
    return VerifiedFeed{std::move(releases), envelope};
}

QCoro::Task<void> UpdateRepository::download(Release release, QString destination, UpdateProgress progress) {
    namespace fs = std::filesystem;
    // Both values throw when the release has no usable artifact, before any file is created.
    const std::int64_t total = release.byteLength();
    const QUrl url = _config.resolve(release.relativePath());
    const fs::path target = destination.toStdString();

    // With an update directory configured, the target's canonical parent must be that directory
    // itself. A nested subfolder or a name of ".", ".." or empty is refused.
    if (_options.updateDirectory) {
        std::error_code ec;
        const auto folder = fs::weakly_canonical(_options.updateDirectory->toStdString(), ec);
        const auto parent = fs::weakly_canonical(target.parent_path(), ec);
        if (ec || parent != folder || target.filename().empty() || target.filename() == "." ||
            target.filename() == "..") {
            throw std::invalid_argument("The update download destination is outside the update directory.");
        }
    }
    std::error_code ec;
    // symlink_status counts a dangling link as an existing entry, so it also marks the path as
    // occupied.
    if (fs::exists(fs::symlink_status(target, ec))) throw UpdateFailure("The update download destination is occupied.");

    // O_EXCL | O_NOFOLLOW: never reuse or follow whatever appears at the path meanwhile.
    const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    // EEXIST covers a file created since the check above, and ELOOP a link at the path; both are
    // reported as an occupied destination.
    if (fd < 0) {
        if (errno == EEXIST || errno == ELOOP) throw UpdateFailure("The update download destination is occupied.");
        throw std::runtime_error("The update download file could not be created.");
    }
    // Closes the descriptor on every exit, including exceptions and a coroutine destroyed while
    // suspended.
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};

    {
        // The declared size becomes the request's maxLength, so a larger Content-Length already
        // fails in _open. The check below also rejects a smaller one.
        auto request = co_await _open(url, total, true);
        QNetworkReply* reply = request->reply;
        if (reply->hasRawHeader("Content-Length") &&
            reply->rawHeader("Content-Length").trimmed().toLongLong() != total) {
            throw UpdateFailure("The update size is incorrect.");
        }
        std::int64_t received = 0;
        for (;;) {
            // Unlike fetch, each chunk wait uses the fixed 30-second package timeout.
            const bool ready = co_await request->waitUntil(
                [&] {
                    return request->generation != _generation || !request->reply ||
                           request->reply->bytesAvailable() > 0 || request->reply->isFinished();
                },
                packageChunkTimeout);
            if (request->generation != _generation || !request->reply) throw UpdateFailure(downloadCanceled);
            if (!ready) throw std::runtime_error("The update server stopped responding.");
            if (reply->bytesAvailable() > 0) {
                const QByteArray chunk = reply->read(chunkSize);
                received += chunk.size();
                // The limit is checked before the chunk is written, so the file never holds more
                // than the declared size.
                if (received > total) throw UpdateFailure("The update exceeds its declared size.");
                if (!writeAll(fd, chunk.constData(), static_cast<std::size_t>(chunk.size()))) {
                    throw std::runtime_error("The update download could not be written.");
                }
                // Progress is reported after each written chunk as bytes received and total bytes.
                if (progress) progress(received, total);
                continue;
            }
            // A connection that ends early shows as a network error; the size decides.
            break;
        }
        // The size is checked before the reply error. An exact size with an error still fails
        // below, while a short body is reported as incomplete.
        if (received != total) throw UpdateFailure("The update download is incomplete.");
        if (reply->error() != QNetworkReply::NoError) {
            throw std::runtime_error("The update download failed: " + reply->errorString().toStdString());
        }
        _finish(*request);
    }
    // The network result is not trusted on its own: the written file is read back from disk and
    // checked against length and hash.
    co_await verifyFile(std::move(release), destination);
}

// Usable for a file already on disk. Any problem, from reading the artifact fields to opening,
// reading or hashing the file, shows up as the same "failed verification" text.
QCoro::Task<void> UpdateRepository::verifyFile(Release release, QString file) {
    std::int64_t length = 0;
    std::string sha256;
    try {
        length = release.byteLength();
        sha256 = release.sha256();
    } catch (const std::exception&) {
        throw UpdateFailure(failedVerification);
    }
    // Hashing can read up to maxPackageBytes, so it runs on the work pool and the coroutine waits
    // for the result.
    const bool ok = co_await QtConcurrent::run(workPool(), fileMatches, file, length, sha256);
    if (!ok) throw UpdateFailure(failedVerification);
}

}  // namespace vantrel
