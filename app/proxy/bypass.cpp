/*
 * Parses, cleans and matches bypass rules with hand-written scanners for the patterns noted above
 * them. normalizeBypassRule turns typed text into one of three forms: an IPv4 network "a.b.c.d/n",
 * a dotted IPv4 address, or a lower-case host name with an optional "*." prefix. matchesBypassRule
 * compares a host against one such form, and isBypassed applies it to every rule.
 * bypassRulesForOrigin derives the built-in rules from a URL, and expandedBypassList flattens
 * built-ins and user rules into one list.
 */
#include "proxy/bypass.h"

#include <vantrel/build_config.h>

#include <algorithm>
#include <unordered_set>

namespace vantrel {
namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// Only ASCII letters are lowered; any other byte stays as it is and later fails the pattern
// checks.
std::string lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

bool allDigits(std::string_view s) { return !s.empty() && std::all_of(s.begin(), s.end(), isDigit); }

// `^(\*\.)?[a-z0-9-]+(\.[a-z0-9-]+)*$`
bool isHostPattern(std::string_view s) {
    if (s.starts_with("*.")) s.remove_prefix(2);
    if (s.empty()) return false;
    // Expects lowered text, so an upper-case letter fails. labelEmpty rejects a leading, trailing
    // or doubled dot, as in "a..b" or "a.", and a lone "*." fails because nothing is left after
    // the prefix.
    bool labelEmpty = true;
    for (char c : s) {
        if (c == '.') {
            if (labelEmpty) return false;
            labelEmpty = true;
        } else if ((c >= 'a' && c <= 'z') || isDigit(c) || c == '-') {
            labelEmpty = false;
        } else {
            return false;
        }
    }
    return !labelEmpty;
}

// `^(\d{1,3})\.(\d{1,3})\.(\d{1,3})\.(\d{1,3})$`
bool isIpv4Pattern(std::string_view s) {
    int groups = 0;
    std::size_t i = 0;
    while (true) {
        std::size_t start = i;
        while (i < s.size() && isDigit(s[i])) ++i;
        std::size_t len = i - start;
        if (len < 1 || len > 3) return false;
        ++groups;
        if (i == s.size()) return groups == 4;
        if (s[i] != '.' || groups == 4) return false;
        ++i;
    }
}

std::string stripBrackets(std::string s) {
    if (!s.empty() && s.front() == '[') s.erase(0, 1);
    if (!s.empty() && s.back() == ']') s.pop_back();
    return s;
}

std::optional<long> parseSmallInt(std::string_view s) {
    // At most nine digits, so the value fits a long without overflow; longer or non-digit text
    // gives none.
    if (!allDigits(s) || s.size() > 9) return std::nullopt;
    long v = 0;
    for (char c : s) v = v * 10 + (c - '0');
    return v;
}

}  // namespace

std::optional<std::uint32_t> _ipv4ToInt(const std::string& text) {
    if (!isIpv4Pattern(text)) return std::nullopt;
    std::uint32_t value = 0;
    std::size_t i = 0;
    for (int g = 0; g < 4; ++g) {
        unsigned part = 0;
        while (i < text.size() && isDigit(text[i])) part = part * 10 + static_cast<unsigned>(text[i++] - '0');
        if (part > 255) return std::nullopt;
        value = (value << 8) | part;
        ++i;  // the dot
    }
    return value;
}

std::vector<std::string> bypassRulesForOrigin(const std::string& origin) {
    std::string host = origin;
    if (auto p = host.find("://"); p != std::string::npos) host.erase(0, p + 3);
    host = host.substr(0, host.find_first_of("/?#"));
    if (auto at = host.rfind('@'); at != std::string::npos) host.erase(0, at + 1);
    if (!host.empty() && host.front() != '[') host = host.substr(0, host.find(':'));
    host = lower(host);
    return {"localhost", "*.localhost", "127.0.0.1", "[::1]", host, "*." + host};
}

const std::vector<std::string>& builtInBypassRules() {
    // Computed once, on first use, from the build's origin.
    static const std::vector<std::string> rules = bypassRulesForOrigin(build::serviceOrigin);
    return rules;
}

std::optional<std::string> normalizeBypassRule(const std::string& text) {
    std::size_t b = 0, e = text.size();
    while (b < e && isSpace(text[b])) ++b;
    while (e > b && isSpace(text[e - 1])) --e;
    std::string s = lower(text.substr(b, e - b));

    bool hadScheme = false;
    {
        std::size_t i = 0;
        while (i < s.size() && s[i] >= 'a' && s[i] <= 'z') ++i;
        // Only a run of letters followed by "://" counts as a scheme, so "host:8080" is left whole
        // here.
        if (i > 0 && s.compare(i, 3, "://") == 0) {
            hadScheme = true;
            s.erase(0, i + 3);
        }
    }

    if (!hadScheme) {
        // `^([\d.]+)/(\d{1,2})$`: a network; never tried as a host.
        auto slash = s.find('/');
        if (slash != std::string::npos && slash > 0) {
            std::string_view addr(s.data(), slash), prefix(s.data() + slash + 1, s.size() - slash - 1);
            bool addrShape = std::all_of(addr.begin(), addr.end(), [](char c) { return isDigit(c) || c == '.'; });
            if (addrShape && allDigits(prefix) && prefix.size() <= 2) {
                auto bits = parseSmallInt(prefix);
                if (!_ipv4ToInt(std::string(addr)) || *bits > 32) return std::nullopt;
                return std::string(addr) + "/" + std::to_string(*bits);
            }
        }
    }

    s = s.substr(0, s.find_first_of("/?#"));
    // A trailing ":" with no digits stays, and the host check then fails.
    if (auto colon = s.rfind(':'); colon != std::string::npos && allDigits(std::string_view(s).substr(colon + 1)))
        s.erase(colon);

    // A dotted quad with a group above 255 is refused rather than accepted as a host name.
    if (isIpv4Pattern(s)) return _ipv4ToInt(s) ? std::optional(s) : std::nullopt;
    if (isHostPattern(s)) return s;
    return std::nullopt;
}

bool matchesBypassRule(const std::string& hostIn, const std::string& ruleIn) {
    // Brackets are dropped on both sides, so the host "[::1]" equals the built-in rule "[::1]".
    const std::string host = stripBrackets(lower(hostIn));
    const std::string rule = stripBrackets(lower(ruleIn));
    if (auto slash = rule.find('/'); slash != std::string::npos) {
        if (rule.find('/', slash + 1) != std::string::npos) return false;
        auto h = _ipv4ToInt(host);
        auto a = _ipv4ToInt(rule.substr(0, slash));
        auto bits = parseSmallInt(std::string_view(rule).substr(slash + 1));
        if (!h || !a || !bits || *bits > 32) return false;
        std::uint32_t mask = *bits == 0 ? 0u : static_cast<std::uint32_t>(0xFFFFFFFFull << (32 - *bits));
        return (*h & mask) == (*a & mask);
    }
    if (rule.starts_with("*.")) {
        std::string_view domain = std::string_view(rule).substr(2);
        // The suffix keeps its dot, ".example.com", so "badexample.com" does not match
        // "*.example.com", while the bare "example.com" does.
        return host == domain || std::string_view(host).ends_with(std::string_view(rule).substr(1));
    }
    return host == rule;
}

bool isBypassed(const std::string& host, const std::vector<std::string>& builtIns,
                const std::vector<std::string>& rules) {
    for (const auto& r : builtIns)
        if (matchesBypassRule(host, r)) return true;
    for (const auto& r : rules)
        if (matchesBypassRule(host, r)) return true;
    return false;
}

std::vector<std::string> expandedBypassList(const std::vector<std::string>& builtIns,
                                            const std::vector<std::string>& rules) {
    std::vector<std::string> out;
    std::unordered_set<std::string> seen;
    // seen keeps only the first occurrence, so a user rule that repeats a built-in adds nothing.
    auto add = [&](const std::string& r) {
        if (seen.insert(r).second) out.push_back(r);
    };
    auto addAll = [&](const std::vector<std::string>& list) {
        for (const auto& r : list) {
            add(r);
            // The bare domain follows its wildcard because matchesBypassRule counts it as covered.
            if (r.starts_with("*.")) add(r.substr(2));
        }
    };
    addAll(builtIns);
    addAll(rules);
    return out;
}

}  // namespace vantrel
