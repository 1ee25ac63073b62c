// Fuzz entry for the bypass rules. The input is a rule as a user might type it and, after the
// first newline, a host. A cleaned rule must be lower case, clean itself to itself and cover
// what it names; matching must not depend on the case of either side, and the expanded list for
// the desktop must keep every rule once.
#include "proxy/bypass.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>

namespace {

void require(bool condition) {
    if (!condition) std::abort();
}

std::string upper(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    const std::size_t newline = input.find('\n');
    const std::string text = input.substr(0, newline);
    const std::string host = newline == std::string::npos ? std::string() : input.substr(newline + 1);

    const auto rule = vantrel::normalizeBypassRule(text);
    if (rule) {
        require(!rule->empty());
        require(std::none_of(rule->begin(), rule->end(), [](char c) {
            return (c >= 'A' && c <= 'Z') || static_cast<unsigned char>(c) <= 0x20 || c == 0x7f;
        }));
        require(vantrel::normalizeBypassRule(*rule) == rule);
        require(vantrel::normalizeBypassRule(upper(text)) == rule);
        // What a rule names, it covers.
        if (const auto slash = rule->find('/'); slash != std::string::npos) {
            require(vantrel::matchesBypassRule(rule->substr(0, slash), *rule));
        } else if (rule->starts_with("*.")) {
            require(vantrel::matchesBypassRule(rule->substr(2), *rule));
            require(vantrel::matchesBypassRule("a." + rule->substr(2), *rule));
            require(!vantrel::matchesBypassRule("a" + rule->substr(2), *rule));
        } else {
            require(vantrel::matchesBypassRule(*rule, *rule));
            require(vantrel::matchesBypassRule(upper(*rule), *rule));
        }
    }

    const bool matched = vantrel::matchesBypassRule(host, text);
    require(vantrel::matchesBypassRule(upper(host), text) == matched);
    require(vantrel::matchesBypassRule(host, upper(text)) == matched);
    require(vantrel::isBypassed(host, {}, {text}) == matched);
    if (rule)
        require(vantrel::isBypassed(host, {text}, {*rule}) == (matched || vantrel::matchesBypassRule(host, *rule)));

    std::vector<std::string> rules{text, text, host};
    if (rule) rules.push_back(*rule);
    const auto expanded = vantrel::expandedBypassList(vantrel::builtInBypassRules(), rules);
    require(std::set<std::string>(expanded.begin(), expanded.end()).size() == expanded.size());
    for (const auto& r : rules) require(std::find(expanded.begin(), expanded.end(), r) != expanded.end());
    return 0;
}
