/*
 * Tests GeoCatalog: parsing its JSON, lookups of regions, cities and carriers, search ranking,
 * error messages, the asynchronous loader, and the shipped asset. In kFixture, each cityRank pair
 * is (region index, city index) within its country, and cities() lists only ranked cities, in that
 * order. Search results come in buckets: names that start with the query, by kind (country,
 * region, city, carrier), then names that merely contain it, in the same kind order, capped at 50
 * hits. test::await drives the QCoro tasks. The loader keeps its first result, success or failure.
 * The shipped-catalog test expects the process-wide instance to be empty when it starts.
 */
#include "data/geo_catalog.h"

#include "await.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>

using namespace vantrel;

namespace {

// Small on purpose: every search bucket and every lookup rule has a row here.
constexpr const char* kFixture = R"({
  "isps": {"7922": "Comcast Cable", "3320": "Deutsche Telekom", "5": "Regional Only"},
  "countries": [
    {"code": "us", "name": "United States", "isps": [7922, 99],
     "regions": [
       {"name": "Delaware", "isps": [7922, 5],
        "cities": [{"name": "Dover", "isps": []}, {"name": "Wilmington", "isps": [7922]}]},
       {"name": "Texas", "isps": [], "cities": [{"name": "Austin", "isps": []}]}],
     "cityRank": [[0, 1], [1, 0], [0, 0]]},
    {"code": "de", "name": "Germany", "isps": [3320, 7922],
     "regions": [{"name": "Baden-Württemberg", "isps": [3320],
                  "cities": [{"name": "Stuttgart", "isps": []}]}],
     "cityRank": []},
    {"code": "se", "name": "Sweden", "isps": [], "regions": [], "cityRank": []},
    {"code": "dk", "name": "Denmark", "isps": [], "regions": [], "cityRank": []}
  ]
})";

// Turns hits into comparable strings. A carrier hit also records its country, because one carrier
// can be listed by several countries.
std::vector<std::string> names(const std::vector<GeoSearchResult>& hits) {
    std::vector<std::string> out;
    for (const auto& h : hits) {
        switch (h.kind) {
            case GeoHitKind::country: out.push_back("country:" + h.country.code); break;
            case GeoHitKind::region: out.push_back("region:" + h.region->slug); break;
            case GeoHitKind::city: out.push_back("city:" + h.city->slug); break;
            case GeoHitKind::asn: out.push_back("asn:" + h.country.code + "/" + std::to_string(h.asn->asn)); break;
        }
    }
    return out;
}

std::vector<std::string> slugs(const std::vector<GeoCity>& cities) {
    std::vector<std::string> out;
    // Cities without a region show "-" after the "@".
    for (const auto& c : cities) out.push_back(c.slug + "@" + c.regionSlug.value_or("-"));
    return out;
}

void write(const std::filesystem::path& path, const std::string& text) {
    // Binary mode writes the bytes unchanged, so UTF-8 text reaches the parser as given.
    std::ofstream(path, std::ios::binary) << text;
}

std::filesystem::path shippedCatalog() { return test::sourceDir() / "assets" / "geo" / "catalog.json"; }

}  // namespace

TEST(GeoCatalogLookups, RegionsCitiesAndCarriers) {
    const auto c = GeoCatalog::parse(kFixture);
    ASSERT_EQ(c->countries().size(), 4u);
    EXPECT_EQ(c->countries()[1].name, "Germany");
    ASSERT_EQ(c->regions("de").size(), 1u);
    EXPECT_EQ(c->regions("de")[0].slug, "baden_wurttemberg");
    EXPECT_TRUE(c->regions("xx").empty());

    using V = std::vector<std::string>;
    // The rank [[0,1],[1,0],[0,0]] resolves to Delaware/Wilmington, Texas/Austin, Delaware/Dover,
    // in that order. Filtering by region keeps that order.
    EXPECT_EQ(slugs(c->cities("us")), (V{"wilmington@delaware", "austin@texas", "dover@delaware"}));
    EXPECT_EQ(slugs(c->cities("us", "delaware")), (V{"wilmington@delaware", "dover@delaware"}));
    EXPECT_TRUE(c->cities("us", "nowhere").empty());
    // Germany has a city, but its empty cityRank leaves nothing to list.
    EXPECT_TRUE(c->cities("de").empty()) << "unranked cities are not listed";
    EXPECT_TRUE(c->cities("xx").empty());

    auto numbers = [](const std::vector<GeoAsnPtr>& list) {
        std::vector<std::int64_t> out;
        for (const auto& a : list) out.push_back(a->asn);
        return out;
    };
    using N = std::vector<std::int64_t>;
    EXPECT_EQ(numbers(c->isps("us")), (N{7922, 99}));
    EXPECT_EQ(numbers(c->isps("us", "delaware")), (N{7922, 5}));
    EXPECT_EQ(numbers(c->isps("us", "delaware", "wilmington")), (N{7922}));
    // Without a region the city is not looked up, so the country's list comes back. A region that
    // exists with an unknown city gives an empty list instead.
    EXPECT_EQ(numbers(c->isps("us", std::nullopt, "wilmington")), (N{7922, 99})) << "city without region";
    EXPECT_TRUE(c->isps("us", "texas", "dallas").empty());
    EXPECT_TRUE(c->isps("xx").empty());

    // One shared record per number, named from the top-level list or "AS<n>".
    EXPECT_EQ(c->isps("us")[0].get(), c->isps("de")[1].get());
    // The number 99 has no top-level name, so it gets the "AS99" name, and carrierName reports
    // nothing for it.
    EXPECT_EQ(c->isps("us")[0].get(), c->isps("us", "delaware", "wilmington")[0].get());
    EXPECT_EQ(c->isps("us")[0]->name, "Comcast Cable");
    EXPECT_EQ(c->isps("us")[1]->name, "AS99");
    EXPECT_EQ(c->carrierName(3320), "Deutsche Telekom");
    EXPECT_FALSE(c->carrierName(99));
}

TEST(GeoCatalogSearch, BucketsAndNumbers) {
    const auto c = GeoCatalog::parse(kFixture);
    using V = std::vector<std::string>;
    struct Case {
        const char* query;
        V expected;
    } cases[] = {
        // starts-with: country, region, city, carrier; then contains in the same order
        {"de", {"country:dk", "region:delaware", "asn:de/3320", "country:se", "region:baden_wurttemberg"}},
        {"  DE ", {"country:dk", "region:delaware", "asn:de/3320", "country:se", "region:baden_wurttemberg"}},
        {"7922", {"asn:us/7922", "asn:de/7922"}},
        {"as7922", {"asn:us/7922", "asn:de/7922"}},
        {"AS79", {"asn:us/7922", "asn:de/7922"}},
        {"3", {"asn:de/3320"}},
        {"5", {}},  // carrier 5 is only listed for a region
        {"w", {"city:wilmington", "country:se", "region:delaware", "region:baden_wurttemberg"}},
        {"württemberg", {"region:baden_wurttemberg"}},
        {"WÜRTT", {"region:baden_wurttemberg"}},
        {"comcast", {"asn:us/7922", "asn:de/7922"}},
        {"   ", {}},
        {"", {}},
        {"zzz", {}},
    };
    // Trace for "de": Denmark, Delaware and Deutsche Telekom start with it; Sweden and
    // Baden-Württemberg only contain it. Germany does not match, because codes are not searched.
    // Queries are trimmed and case-folded, including non-ASCII letters like Ü. An optional "as"
    // prefix before a number is accepted. Each carrier hit follows the catalog order of the
    // countries that list it.
    for (const auto& c2 : cases) EXPECT_EQ(names(c->search(c2.query)), c2.expected) << c2.query;
}

// Carrier numbers match by the start of their decimal text, never by value or by a longer number.
TEST(GeoCatalogSearch, NumberPrefixes) {
    const auto c = GeoCatalog::parse(R"({
      "isps": {"7922": "Alpha", "79": "Beta", "0": "Gamma", "9223372036854775807": "Delta"},
      "countries": [{"code": "us", "name": "U", "isps": [7922, 79, 0, 9223372036854775807],
                     "regions": [], "cityRank": []}]
    })");
    using V = std::vector<std::string>;
    struct Case {
        const char* query;
        V expected;
    } cases[] = {
        {"79", {"asn:us/7922", "asn:us/79"}},
        {"792", {"asn:us/7922"}},
        {"79221", {}},
        {"07922", {}},
        {"0", {"asn:us/0"}},
        {"00", {}},
        {"922337203685477580", {"asn:us/9223372036854775807"}},
        {"99999999999999999999", {}},
    };
    // Leading zeros never match. The largest int64 parses as a carrier. A query longer than any
    // number simply finds nothing instead of failing.
    for (const auto& c2 : cases) EXPECT_EQ(names(c->search(c2.query)), c2.expected) << c2.query;
}

TEST(GeoCatalogLookups, MemberOrderAndUnknownMembersDoNotMatter) {
    // Members in another order, carrier names after the countries, and extra members of every kind.
    const auto c = GeoCatalog::parse(R"({
      "version": {"n": [1, {"x": null}]},
      "countries": [
        {"cityRank": [[0, 1], [0, 0]], "population": 5.5,
         "regions": [{"cities": [{"isps": [], "name": "Dover"}, {"isps": [7922], "name": "Wilmington", "pop": 1}],
                      "isps": [], "name": "Delaware", "tags": ["a"]}],
         "isps": [7922], "name": "United States", "code": "us"}],
      "isps": {"7922": "Comcast Cable"}
    })");
    using V = std::vector<std::string>;
    EXPECT_EQ(slugs(c->cities("us")), (V{"wilmington@delaware", "dover@delaware"}));
    EXPECT_EQ(c->isps("us")[0]->name, "Comcast Cable");
    EXPECT_EQ(c->isps("us", "delaware", "wilmington")[0].get(), c->isps("us")[0].get());
    // "d" starts Delaware and Dover, while "United States" only contains it, so the country comes
    // last. "co" finds Comcast by name.
    EXPECT_EQ(names(c->search("d")), (V{"region:delaware", "city:dover", "country:us"}));
    EXPECT_EQ(names(c->search("co")), (V{"asn:us/7922"}));
}

TEST(GeoCatalogSearch, AtMostFiftyHitsInCatalogOrder) {
    std::ostringstream json;
    json << R"({"isps": {}, "countries": [)";
    // 80 countries all match "land". Only the first 50 are kept, in catalog order.
    for (int i = 0; i < 80; ++i) {
        json << (i ? "," : "") << R"({"code": "c)" << i << R"(", "name": "Land )" << i
             << R"(", "isps": [], "regions": [], "cityRank": []})";
    }
    json << "]}";
    const auto hits = GeoCatalog::parse(json.str())->search("land");
    ASSERT_EQ(hits.size(), 50u);
    EXPECT_EQ(hits.front().country.code, "c0");
    EXPECT_EQ(hits.back().country.code, "c49");
}

TEST(GeoCatalogErrors, BadInputFailsWithACause) {
    struct Case {
        const char* what;
        std::string json;
        const char* mentions;
    } cases[] = {
        {"not JSON", "{\"isps\": ", "not JSON"},
        {"not an object", "[]", "top level"},
        {"a bare number", "5", "top level"},
        {"a bare text", "\"x\"", "top level"},
        {"null member",
         R"({"isps": {}, "countries": [{"code": "us", "name": "U", "isps": null, "regions": [], "cityRank": []}]})",
         "\"isps\" is null"},
        {"country not an object", R"({"isps": {}, "countries": ["us"]})", "where an object belongs"},
        {"no countries", R"({"isps": {}})", "\"countries\""},
        {"carrier key", R"({"isps": {"x1": "A"}, "countries": []})", "x1"},
        {"negative key", R"({"isps": {"-5": "A"}, "countries": []})", "-5"},
        {"carrier name", R"({"isps": {"1": 2}, "countries": []})", "carrier \"1\""},
        {"missing cityRank", R"({"isps": {}, "countries": [{"code": "us", "name": "U", "isps": [], "regions": []}]})",
         "cityRank"},
        {"name type",
         R"({"isps": {}, "countries": [{"code": "us", "name": 1, "isps": [], "regions": [], "cityRank": []}]})",
         "name"},
        {"fractional carrier",
         R"({"isps": {}, "countries": [{"code": "us", "name": "U", "isps": [1.5], "regions": [], "cityRank": []}]})",
         "integer"},
        {"rank out of range",
         R"({"isps": {}, "countries": [{"code": "us", "name": "U", "isps": [], "regions": [{"name": "R", "isps": [], "cities": [{"name": "C", "isps": []}]}], "cityRank": [[0, 1]]}]})",
         "[0, 1]"},
        {"rank not a pair",
         R"({"isps": {}, "countries": [{"code": "us", "name": "U", "isps": [], "regions": [], "cityRank": [[0]]}]})",
         "pair"},
        {"city without isps",
         R"({"isps": {}, "countries": [{"code": "us", "name": "U", "isps": [], "regions": [{"name": "R", "isps": [], "cities": [{"name": "C"}]}], "cityRank": []}]})",
         "isps"},
        {"malformed UTF-8", std::string(R"({"isps": {"1": "A)") + "\xff" + R"("}, "countries": []})", "not JSON"},
    };
    // Each bad input must throw GeoCatalogError whose message contains the listed text. Malformed
    // UTF-8 is reported as not JSON.
    for (const auto& c : cases) {
        try {
            GeoCatalog::parse(c.json);
            ADD_FAILURE() << c.what << ": parsed";
        } catch (const GeoCatalogError& e) {
            EXPECT_NE(std::string(e.what()).find(c.mentions), std::string::npos) << c.what << ": " << e.what();
        }
    }
    test::TempDir dir;
    // A missing file also throws GeoCatalogError.
    EXPECT_THROW(GeoCatalog::readFile(dir / "missing.json"), GeoCatalogError);
}

TEST(GeoCatalogLoading, FailureIsStoredForTheLoader) {
    test::TempDir dir;
    GeoCatalogLoader loader(dir / "catalog.json");
    // The loader keeps the first failure. A file written afterwards is not read again, and
    // instance stays null.
    EXPECT_THROW(test::await(loader.load()), GeoCatalogError);
    write(dir / "catalog.json", kFixture);  // appearing later changes nothing
    EXPECT_THROW(test::await(loader.load()), GeoCatalogError);
    EXPECT_EQ(loader.instance(), nullptr);
}

TEST(GeoCatalogLoading, ParallelCallersShareOneResult) {
    test::TempDir dir;
    write(dir / "catalog.json", kFixture);
    GeoCatalogLoader loader(dir / "catalog.json");
    GeoCatalogPtr first, second;
    // Both loads start before either is awaited, yet they resolve to the same pointer.
    auto both = [&]() -> QCoro::Task<void> {
        auto a = loader.load();
        auto b = loader.load();
        first = co_await std::move(a);
        second = co_await std::move(b);
    };
    test::await(both());
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first, second);
    EXPECT_EQ(loader.instance(), first);
    std::filesystem::remove(dir / "catalog.json");
    // Once loaded, the loader returns the kept catalog even after the file is removed.
    EXPECT_EQ(test::await(loader.load()), first);
}

// The process-wide catalog is the shipped asset.
TEST(ShippedCatalog, HoldsEveryCountryAndSearchesAsSpecified) {
    // Expects that nothing earlier in the process loaded the shared catalog. Later loads with
    // another path return the first one.
    EXPECT_EQ(GeoCatalog::instance(), nullptr);
    const auto c = test::await(GeoCatalog::load(shippedCatalog()));
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(GeoCatalog::instance(), c);
    EXPECT_EQ(test::await(GeoCatalog::load(std::filesystem::path("/nonexistent"))), c) << "first path wins";

    std::set<std::string> codes;
    for (const auto& country : c->countries()) {
        EXPECT_FALSE(country.name.empty()) << country.code;
        codes.insert(country.code);
    }
    std::istringstream iso(
        "ad ae af ag ai al am ao aq ar as at au aw ax az ba bb bd be bf bg bh bi bj bl bm bn bo bq br bs "
        "bt bv bw by bz ca cc cd cf cg ch ci ck cl cm cn co cr cu cv cw cx cy cz de dj dk dm do dz ec ee "
        "eg eh er es et fi fj fk fm fo fr ga gb gd ge gf gg gh gi gl gm gn gp gq gr gs gt gu gw gy hk hm "
        "hn hr ht hu id ie il im in io iq ir is it je jm jo jp ke kg kh ki km kn kp kr kw ky kz la lb lc "
        "li lk lr ls lt lu lv ly ma mc md me mf mg mh mk ml mm mn mo mp mq mr ms mt mu mv mw mx my mz na "
        "nc ne nf ng ni nl no np nr nu nz om pa pe pf pg ph pk pl pm pn pr ps pt pw py qa re ro rs ru rw "
        "sa sb sc sd se sg sh si sj sk sl sm sn so sr ss st sv sx sy sz tc td tf tg th tj tk tl tm tn to "
        "tr tt tv tw tz ua ug um us uy uz va vc ve vg vi vn vu wf ws ye yt za zm zw");
    int iso_count = 0;
    for (std::string code; iso >> code; ++iso_count) EXPECT_TRUE(codes.count(code)) << code;
    // All 249 listed codes must be present, and each country needs a non-empty name.
    EXPECT_EQ(iso_count, 249);

    // Countries starting with "de" first, then regions starting with it, then mere containment.
    const auto de = c->search("de");
    ASSERT_FALSE(de.empty());
    std::set<std::string> startingWithDe;
    for (const auto& h : de) {
        if (h.kind == GeoHitKind::country && h.country.name.starts_with("De")) startingWithDe.insert(h.country.code);
    }
    EXPECT_EQ(startingWithDe, (std::set<std::string>{"cd", "dk"}));
    // Only two countries have names starting with "De", and they lead the results in this order.
    // No country may appear after the first region hit.
    EXPECT_EQ(de[0].country.code, "cd");
    EXPECT_EQ(de[1].country.code, "dk");
    bool regionSeen = false;
    for (const auto& h : de) {
        if (h.kind == GeoHitKind::region) regionSeen = true;
        if (h.kind == GeoHitKind::country) {
            EXPECT_FALSE(regionSeen) << "a country after a region";
        }
    }
    EXPECT_TRUE(regionSeen);

    // A trailing space, an "as" prefix and uppercase all still put the US listing of carrier 7922
    // first.
    for (const char* q : {"7922", "as7922", "AS7922 "}) {
        const auto hits = c->search(q);
        ASSERT_FALSE(hits.empty()) << q;
        EXPECT_EQ(hits[0].kind, GeoHitKind::asn);
        EXPECT_EQ(hits[0].country.code, "us");
        EXPECT_EQ(hits[0].asn->asn, 7922);
    }
    EXPECT_TRUE(c->search(" \t ").empty());

    // Ranked cities resolve to their regions, and the big countries are filled.
    const auto us = c->cities("us");
    // The US has 200 ranked cities, led by New York City, and each ranked city's region must list
    // cities of its own.
    EXPECT_EQ(us.size(), 200u);
    for (const auto& city : us) {
        ASSERT_TRUE(city.regionSlug);
        EXPECT_FALSE(c->cities("us", city.regionSlug).empty());
    }
    EXPECT_EQ(us.front().name, "New York City");
    EXPECT_FALSE(c->isps("de").empty());
}
