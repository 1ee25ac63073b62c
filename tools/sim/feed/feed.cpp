#include "feed.h"

#include "feed_signing.h"

#include <httplib.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <iterator>
#include <mutex>
#include <regex>
#include <stdexcept>
#include <thread>

namespace vantrel::sim {
namespace {

namespace fs = std::filesystem;

// Reads the file as raw bytes, so bodies reach the client unchanged.
std::string readText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error(path.string() + ": cannot be read");
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Same rule as the client's: plain segments only, so no request can leave the folder.
bool safePath(const std::string& path) {
    // Accepts only runs of letters, digits, '_' and '-' joined by single '.', '/' or '-'.
    // "pkg/app-1.0.nupkg" passes, while "/etc", "a//b" and "../x" fail.
    static const std::regex safe("^[A-Za-z0-9_-]+(?:[./-][A-Za-z0-9_-]+)*$");
    return std::regex_match(path, safe) && path.find("..") == std::string::npos;
}

}  // namespace

struct FeedServer::Impl {
    std::unique_ptr<httplib::SSLServer> server;
    std::thread thread;
    int port = 0;
    fs::path directory;
    std::string publicKey;
    // Filled only by prepare before the server starts, so serve reads it without the mutex.
    std::map<std::string, std::string> generated;  // path -> body built at start

    mutable std::mutex mutex;
    std::condition_variable stallChanged;
    std::map<std::string, FeedFault> faults;
    std::vector<FeedRequest> requests;
    // Bumped by releaseStalls. A sender waits for a change from the value it saw, so one release
    // frees exactly the senders stalled at that moment.
    std::uint64_t stallEpoch = 0;
    int stalled = 0;
    bool stopping = false;

    void prepare(const std::string& keyId);
    void serve(const httplib::Request& req, httplib::Response& res);
    // Waits while stalled; false when shutting down.
    bool stall();
};

// A private key file decides the public key. Otherwise feed-key.pub is used, with whitespace such
// as its trailing newline removed. Without a description, nothing is generated and only folder
// files are served. With a description but no private key, a fresh pair is generated and replaces
// any key from feed-key.pub, so clients must use publicKeyBase64.
void FeedServer::Impl::prepare(const std::string& keyId) {
    const fs::path keyFile = directory / "feed-key.pem";
    const fs::path description = directory / "feed-description.json";
    std::string privatePem;
    if (fs::exists(keyFile)) {
        privatePem = readText(keyFile);
        publicKey = feed::publicKeyOf(privatePem);
    } else if (fs::exists(directory / "feed-key.pub")) {
        publicKey = readText(directory / "feed-key.pub");
        publicKey.erase(std::remove_if(publicKey.begin(), publicKey.end(), ::isspace), publicKey.end());
    }
    if (!fs::exists(description)) return;
    const auto json = nlohmann::ordered_json::parse(readText(description));
    if (privatePem.empty()) {
        const feed::KeyPair pair = feed::generateKey();
        privatePem = pair.privatePem;
        publicKey = pair.publicBase64;
    }
    const std::string payload = feed::buildPayload(json, directory);
    const std::string arch = json.value("architecture", std::string("x64"));
    // Architecture "arm64" publishes the envelope at "desktop/linux/arm64/stable.json".
    generated["desktop/linux/" + arch + "/stable.json"] = feed::envelope(privatePem, keyId, payload);
}

// The counter lets tests poll stalled() until a sender is actually waiting before they release it.
bool FeedServer::Impl::stall() {
    std::unique_lock lock(mutex);
    const std::uint64_t epoch = stallEpoch;
    ++stalled;
    stallChanged.wait(lock, [&] { return stopping || stallEpoch != epoch; });
    --stalled;
    return !stopping;
}

void FeedServer::Impl::serve(const httplib::Request& req, httplib::Response& res) {
    // The leading '/' is removed, so faults and generated entries use keys like
    // "desktop/linux/x64/stable.json". "/" becomes "", which fails safePath.
    const std::string path = req.path.size() > 1 ? req.path.substr(1) : std::string();
    FeedFault fault;
    {
        std::lock_guard lock(mutex);
        FeedRequest seen{path, {}};
        // Header names are lowercased for lookups that ignore case. If a name repeats, the last
        // value wins.
        for (const auto& [name, value] : req.headers) {
            std::string lower = name;
            std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
            seen.headers[lower] = value;
        }
        requests.push_back(std::move(seen));
        if (auto it = faults.find(path); it != faults.end()) fault = it->second;
    }

    if (fault.headDelay) {
        std::unique_lock lock(mutex);
        // Returns without setting a response once shutdown begins. Otherwise the full delay passes
        // first.
        if (stallChanged.wait_for(lock, *fault.headDelay, [&] { return stopping; })) return;
    }

    if (fault.redirect) {
        res.status = 301;
        // The redirect goes to the same path with "?moved=1". The query is not part of req.path,
        // so the new request matches the same fault entry again.
        res.set_header("Location", "/" + path + "?moved=1");
        return;
    }

    std::string body;
    if (auto it = generated.find(path); it != generated.end()) {
        body = it->second;
    } else {
        const fs::path file = directory / path;
        // The signing key stays private even though it sits in the served folder.
        const bool secret = fs::path(path).extension() == ".pem";
        if (!safePath(path) || secret || !fs::is_regular_file(file)) {
            res.status = 404;
            res.set_content("not found", "text/plain");
            return;
        }
        body = readText(file);
    }
    // extraBytes 3 appends "xxx" after the real body.
    body.append(fault.extraBytes, 'x');

    res.status = 200;
    res.set_header("Cache-Control", "no-store");
    if (fault.contentEncoding) res.set_header("Content-Encoding", *fault.contentEncoding);

    auto shared = std::make_shared<std::string>(std::move(body));
    const std::uint64_t size = shared->size();
    const std::uint64_t declared = fault.declaredLength.value_or(size);
    // endAfter is capped at the body size. endAfter 100 on a 1000-byte body sends 100 bytes and
    // then ends the connection.
    const std::uint64_t endAfter = std::min<std::uint64_t>(fault.endAfter.value_or(size), size);
    const std::optional<std::uint64_t> stallAfter = fault.stallAfter;

    // Sends from `offset` up to `endAfter`, pausing once at the stall point; false ends the
    // connection (an early end when the body is not complete).
    auto send = [this, shared, endAfter, stallAfter](std::uint64_t offset, httplib::DataSink& sink) {
        if (offset >= endAfter) return false;
        if (stallAfter && offset == *stallAfter && !stall()) return false;
        std::uint64_t stop = std::min<std::uint64_t>(endAfter, offset + 16384);
        if (stallAfter && offset < *stallAfter) stop = std::min(stop, *stallAfter);
        return sink.write(shared->data() + offset, stop - offset);
    };

    // Padded bodies go out chunked, with no Content-Length. Once offset reaches the padded size,
    // the sink is marked done.
    if (fault.extraBytes > 0) {
        res.set_chunked_content_provider("application/octet-stream",
                                         [send, size](std::size_t offset, httplib::DataSink& sink) {
                                             if (offset >= size) {
                                                 sink.done();
                                                 return true;
                                             }
                                             return send(offset, sink);
                                         });
        return;
    }
    if (declared < size) {
        // The whole stored body goes out in one write, past the declared length.
        res.set_content_provider(static_cast<std::size_t>(declared), "application/octet-stream",
                                 [shared](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                     return sink.write(shared->data() + offset, shared->size() - offset);
                                 });
        return;
    }
    // A declared length above the real size makes send end at the real size, which cuts the
    // response short.
    res.set_content_provider(
        static_cast<std::size_t>(declared), "application/octet-stream",
        [send](std::size_t offset, std::size_t, httplib::DataSink& sink) { return send(offset, sink); });
}

// Order matters. prepare sets the public key before any request is served, and the handler holds a
// raw Impl pointer that stays valid until the destructor joins the thread.
FeedServer::FeedServer(FeedOptions options) : _impl(std::make_unique<Impl>()) {
    _impl->directory = options.directory;
    _impl->prepare(options.keyId);

    const PemPair issued = issueServerCertificate(options.ca);
    BIO* certBio = BIO_new_mem_buf(issued.cert.data(), static_cast<int>(issued.cert.size()));
    X509* cert = PEM_read_bio_X509(certBio, nullptr, nullptr, nullptr);
    BIO_free(certBio);
    BIO* keyBio = BIO_new_mem_buf(issued.key.data(), static_cast<int>(issued.key.size()));
    EVP_PKEY* key = PEM_read_bio_PrivateKey(keyBio, nullptr, nullptr, nullptr);
    BIO_free(keyBio);
    if (!cert || !key) {
        X509_free(cert);
        EVP_PKEY_free(key);
        throw std::runtime_error("feed: bad server certificate");
    }
    // SSL_CTX_use_* take their own references.
    _impl->server = std::make_unique<httplib::SSLServer>(cert, key);
    X509_free(cert);
    EVP_PKEY_free(key);
    if (!_impl->server->is_valid()) throw std::runtime_error("feed: TLS set-up failed");
    // Each connection carries one request, so every request opens a new connection.
    _impl->server->set_keep_alive_max_count(1);
    Impl* impl = _impl.get();
    _impl->server->Get(".*", [impl](const httplib::Request& req, httplib::Response& res) { impl->serve(req, res); });

    // Port 0 lets the system choose and returns the chosen port, or -1 on failure. A fixed port
    // that fails to bind also becomes -1.
    const int port = options.port == 0 ? _impl->server->bind_to_any_port("127.0.0.1")
                                       : (_impl->server->bind_to_port("127.0.0.1", options.port) ? options.port : -1);
    if (port <= 0) throw std::runtime_error("feed: cannot listen");
    _impl->port = port;
    _impl->thread = std::thread([server = _impl->server.get()] { server->listen_after_bind(); });
}

FeedServer::~FeedServer() {
    {
        std::lock_guard lock(_impl->mutex);
        // Makes stalled senders and head delays return, so that stop and join below are not
        // blocked by a handler.
        _impl->stopping = true;
    }
    _impl->stallChanged.notify_all();
    // stop() only acts on a running server; give the thread a moment to get there.
    for (int i = 0; i < 2000 && !_impl->server->is_running(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    _impl->server->stop();
    _impl->thread.join();
}

std::uint16_t FeedServer::port() const { return static_cast<std::uint16_t>(_impl->port); }
std::string FeedServer::origin() const { return "https://127.0.0.1:" + std::to_string(_impl->port); }
std::string FeedServer::publicKeyBase64() const { return _impl->publicKey; }

// Replaces any earlier fault for that exact path. Requests already being served keep the copy they
// took.
void FeedServer::setFault(const std::string& path, FeedFault fault) {
    std::lock_guard lock(_impl->mutex);
    _impl->faults[path] = std::move(fault);
}

void FeedServer::clearFaults() {
    std::lock_guard lock(_impl->mutex);
    _impl->faults.clear();
}

// Frees only the senders stalled now. A later request that reaches its stall point waits for the
// next release.
void FeedServer::releaseStalls() {
    {
        std::lock_guard lock(_impl->mutex);
        ++_impl->stallEpoch;
    }
    _impl->stallChanged.notify_all();
}

int FeedServer::stalled() const {
    std::lock_guard lock(_impl->mutex);
    return _impl->stalled;
}

// Returns a copy, so callers can inspect it while requests keep being recorded.
std::vector<FeedRequest> FeedServer::requests() const {
    std::lock_guard lock(_impl->mutex);
    return _impl->requests;
}

}  // namespace vantrel::sim
