#pragma once
// What the client sends to the service: API paths and the addresses of its web pages.
// Every address is the service's web origin (scheme and host, no trailing slash) + a path.
#include <string>
#include <string_view>

namespace vantrel::endpoints {

// User endpoints answer the error/data/code envelope.
inline constexpr std::string_view userMe = "/api/v1/user/me";
inline constexpr std::string_view userMemberships = "/api/v1/user/memberships?workspaces=all";
inline constexpr std::string_view userUsage = "/api/v1/user/usage";
inline constexpr std::string_view userProxyConfig = "/api/v1/user/proxy-config?workspaces=all";
/// The carrier list lives under this prefix and answers without the envelope.
inline constexpr std::string_view residentialGeo = "/api/v1/residential/geo/";

// Web pages opened in the browser.
inline constexpr std::string_view profilePage = "/user/profile";
inline constexpr std::string_view loginPage = "/login";
inline constexpr std::string_view orderPage = "/order/residential-proxies";
inline constexpr std::string_view dashboardPage = "/panel";
inline constexpr std::string_view membershipPagePrefix = "/panel/membership/";
inline constexpr std::string_view contactPage = "/contact";
inline constexpr std::string_view privacyPage = "/privacy-policy";

/// `origin` followed by `path`.
std::string url(std::string_view origin, std::string_view path);
/// The dashboard page of one membership. The id comes from the service, so it is
/// percent-encoded as one path segment and cannot change which page opens.
std::string membershipPage(std::string_view origin, std::string_view membershipId);
/// Every byte but the unreserved ones (letters, digits, "-._~") as %XX.
std::string encodePathSegment(std::string_view segment);
/// The host name of the origin: the service's own domain, which the bypass rules send direct.
std::string serviceDomain(std::string_view origin);

}  // namespace vantrel::endpoints
