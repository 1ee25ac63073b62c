#pragma once
// Gateway user names and endpoints built from a target, target limits per plan, slugs, and
// the texts that show targets, sizes, durations and dates on screen.
#include "data/models.h"

#include <QString>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vantrel {

/// The gateway user name of a residential connection:
/// BASE[-country-C][-region-R][-city-C][-asn-N][-sid-S[-ttl-T]][-strict-true].
std::string buildResidentialUsername(const std::string& base, const ResidentialTarget& target,
                                     const ProxySettings& settings, const std::string& sid);

/// Everything the proxy engine needs for one connection. A null target is the random location.
/// Sticky sessions apply only when the plan allows them.
GatewayEndpoint toEndpoint(const ProxyCredentials& credentials, const TargetPtr& target, const ProxySettings& settings,
                           const std::string& sid);

/// A new session id: 12 characters of [a-z0-9] from the secure random generator.
/// Throws std::runtime_error when the generator fails.
std::string newSid();

/// The target limited to what the pool allows (country only, or the random location).
ResidentialTargetPtr clampTarget(const ResidentialTargetPtr& target, ResidentialPool pool);

/// Two residential targets name the same place: equal codes, slugs and numbers, names ignored.
bool sameTarget(const TargetPtr& a, const TargetPtr& b);

/// The slug of a region or city name as the gateway expects it ("São Paulo" -> "sao_paulo").
std::string slugify(std::string_view text);

/// Title and subtitle of a target on screen.
struct TargetDescription {
    QString title;
    QString subtitle;
};
/// Describes a target (null: nothing chosen yet).
TargetDescription describeTarget(const TargetPtr& target);

/// What a plan's pool does not allow, or none for full targeting.
std::optional<QString> poolLimitNote(ResidentialPool pool);

/// The city (or upper-case country code) of an ISP address and its "AS<number>".
QString ispIpPlace(const IspIp& ip);

/// "Residential" (translated) or "ISP".
QString productLabel(ProductType type);

/// Bytes left, their share of the quota (0..1) and the quota.
struct TrafficSummary {
    std::int64_t left = 0;
    double ratio = 0;
    std::int64_t total = 0;
};
/// None for ISP plans and residential plans without traffic numbers.
std::optional<TrafficSummary> trafficLeft(const Membership& membership);

/// Decimal units: "1.5 GB", "2 TB", "950 MB" (megabytes without decimals).
QString formatBytes(std::int64_t bytes, int digits = 1);
/// "45s", "2 min", "1.5 h".
QString formatDuration(std::int64_t seconds);
/// "HH:MM:SS" with hours not wrapped at 24.
QString formatUptime(std::chrono::microseconds duration);
/// "Dec 16, 2026" in local time, translated.
QString formatDate(DateTime date);
/// "today", "tomorrow", "in 3 days", "2 days ago", measured from `now`.
QString relativeDays(DateTime date, DateTime now = vantrel::now());

/// `x` with exactly `digits` decimals (ties away from zero), then trailing zeros and a bare
/// decimal point dropped: 1.50 -> "1.5", 2.0 -> "2".
std::string trimDecimals(int digits, double x);

}  // namespace vantrel
