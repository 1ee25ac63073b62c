/*
 * Tests the proxy bypass rules: normalizing typed rules into a canonical form or rejecting them,
 * matching a host against one rule, building the built-in list for a service origin, merging it
 * with user rules, and replaying the fuzz corpus as regression input.
 */
#include "proxy/bypass.h"

#include "fuzz_seeds.h"

#include <gtest/gtest.h>
#include <vantrel/build_config.h>

using namespace vantrel;

TEST(Bypass, NormalizesTypedRules) {
    // Rules are trimmed and lowercased, scheme, port and path are stripped, "/08" becomes "/8",
    // and a bad prefix or octet, a bracketed IPv6 address, an underscore, a bare or doubled
    // wildcard and a trailing dot are all rejected.
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {"  Example.COM ", "example.com"},
        {"https://Example.com:8443/path?q=1#frag", "example.com"},
        {"example.com:8080", "example.com"},
        {"*.Corp.Example", "*.corp.example"},
        {"10.0.0.0/08", "10.0.0.0/8"},
        {"192.168.1.0/24", "192.168.1.0/24"},
        {"10.0.0.0/33", std::nullopt},
        {"10.0.0/8", std::nullopt},
        {"256.0.0.0/8", std::nullopt},
        {"http://10.0.0.0/8", "10.0.0.0"},  // with a scheme the slash starts a path
        {"300.1.1.1", std::nullopt},
        {"1.2.3", "1.2.3"},  // not an address, but a valid host name shape
        {"[::1]", std::nullopt},
        {"under_score.com", std::nullopt},
        {"*", std::nullopt},
        {"*.*.example.com", std::nullopt},
        {"example.com.", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(normalizeBypassRule(text), expected) << text;
}

TEST(Bypass, MatchesHostsAgainstRules) {
    struct Case {
        std::string host, rule;
        bool match;
    };
    // Ranges match only address literals; "*.lan" also matches "lan" itself, a plain name never
    // matches its subdomains, case is ignored, and "[::1]" matches with or without brackets.
    const std::vector<Case> cases = {
        {"172.31.255.255", "172.16.0.0/12", true},
        {"172.32.0.0", "172.16.0.0/12", false},
        {"8.8.8.8", "0.0.0.0/0", true},
        {"10.1.2.3", "10.0.0.0/8", true},
        {"ten.example", "10.0.0.0/8", false},  // names are never resolved
        {"10.1.2.3", "10.0.0.0/8/8", false},
        {"lan", "*.lan", true},
        {"printer.lan", "*.lan", true},
        {"printerlan", "*.lan", false},
        {"Example.COM", "example.com", true},
        {"sub.example.com", "example.com", false},
        {"::1", "[::1]", true},
        {"[::1]", "[::1]", true},
    };
    for (const auto& c : cases) EXPECT_EQ(matchesBypassRule(c.host, c.rule), c.match) << c.host << " ~ " << c.rule;
}

TEST(Bypass, BuiltInRulesComeFirstAndExpandOnce) {
    const std::string domain = "portal.example.net";
    const auto builtIns = bypassRulesForOrigin("https://Portal.Example.net:8443/x");
    // Entry 4 of the built-in list is the origin's host, lowercased without scheme, port or path.
    EXPECT_EQ(builtIns[4], domain);
    EXPECT_EQ(bypassRulesForOrigin(build::serviceOrigin), builtInBypassRules());
    // Expansion adds "*." for the origin domain and appends user rules after the built-ins in
    // their order, dropping the repeated "localhost".
    EXPECT_EQ(expandedBypassList(builtIns, {}),
              (std::vector<std::string>{"localhost", "*.localhost", "127.0.0.1", "[::1]", domain, "*." + domain}));
    EXPECT_EQ(expandedBypassList(builtIns, {"*.lan", "localhost", "lan", "10.0.0.0/8"}),
              (std::vector<std::string>{"localhost", "*.localhost", "127.0.0.1", "[::1]", domain, "*." + domain,
                                        "*.lan", "lan", "10.0.0.0/8"}));

    EXPECT_TRUE(isBypassed("api." + domain, builtIns, {}));
    // Without the origin's domain, a subdomain of it is not bypassed.
    EXPECT_FALSE(isBypassed("api." + domain, builtInBypassRules(), {}));
    EXPECT_TRUE(isBypassed("::1", builtIns, {}));
    EXPECT_TRUE(isBypassed("foo.localhost", builtIns, {}));
    EXPECT_FALSE(isBypassed("127.0.0.2", builtIns, {}));
    EXPECT_TRUE(isBypassed("127.0.0.2", builtIns, {"127.0.0.0/8"}));
}

TEST(Bypass, FuzzSeedsKeepEveryRule) {
    // At least one seed must be replayed, so an empty or missing corpus fails the test.
    EXPECT_GT(vantrel::test::replayFuzzSeeds("app/proxy/fuzz/corpus/bypass_fuzz"), 0u);
}
