#pragma once
// The client of the service's HTTPS API, as the controller and the pickers see it.
#include "data/geo_catalog.h"
#include "data/models.h"

#include <QCoroTask>
#include <QRegularExpression>

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace vantrel {

enum class ApiErrorCode { unauthorized, network, rateLimited, server, validation };

/// The value's own name ("rateLimited", ...).
const char* nameOf(ApiErrorCode code);

/// Every failure of the API client: a code and a message already fit to show to the user.
class ApiException : public std::runtime_error {
public:
    ApiException(ApiErrorCode code, const std::string& message) : std::runtime_error(message), _code(code) {}
    ApiException(ApiErrorCode code, const QString& message) : ApiException(code, message.toStdString()) {}

    ApiErrorCode code() const { return _code; }
    /// The user-facing text (already translated, or the service's own wording).
    std::string message() const { return what(); }
    /// "ApiException(ApiErrorCode.code): message".
    std::string toString() const;

private:
    ApiErrorCode _code;
};

/// An API key: 32 to 128 ASCII letters and digits. The login screen checks a trimmed key
/// against it before verifying it with the service.
const QRegularExpression& apiKeyPattern();

/// Copies of `ips` in the same order, numbered within their (country, city, ASN) group:
/// `seq` counts from 1 in list order, `seqOf` is the group's size.
std::vector<IspIp> numberIspIps(const std::vector<IspIp>& ips);

/// The service API. Every operation but `useSession` is asynchronous and fails only with
/// ApiException; the geo lookups fail with the catalog's own error when it cannot load.
class VantrelApi {
public:
    virtual ~VantrelApi() = default;

    /// The key of `session` (none when signing out); a new key drops the configuration cache.
    virtual void useSession(const std::optional<Session>& session) = 0;
    /// Opens connections to the service ahead of the first requests, sending nothing over
    /// them: as many as `requests` sent at once need (one, where they can share it). Best
    /// effort: whatever fails here shows, if at all, in the requests that follow.
    virtual void warmUp(int requests) { (void)requests; }
    /// Trims `apiKey`, reads the user with it and starts using the new session.
    virtual QCoro::Task<Session> verifyApiKey(std::string apiKey) = 0;
    virtual QCoro::Task<User> me() = 0;
    /// Memberships of every workspace with their usage, and the workspaces.
    virtual QCoro::Task<MembershipCatalog> memberships() = 0;
    /// Fresh gateway credentials for one membership.
    virtual QCoro::Task<ProxyCredentials> credentials(std::string membershipId) = 0;
    /// The dedicated addresses of an ISP membership, named and numbered; empty when unknown.
    virtual QCoro::Task<std::vector<IspIp>> ispIps(std::string membershipId) = 0;

    virtual QCoro::Task<std::vector<GeoCountry>> countries() = 0;
    virtual QCoro::Task<std::vector<GeoRegion>> regions(std::string countryCode) = 0;
    virtual QCoro::Task<std::vector<GeoCity>> cities(std::string countryCode, OptText regionSlug = std::nullopt) = 0;
    virtual QCoro::Task<std::vector<GeoSearchResult>> searchGeo(std::string query) = 0;
};

}  // namespace vantrel
