#pragma once
// Bypass rules: hosts and IPv4 networks whose traffic skips the gateway. Pure functions,
// safe from any thread.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vantrel {

/// The rules always in force ahead of the user's for the build's service origin (see
/// `bypassRulesForOrigin`). The program passes on the rules of the origin it runs with.
const std::vector<std::string>& builtInBypassRules();

/// The cleaned, lower-case form of a rule typed by the user, or none when it is not a rule.
std::optional<std::string> normalizeBypassRule(const std::string& text);
/// True when the host (name, IPv4 or bracketed IPv6 literal) is covered by the rule.
bool matchesBypassRule(const std::string& host, const std::string& rule);
/// True when one of the built-in rules or of the user's `rules` covers the host.
bool isBypassed(const std::string& host, const std::vector<std::string>& builtIns,
                const std::vector<std::string>& rules);
/// The list for the desktop's ignored hosts: built-ins then `rules`, each wildcard followed by
/// its bare domain, without duplicates.
std::vector<std::string> expandedBypassList(const std::vector<std::string>& builtIns,
                                            const std::vector<std::string>& rules);
/// The 32-bit value of a dotted IPv4 address, or none.
std::optional<std::uint32_t> _ipv4ToInt(const std::string& text);

/// The rules always in force ahead of the user's: loopback names and addresses, then the
/// domain of the service origin (the host of its URL) and its subdomains.
std::vector<std::string> bypassRulesForOrigin(const std::string& origin);

}  // namespace vantrel
