/*
 * Builds service addresses by plain concatenation and percent-encodes ids used in paths.
 */
#include "data/endpoints.h"

#include <QString>
#include <QUrl>

namespace vantrel::endpoints {

// No slash is added or removed, so the origin must not end with one and the path must start with
// one.
std::string url(std::string_view origin, std::string_view path) {
    std::string out(origin);
    out += path;
    return out;
}

// Works byte by byte with upper-case hex, so "a b/c" becomes "a%20b%2Fc", and each UTF-8 byte of a
// non-ASCII letter is encoded on its own.
std::string encodePathSegment(std::string_view segment) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(segment.size());
    for (unsigned char c : segment) {
        const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                                c == '-' || c == '.' || c == '_' || c == '~';
        if (unreserved) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 0x0F];
        }
    }
    return out;
}

std::string membershipPage(std::string_view origin, std::string_view membershipId) {
    return url(origin, membershipPagePrefix) + encodePathSegment(membershipId);
}

// The result is empty when the origin has no host.
std::string serviceDomain(std::string_view origin) {
    const QUrl parsed(QString::fromUtf8(origin.data(), static_cast<qsizetype>(origin.size())));
    return parsed.host().toStdString();
}

}  // namespace vantrel::endpoints
