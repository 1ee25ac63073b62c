#pragma once
// The one implementation of VantrelApi: HTTPS on QNetworkAccessManager.
#include "data/api.h"
#include "data/store.h"

#include <QList>
#include <QNetworkAccessManager>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace vantrel {

class HttpVantrelApi final : public VantrelApi {
public:
    struct Options {
        /// Limit for each step of a request: opening it, the response head, the body.
        std::chrono::milliseconds stepTimeout{20000};
        /// Limit for establishing the connection (TCP and TLS).
        std::chrono::milliseconds connectTimeout{12000};
        /// Trusted in addition to the system's CAs, per request (the simulated service).
        QList<QSslCertificate> caCertificates;
        /// The clock the caches measure their age with.
        std::function<DateTime()> clock;
    };

    /// `origin` is the service's web origin (build setting, or --service-origin).
    HttpVantrelApi(std::string origin, std::shared_ptr<PersistentStore> store);
    HttpVantrelApi(std::string origin, std::shared_ptr<PersistentStore> store, Options options);
    ~HttpVantrelApi() override;

    const std::string& origin() const { return _origin; }

    void useSession(const std::optional<Session>& session) override;
    void warmUp(int requests) override;
    QCoro::Task<Session> verifyApiKey(std::string apiKey) override;
    QCoro::Task<User> me() override;
    QCoro::Task<MembershipCatalog> memberships() override;
    QCoro::Task<ProxyCredentials> credentials(std::string membershipId) override;
    QCoro::Task<std::vector<IspIp>> ispIps(std::string membershipId) override;

    QCoro::Task<std::vector<GeoCountry>> countries() override;
    QCoro::Task<std::vector<GeoRegion>> regions(std::string countryCode) override;
    QCoro::Task<std::vector<GeoCity>> cities(std::string countryCode, OptText regionSlug) override;
    QCoro::Task<std::vector<GeoSearchResult>> searchGeo(std::string query) override;

    struct PendingJson;

private:
    using Headers = std::vector<std::pair<QByteArray, QByteArray>>;
    QCoro::Task<Json> _request(std::string path, Headers headers);
    QCoro::Task<Json> _user(std::string path, OptText key = std::nullopt);
    QCoro::Task<Json> _proxyConfig(bool fresh = false);
    QCoro::Task<Json> _geo(std::vector<std::pair<std::string, std::string>> query);
    QCoro::Task<User> _me(OptText key);
    MembershipPtr _toMembership(const std::string& id, const Json& m, const Json* plan, const Json* usage) const;
    DateTime _now() const;
    QSslConfiguration _sslConfiguration() const;

    struct ConfigCache {
        DateTime at;
        std::string key;
        std::shared_ptr<PendingJson> result;
    };

    std::string _origin;
    std::shared_ptr<PersistentStore> _store;
    Options _options;
    QNetworkAccessManager _nam;
    OptText _key;
    std::optional<ConfigCache> _configCache;
    int _warmUps = 0;  // still connecting
};

}  // namespace vantrel
