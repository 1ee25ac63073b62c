/*
 * Parses the text of HTTP heads for the local proxy without touching sockets: the client's request
 * line and headers, CONNECT targets, absolute URIs and the status of a gateway's answer. Helpers
 * in the anonymous namespace split on a separator, match header names against the hop-by-hop list
 * without regard to case, and parse integers with from_chars, so overflow or trailing text gives
 * none. Request lines and header lines holding controls are refused before any part is copied, and
 * hop-by-hop headers are removed both from requests passed on and from gateway answers relayed to
 * the client.
 */
#include "proxy/local_proxy_head.h"

#include <array>
#include <charconv>
#include <cstdint>

namespace vantrel {
namespace {

// Written in lower case because isHopHeader lowers each name before comparing.
constexpr std::array<std::string_view, 5> kHopHeaders = {"proxy-authorization", "proxy-connection",
                                                         "proxy-authenticate", "connection", "keep-alive"};

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }
char toLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
char toUpper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// Splits at every occurrence of `sep`; an empty text gives one empty piece.
std::vector<std::string_view> split(std::string_view s, std::string_view sep) {
    std::vector<std::string_view> out;
    std::size_t from = 0;
    // Empty pieces are kept: "GET  / HTTP/1.1" with its double space gives four parts, which
    // parseRequestHead drops.
    while (true) {
        auto at = s.find(sep, from);
        if (at == std::string_view::npos) {
            out.push_back(s.substr(from));
            return out;
        }
        out.push_back(s.substr(from, at - from));
        from = at + sep.size();
    }
}

bool isHopHeader(std::string_view line) {
    // A line without a colon is treated as all name.
    std::string_view name = line.substr(0, line.find(':'));
    while (!name.empty() && isSpace(name.front())) name.remove_prefix(1);
    while (!name.empty() && isSpace(name.back())) name.remove_suffix(1);
    for (auto hop : kHopHeaders) {
        // A length mismatch rules a name out before any character is compared.
        if (hop.size() != name.size()) continue;
        bool same = true;
        for (std::size_t i = 0; i < hop.size() && same; ++i) same = toLower(name[i]) == hop[i];
        if (same) return true;
    }
    return false;
}

// An optionally signed decimal integer; none when it does not parse or overflows.
std::optional<long long> parseInt(std::string_view s) {
    // from_chars rejects a leading '+', so it is removed here; "+" alone then becomes empty and
    // gives none.
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty()) return std::nullopt;
    long long v = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    // "12a" leaves `end` short of the end, and a value beyond long long gives result_out_of_range;
    // both give none.
    if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return v;
}

// A port as a CONNECT target may name it: decimal digits only, 1 to 65535.
std::optional<long long> parsePort(std::string_view s) {
    if (s.empty()) return std::nullopt;
    // The digit check refuses the signs that parseInt accepts, so "+80" and "-1" fail.
    for (char c : s)
        if (c < '0' || c > '9') return std::nullopt;
    auto v = parseInt(s);
    // "0" and "65536" give none; "00080" gives 80.
    if (!v || *v < 1 || *v > 65535) return std::nullopt;
    return v;
}

// Controls, blanks and DEL never belong in a request line; passed on, a bare LF or CR would
// start a header of the client's choosing in what the gateway or the destination reads.
bool hasControlOrBlank(std::string_view s) {
    for (char c : s)
        if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f) return true;
    return false;
}

}  // namespace

bool RequestHead::isConnect() const {
    // Compared after upper-casing, so "connect" also counts.
    if (method.size() != 7) return false;
    for (std::size_t i = 0; i < 7; ++i)
        if (toUpper(method[i]) != "CONNECT"[i]) return false;
    return true;
}

RequestHead parseRequestHead(std::string_view head) {
    RequestHead out;
    auto lines = split(head, "\r\n");
    // split always returns at least one piece, so front() exists even for an empty head.
    auto parts = split(lines.front(), " ");
    // Fewer than three parts leaves shape at its default, malformed.
    if (parts.size() < 3) return out;
    if (parts.size() > 3) {
        out.shape = RequestHead::Shape::dropped;
        return out;
    }
    if (hasControlOrBlank(parts[0]) || hasControlOrBlank(parts[1]) || hasControlOrBlank(parts[2])) return out;
    // The same holds for the header lines: many readers end a line at a bare LF or CR, so one
    // inside a line would pass on a header of the client's choosing, hop-by-hop ones included.
    for (std::size_t i = 1; i < lines.size(); ++i)
        if (lines[i].find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos) return out;
    // Lines were split at CRLF, so the check above catches a bare CR or LF or a NUL left inside
    // one line.
    out.shape = RequestHead::Shape::ok;
    out.method = std::string(parts[0]);
    out.target = std::string(parts[1]);
    out.version = std::string(parts[2]);
    // Empty lines are skipped; a line without a colon is kept as it is unless its whole text is a
    // hop-by-hop name.
    for (std::size_t i = 1; i < lines.size(); ++i)
        if (!lines[i].empty() && !isHopHeader(lines[i])) out.headers.emplace_back(lines[i]);
    return out;
}

std::optional<AbsoluteUri> parseAbsoluteUri(std::string_view s) {
    auto isSchemeChar = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-' ||
               c == '.';
    };
    if (s.empty() || !((s[0] >= 'a' && s[0] <= 'z') || (s[0] >= 'A' && s[0] <= 'Z'))) return std::nullopt;
    std::size_t i = 0;
    while (i < s.size() && isSchemeChar(s[i])) ++i;
    if (i >= s.size() || s[i] != ':') return std::nullopt;
    std::string_view rest = s.substr(i + 1);
    if (!rest.starts_with("//")) return std::nullopt;
    rest.remove_prefix(2);
    // The authority runs up to the first '/', '?' or '#', or to the end when there is none.
    auto authEnd = rest.find_first_of("/?#");
    std::string_view authority = rest.substr(0, authEnd);
    std::string_view tail = authEnd == std::string_view::npos ? std::string_view() : rest.substr(authEnd);
    // Userinfo is dropped up to the last '@', so "a@b@host" leaves "host".
    if (auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);

    AbsoluteUri uri;
    std::string_view portText;
    bool hasPort = false;
    // "[::1]:8080" gives host "::1" and port 8080; "[::1]x" gives none.
    if (authority.starts_with("[")) {
        auto close = authority.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        uri.host = std::string(authority.substr(1, close - 1));
        std::string_view after = authority.substr(close + 1);
        if (!after.empty()) {
            if (after.front() != ':') return std::nullopt;
            portText = after.substr(1);
            hasPort = true;
        }
    } else {
        // Split at the first colon: "h:80:9" leaves "80:9", which the digit check below refuses.
        auto colon = authority.find(':');
        uri.host = std::string(authority.substr(0, colon));
        if (colon != std::string_view::npos) {
            portText = authority.substr(colon + 1);
            hasPort = true;
        }
    }
    if (uri.host.empty()) return std::nullopt;
    for (char c : uri.host)
        if (static_cast<unsigned char>(c) <= ' ' || c == 0x7f) return std::nullopt;
    for (char& c : uri.host) c = toLower(c);
    if (hasPort && !portText.empty()) {
        for (char c : portText)
            if (c < '0' || c > '9') return std::nullopt;
        auto p = parseInt(portText);
        if (!p) return std::nullopt;
        uri.port = p;
    }
    std::string_view noFragment = tail.substr(0, tail.find('#'));
    auto q = noFragment.find('?');
    uri.path = std::string(noFragment.substr(0, q));
    if (q != std::string_view::npos) uri.query = std::string(noFragment.substr(q + 1));
    return uri;
}

HostPort _splitHostPort(const std::string& target) {
    HostPort out;
    // A bracketed IPv6 literal with an optional port.
    if (target.size() >= 3 && target.front() == '[') {
        auto close = target.find(']');
        // close > 1 refuses "[]", and a second ']' sends the target to the generic split below.
        if (close != std::string::npos && close > 1 && target.find(']', close + 1) == std::string::npos) {
            std::string_view after = std::string_view(target).substr(close + 1);
            bool digits = after.size() > 1 && after.front() == ':';
            for (std::size_t i = 1; digits && i < after.size(); ++i) digits = after[i] >= '0' && after[i] <= '9';
            // Neither empty nor ":digits" after the bracket, as in "[::1]x", falls through to the
            // split at the last colon.
            if (after.empty() || digits) {
                if (digits) {
                    auto port = parsePort(after.substr(1));
                    // "[::1]:70000" gives no host.
                    if (!port) return {};  // out of range
                    out.port = *port;
                }
                out.host = target.substr(1, close - 1);
                return out;
            }
        }
    }
    // Split at the last colon: "h:80" gives "h" and 80.
    auto colon = target.rfind(':');
    if (colon == std::string::npos) {
        // No colon: the whole target is the host with port 443, unless it is empty.
        if (!target.empty()) out.host = target;
        return out;
    }
    auto port = parsePort(std::string_view(target).substr(colon + 1));
    // ":443" has an empty host and "h:" an empty port; both give no host.
    if (colon == 0 || !port) return {};
    out.host = target.substr(0, colon);
    out.port = *port;
    return out;
}

std::optional<int> _status(const std::string& head) {
    // "HTTP/1.1 407 Proxy Authentication Required" gives "407" as the second piece.
    auto pieces = split(head, " ");
    if (pieces.size() < 2) return std::nullopt;
    auto v = parseInt(pieces[1]);
    // Values outside int range give none instead of being cut short.
    if (!v || *v < INT32_MIN || *v > INT32_MAX) return std::nullopt;
    return static_cast<int>(*v);
}

std::string _stripHopHeaders(const std::string& head) {
    auto lines = split(head, "\r\n");
    // The status line is always kept; the result ends without a line break, so callers append
    // their own.
    std::string out(lines.front());
    for (std::size_t i = 1; i < lines.size(); ++i) {
        if (isHopHeader(lines[i])) continue;
        out += "\r\n";
        out += lines[i];
    }
    return out;
}

}  // namespace vantrel
