// Pure pieces of the API client: the key pattern, ISP numbering, error text, page addresses.
#include "data/api.h"
#include "data/endpoints.h"

#include <gtest/gtest.h>

namespace vantrel {
namespace {

// Both length bounds are covered: 32 and 128 pass, 31 and 129 fail. The last key is 33 bytes, but
// after UTF-8 decoding it is 32 characters, so only the non-ASCII letter rejects it.
TEST(ApiKeyPattern, AcceptsOnlyAsciiAlphanumericsOfAllowedLength) {
    const struct {
        std::string key;
        bool ok;
    } cases[] = {
        {std::string(32, 'a'), true},
        {std::string(128, 'Z'), true},
        {"0123456789abcdefABCDEF0123456789", true},
        {std::string(31, 'a'), false},
        {std::string(129, 'a'), false},
        {std::string(31, 'a') + "-", false},
        {" " + std::string(32, 'a'), false},
        {std::string(31, 'a') + "\xc3\xa4", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(apiKeyPattern().match(QString::fromStdString(c.key)).hasMatch(), c.ok) << c.key;
}

TEST(NumberIspIps, NumbersWithinCountryCityAndCarrierGroups) {
    // Every IP gets the carrier name "Carrier" and seq/seqOf of 9. The expected values below show
    // that numberIspIps replaces both.
    auto ip = [](std::string id, std::string country, OptText city, std::optional<std::int64_t> asn) {
        return IspIp{std::move(id), std::move(country), std::move(city), asn, "Carrier", 9, 9};
    };
    const auto numbered = numberIspIps({
        ip("a", "us", "New York", 7922),
        ip("b", "us", "Boston", 7922),
        ip("c", "us", "New York", 7922),
        ip("d", "us", std::nullopt, 7922),
        ip("e", "us", "New York", 7922),
        ip("f", "us", "New York", std::nullopt),
    });
    // Worked trace: a, c and e share us/New York/7922, so they are numbered 1, 2, 3 of 3 in input
    // order. b (Boston), d (no city) and f (no ASN) each form a group of one.
    const std::vector<std::pair<std::int64_t, std::int64_t>> expected{{1, 3}, {1, 1}, {2, 3}, {1, 1}, {3, 3}, {1, 1}};
    ASSERT_EQ(numbered.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(numbered[i].seq, expected[i].first) << numbered[i].id;
        EXPECT_EQ(numbered[i].seqOf, expected[i].second) << numbered[i].id;
    }
    EXPECT_EQ(numbered[4].id, "e");
    // The label joins the carrier name and the position in the group, so e reads "Carrier #3".
    EXPECT_EQ(numbered[4].label(), "Carrier #3");
}

TEST(ApiException, TextFormNamesCodeAndMessage) {
    EXPECT_EQ(ApiException(ApiErrorCode::rateLimited, std::string("Slow down")).toString(),
              "ApiException(ApiErrorCode.rateLimited): Slow down");
}

// The id is percent-encoded, so "/", space, "?" and "#" cannot start a new path segment, query or
// fragment. A non-ASCII id is encoded as its UTF-8 bytes in uppercase hex.
TEST(Endpoints, MembershipPageKeepsTheIdInsideOnePathSegment) {
    const struct {
        std::string id;
        std::string url;
    } cases[] = {
        {"res_full_7c21", "https://svc.test/panel/membership/res_full_7c21"},
        {"../../logout", "https://svc.test/panel/membership/..%2F..%2Flogout"},
        {"a b?c#d", "https://svc.test/panel/membership/a%20b%3Fc%23d"},
        {"\xc3\xa4", "https://svc.test/panel/membership/%C3%A4"},
    };
    for (const auto& c : cases) EXPECT_EQ(endpoints::membershipPage("https://svc.test", c.id), c.url);
    // serviceDomain drops the scheme from the base address and keeps only the host.
    EXPECT_EQ(endpoints::serviceDomain("https://svc.test"), "svc.test");
}

}  // namespace
}  // namespace vantrel
