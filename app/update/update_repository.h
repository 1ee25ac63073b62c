#pragma once
// The only client of the update feed origin: fetches and verifies the signed feed, keeps the
// anti-rollback feed state, and streams packages to disk with size and digest checks.
#include "update/update_config.h"
#include "update/update_models.h"

#include <QCoroTask>
#include <QList>
#include <QSslCertificate>
#include <QString>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace vantrel {

class UpdateStore;

/// Returns the route of the next request: "DIRECT" or "PROXY 127.0.0.1:<port>".
/// May throw an UpdateFailure, which then fails the request.
using UpdateRoute = std::function<std::string()>;
/// Download progress: received bytes and total bytes.
using UpdateProgress = std::function<void(std::int64_t received, std::int64_t total)>;
/// The current time (UTC); replaceable in tests.
using UpdateClock = std::function<DateTime()>;

/// Fetches, verifies and downloads from the update origin. One operation at a time (the
/// coordinator serialises them); `cancel` may come at any time. Lives on the UI thread.
class UpdateRepository {
public:
    /// Most bytes of a signed envelope.
    static constexpr std::int64_t maxEnvelopeBytes = 262144;
    /// Largest package accepted (4 GiB).
    static constexpr std::int64_t maxPackageBytes = 4294967296;

    struct Options {
        /// Extra CA certificates trusted for these requests only (the simulated feed).
        QList<QSslCertificate> caCertificates;
        /// When set, downloads are refused unless the destination's folder is this one.
        std::optional<QString> updateDirectory;
        /// Current time; defaults to the system clock.
        UpdateClock clock;
        /// Limit of each step of a request: connecting, the response head, each next chunk of
        /// the feed.
        std::chrono::milliseconds stepTimeout = std::chrono::seconds(25);
    };

    UpdateRepository(UpdateConfig config, InstalledIdentity identity, std::shared_ptr<UpdateStore> store,
                     UpdateRoute route);
    UpdateRepository(UpdateConfig config, InstalledIdentity identity, std::shared_ptr<UpdateStore> store,
                     UpdateRoute route, Options options);
    ~UpdateRepository();
    UpdateRepository(const UpdateRepository&) = delete;
    UpdateRepository& operator=(const UpdateRepository&) = delete;

    const UpdateConfig& config() const { return _config; }
    const InstalledIdentity& identity() const { return _identity; }

    /// Fetches the feed of `identity.feedPath()` and verifies it.
    QCoro::Task<VerifiedFeed> fetch();
    /// Verifies a signed envelope text and, when it passes completely, records the feed state.
    /// Throws UpdateFailure for a refused feed, JsonFormatError / nlohmann errors /
    /// std::invalid_argument for a malformed one.
    VerifiedFeed verify(const std::string& envelope);
    /// Streams the release's package to `destination` (which must not exist) and verifies it.
    /// A partial file is left for the caller to delete.
    QCoro::Task<void> download(Release release, QString destination, UpdateProgress progress = {});
    /// Checks that `file` is a regular file (not a link to one) of the artifact's length and
    /// digest (hashed off the UI thread). Throws "The update package failed verification. Download it again."
    QCoro::Task<void> verifyFile(Release release, QString file);
    /// Makes the request in flight stale and force-closes its connection.
    void cancel();
    /// The stored required-update floor of this feed, or none.
    OptText minimumRequiredVersion() const;

    /// Key of this feed's state in the update store: "high." + feed path.
    std::string feedStateKey() const;

private:
    class Request;
    QCoro::Task<std::shared_ptr<Request>> _open(QUrl url, std::int64_t maxLength, bool download);
    void _finish(Request& request);
    void _writeFeedState(const std::string& digest, const OptText& required);

    UpdateConfig _config;
    InstalledIdentity _identity;
    std::shared_ptr<UpdateStore> _store;
    UpdateRoute _route;
    Options _options;
    std::weak_ptr<Request> _client;
    std::uint64_t _generation = 0;
};

}  // namespace vantrel
