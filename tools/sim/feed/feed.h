#pragma once
// The simulated update feed: serves signed envelopes and packages over HTTPS on 127.0.0.1
// from a folder (URL path = path below the folder), with faults on demand. Runs on its own
// threads; every member may be called from any thread.
#include "gateway.h"  // PemPair

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vantrel::sim {

/// How to misbehave when serving one path.
struct FeedFault {
    /// Sent as the Content-Encoding header (the body stays as stored).
    std::optional<std::string> contentEncoding;
    /// Answer 301 with a Location on the same server instead of the file.
    bool redirect = false;
    /// Declared Content-Length in place of the true size; the stored body is still sent
    /// (cut short when the declared length is larger, so the connection ends early).
    std::optional<std::uint64_t> declaredLength;
    /// Append this many bytes; the response then has no Content-Length (chunked).
    std::uint64_t extraBytes = 0;
    /// Close the connection after this many body bytes (the full length stays declared).
    std::optional<std::uint64_t> endAfter;
    /// Stop sending after this many body bytes until `releaseStalls` or shutdown.
    std::optional<std::uint64_t> stallAfter;
    /// Hold the response head back this long after the request arrived.
    std::optional<std::chrono::milliseconds> headDelay;
};

struct FeedOptions {
    /// Served folder. When it holds "feed-description.json" (see vantrel-feed payload), a
    /// fresh envelope is built and signed at start with "feed-key.pem" of the folder (or a
    /// throw-away key) and served at desktop/linux/<architecture>/stable.json.
    std::filesystem::path directory;
    /// The CA that signs the server certificate (PEM text or paths of PEM files).
    PemPair ca;
    /// Listening port on 127.0.0.1; 0 lets the system choose.
    std::uint16_t port = 0;
    /// Key id of envelopes signed at start.
    std::string keyId = "production-2026";
};

/// One request as the server saw it.
struct FeedRequest {
    std::string path;
    std::map<std::string, std::string> headers;  ///< names in lower case
};

class FeedServer {
public:
    /// Starts serving; throws std::runtime_error when it cannot.
    explicit FeedServer(FeedOptions options);
    /// Releases stalls and stops.
    ~FeedServer();
    FeedServer(const FeedServer&) = delete;
    FeedServer& operator=(const FeedServer&) = delete;

    std::uint16_t port() const;
    /// "https://127.0.0.1:<port>".
    std::string origin() const;
    /// Base64 public key of the envelopes signed at start, or of "feed-key.pem"/"feed-key.pub"
    /// in the folder; empty when there is none.
    std::string publicKeyBase64() const;

    /// Faults for `path` (without the leading "/"), replacing earlier ones.
    void setFault(const std::string& path, FeedFault fault);
    void clearFaults();
    /// Lets stalled responses go on.
    void releaseStalls();
    /// Number of responses currently held by a stall.
    int stalled() const;
    /// Every request so far, in order.
    std::vector<FeedRequest> requests() const;

    struct Impl;  ///< internal

private:
    std::unique_ptr<Impl> _impl;
};

}  // namespace vantrel::sim
