/*
 * Names the error codes for messages and logs, holds the API key pattern and numbers ISP addresses
 * within their location groups.
 */
#include "data/api.h"

#include <map>

namespace vantrel {

// Values outside the enum fall back to "server".
const char* nameOf(ApiErrorCode code) {
    switch (code) {
        case ApiErrorCode::unauthorized: return "unauthorized";
        case ApiErrorCode::network: return "network";
        case ApiErrorCode::rateLimited: return "rateLimited";
        case ApiErrorCode::server: return "server";
        case ApiErrorCode::validation: return "validation";
    }
    return "server";
}

std::string ApiException::toString() const {
    return std::string("ApiException(ApiErrorCode.") + nameOf(_code) + "): " + what();
}

// Compiled once on first use and shared by every caller.
const QRegularExpression& apiKeyPattern() {
    static const QRegularExpression pattern(QStringLiteral("^[A-Za-z0-9]{32,128}$"));
    return pattern;
}

// Two passes: the first counts each group's size, the second numbers copies in list order. Three
// addresses in one group get seq 1, 2, 3 with seqOf 3. A missing city or ASN becomes an empty part
// of the key.
std::vector<IspIp> numberIspIps(const std::vector<IspIp>& ips) {
    auto groupOf = [](const IspIp& ip) {
        return ip.country + "|" + ip.city.value_or("") + "|" + (ip.asn ? std::to_string(*ip.asn) : std::string());
    };
    std::map<std::string, std::int64_t> sizes;
    for (const auto& ip : ips) ++sizes[groupOf(ip)];

    std::map<std::string, std::int64_t> seen;
    std::vector<IspIp> numbered;
    numbered.reserve(ips.size());
    for (const auto& ip : ips) {
        const auto group = groupOf(ip);
        IspIp copy = ip;
        copy.seq = ++seen[group];
        copy.seqOf = sizes[group];
        numbered.push_back(std::move(copy));
    }
    return numbered;
}

}  // namespace vantrel
