/*
 * Tests the text and gateway helpers: residential usernames built from a target plus settings,
 * endpoints built from credentials, session ids, clamping and comparing targets, slugs, target
 * titles, and byte, duration, date and traffic text. The helpers in the anonymous namespace build
 * fixtures: targets whose display names are the code plus "-name", settings, and credentials with
 * one entry point "eu". localTime builds instants from local wall-clock time, so the date
 * expectations hold in any time zone. The last test loads a German catalog and then reloads "en",
 * so tests that run after it in the same process see English text.
 */
#include "data/format.h"

#include "i18n/i18n.h"
#include "temp_dir.h"

#include <QDateTime>
#include <gtest/gtest.h>

#include <fstream>
#include <set>

using namespace vantrel;
using namespace std::chrono;

namespace {

// Each part is present only if given. The city carries the region code as its region link, so
// region-aware code can see it.
ResidentialTargetPtr place(std::optional<std::string> country, std::optional<std::string> region = {},
                           std::optional<std::string> city = {}, std::optional<std::int64_t> asn = {}) {
    return std::make_shared<const ResidentialTarget>(
        country ? std::optional<GeoCountry>(GeoCountry{*country, *country + "-name"}) : std::nullopt,
        region ? std::optional<GeoRegion>(GeoRegion{*region, *region + "-name"}) : std::nullopt,
        city ? std::optional<GeoCity>(GeoCity{*city, *city + "-name", region}) : std::nullopt,
        asn ? std::optional<GeoAsn>(GeoAsn{*asn, "AS name"}) : std::nullopt);
}

ProxySettings settings(SessionMode mode, std::int64_t ttl, bool strict) {
    ProxySettings s;
    s.sessionMode = mode;
    s.ttlSeconds = ttl;
    s.strict = strict;
    return s;
}

ProxyCredentials residentialCredentials(bool sticky) {
    ProxyCredentials c;
    c.host = "gw.example";
    c.port = 8000;
    c.username = "u1";
    c.password = "pw";
    c.entryPoints = {{"eu", "eu.gw.example"}};
    c.stickySession = sticky;
    return c;
}

// The default hour is noon, so a shift of up to 11 hours either way stays on the same calendar
// day.
DateTime localTime(int y, int mo, int d, int h = 12, int mi = 0) {
    const QDateTime t(QDate(y, mo, d), QTime(h, mi), Qt::LocalTime);
    return DateTime(milliseconds(t.toMSecsSinceEpoch()));
}

}  // namespace

// Parts appear in a fixed order: user, country, region, city, asn, then sid and ttl (sticky only),
// then "strict-true". A ttl of zero or below drops only the ttl part. A random target leaves the
// bare user name.
TEST(GatewayUsername, PartsFollowTargetAndSettings) {
    const auto sticky = SessionMode::sticky;
    const auto rotating = SessionMode::rotating;
    struct Case {
        ResidentialTargetPtr target;
        ProxySettings settings;
        std::string expected;
    } cases[] = {
        {place("us"), settings(sticky, 600, false), "u1-country-us-sid-abc123def456-ttl-600"},
        {place("us"), settings(sticky, 0, false), "u1-country-us-sid-abc123def456"},
        {place("us"), settings(sticky, -5, false), "u1-country-us-sid-abc123def456"},
        {place("us"), settings(rotating, 600, false), "u1-country-us"},
        {place("us"), settings(rotating, 600, true), "u1-country-us-strict-true"},
        {place("us"), settings(sticky, 600, true), "u1-country-us-sid-abc123def456-ttl-600-strict-true"},
        {ResidentialTarget::random(), settings(rotating, 600, false), "u1"},
        {place("br", "sao_paulo", "campinas", 28573), settings(rotating, 0, false),
         "u1-country-br-region-sao_paulo-city-campinas-asn-28573"},
        {place("de", std::nullopt, std::nullopt, 3320), settings(sticky, 60, true),
         "u1-country-de-asn-3320-sid-abc123def456-ttl-60-strict-true"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(buildResidentialUsername("u1", *c.target, c.settings, "abc123def456"), c.expected);
    }
}

// A sid needs both sticky mode and a plan with stickySession set. Without the plan flag, the
// username falls back to the rotating form and sid is empty.
TEST(GatewayEndpointBuild, StickyOnlyWhenThePlanAllowsIt) {
    const auto s = settings(SessionMode::sticky, 600, false);
    const auto allowed = toEndpoint(residentialCredentials(true), place("us"), s, "sid000000001");
    EXPECT_EQ(allowed.username, "u1-country-us-sid-sid000000001-ttl-600");
    EXPECT_EQ(allowed.sid, OptText("sid000000001"));
    EXPECT_EQ(allowed.host, "gw.example");
    EXPECT_EQ(allowed.port, 8000);
    EXPECT_EQ(allowed.password, "pw");
    EXPECT_EQ(allowed.bypassList, s.bypassList);

    const auto refused = toEndpoint(residentialCredentials(false), place("us"), s, "sid000000001");
    EXPECT_EQ(refused.username, "u1-country-us");
    EXPECT_FALSE(refused.sid);

    const auto rotating = toEndpoint(residentialCredentials(true), place("us"),
                                     settings(SessionMode::rotating, 600, false), "sid000000001");
    EXPECT_FALSE(rotating.sid);
    // A null target yields the bare user name.
    EXPECT_EQ(toEndpoint(residentialCredentials(false), nullptr, s, "x").username, "u1");
}

TEST(GatewayEndpointBuild, EntryPointAndIspAddress) {
    auto s = settings(SessionMode::rotating, 0, false);
    s.entryPoint = "eu";
    // An entry point named in the credentials replaces the main host. An unknown name falls back
    // to the main host.
    EXPECT_EQ(toEndpoint(residentialCredentials(true), place("fr"), s, "x").host, "eu.gw.example");
    s.entryPoint = "nowhere";
    EXPECT_EQ(toEndpoint(residentialCredentials(true), place("fr"), s, "x").host, "gw.example");

    // The ISP credentials have an empty username. The endpoint takes the IP's id as its username
    // and never carries a sid, even in sticky strict mode.
    ProxyCredentials isp{ProductType::isp, "isp.gw.example", 9000, "", "secret", {}, false};
    auto ip = std::make_shared<const IspTarget>(IspIp{"isp-user-7", "us", "Dallas", 7018, "AT&T", 1, 1});
    const auto e = toEndpoint(isp, ip, settings(SessionMode::sticky, 600, true), "sid000000001");
    EXPECT_EQ(e.username, "isp-user-7");
    EXPECT_EQ(e.host, "isp.gw.example");
    EXPECT_EQ(e.port, 9000);
    EXPECT_EQ(e.password, "secret");
    EXPECT_FALSE(e.sid);
}

TEST(SessionId, TwelveCharactersFromTheAlphabet) {
    std::set<std::string> seen;
    std::set<char> used;
    // 500 ids give 6000 characters, so every one of the 36 letters and digits is expected to
    // appear at least once, and no id may repeat.
    for (int i = 0; i < 500; ++i) {
        const std::string sid = newSid();
        ASSERT_EQ(sid.size(), 12u);
        for (char c : sid) {
            ASSERT_TRUE((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) << sid;
            used.insert(c);
        }
        seen.insert(sid);
    }
    EXPECT_EQ(seen.size(), 500u);
    EXPECT_EQ(used.size(), 36u);
}

TEST(TargetLimits, ClampAndCompare) {
    const auto city = place("us", "texas", "austin", 7922);
    // A full pool returns the very same pointer. A country pool keeps only the country, and a
    // non-geo pool turns any target into random.
    EXPECT_EQ(clampTarget(city, ResidentialPool::full), city);
    const auto country = clampTarget(city, ResidentialPool::country);
    EXPECT_EQ(country->country->code, "us");
    EXPECT_FALSE(country->region || country->city || country->asn);
    EXPECT_TRUE(clampTarget(city, ResidentialPool::nonGeo)->isRandom());

    struct Case {
        TargetPtr a, b;
        bool same;
    } cases[] = {
        {city, place("us", "texas", "austin", 7922), true},
        {city, place("us", "texas", "austin"), false},
        {city, place("us", "texas", "dallas", 7922), false},
        {place("us"), place("ca"), false},
        {ResidentialTarget::random(), place(std::nullopt), true},
        {std::make_shared<const IspTarget>(IspIp{"a", "us", {}, {}, "x", 1, 1}), place("us"), false},
        {nullptr, place("us"), false},
    };
    // sameTarget compares codes at every level, including ASN presence. A random target equals a
    // residential target with no parts. An ISP target never equals a residential one, and null
    // never equals anything.
    for (const auto& c : cases) EXPECT_EQ(sameTarget(c.a, c.b), c.same);
    // Names are not compared.
    auto renamed = std::make_shared<const ResidentialTarget>(GeoCountry{"us", "USA"});
    EXPECT_TRUE(sameTarget(place("us"), renamed));
}

TEST(Slug, NamesBecomeGatewaySlugs) {
    const std::pair<const char*, const char*> cases[] = {
        {"São Paulo", "sao_paulo"},
        {"Val-d'Oise", "val_doise"},
        {"St. John's", "st._johns"},
        {"  Rio  Grande -- do Sul ", "rio_grande_do_sul"},
        {"Côte d’Ivoire", "cote_divoire"},
        {"_Baden__Württemberg_", "baden_wurttemberg"},
        {"ÎLE-DE-FRANCE", "ile_de_france"},
        {"Straße Łódź Ærø", "straße_łodz_ærø"},
        {"Hà Nội", "ha_noi"},
        {"北京 市", "北京_市"},
        {"Kraj\u00a0Vysočina", "kraj_vysocina"},
        {" ' - ", ""},
    };
    // Letters are lowercased and stripped of accents. Straight and curly apostrophes vanish, while
    // dots stay. Runs of spaces, non-breaking spaces, hyphens and underscores collapse to one
    // underscore and are trimmed from the ends. Letters with no accent to strip (ß, ł, æ, ø) and
    // CJK characters pass through. Input of only punctuation gives an empty slug.
    for (const auto& [in, out] : cases) EXPECT_EQ(slugify(in), out) << in;

    // Many precomposed lowercase letters go through in one call. A letter that is dropped, kept or
    // doubled would shift the whole expected text.
    EXPECT_EQ(
        slugify(
            "àáâãäåçèéêëìíîïñòóôõöùúûüýÿāăąćĉċčďēĕėęěĝğġģĥĩīĭįĵķĺļľńņňōŏőŕŗřśŝşšţťũūŭůűųŵŷźżžơưǎǐǒǔǖǘǚǜǟǡǧǩǫǭǰǵǹǻȁȃȅȇȉȋȍȏȑȓȕȗșțȟȧȩȫȭȯȱȳḁḃḅḇḉḋḍḏḑḓḕḗḙḛḝḟḡḣḥḧḩḫḭḯḱḳḵḷḹḻḽḿṁṃṅṇṉṋṍṏṑṓṕṗṙṛṝṟṡṣṥṧṩṫṭṯṱṳṵṷṹṻṽṿẁẃẅẇẉẋẍẏẑẓẕẖẗẘẙạảấầẩẫậắằẳẵặẹẻẽếềểễệỉịọỏốồổỗộớờởỡợụủứừửữựỳỵỷỹ"),
        "aaaaaaceeeeiiiinooooouuuuyyaaaccccdeeeeegggghiiiijklllnnnooorrrssssttuuuuuuwyzzzouaiouuuuuaag"
        "koojgnaaaeeiioorruusthaeooooyabbbcdddddeeeeefghhhhhiikkkllllmmmnnnnoooopprrrrsssssttttuuuuuvvw"
        "wwwwxxyzzzhtwyaaaaaaaaaaaaeeeeeeeeiioooooooooooouuuuuuuyyyy");
}

TEST(DescribeTarget, TitleAndSubtitlePerKind) {
    auto named = [](std::optional<GeoRegion> r, std::optional<GeoCity> c, std::optional<GeoAsn> a) {
        return std::make_shared<const ResidentialTarget>(GeoCountry{"us", "United States"}, r, c, a);
    };
    const GeoRegion texas{"texas", "Texas"};
    const GeoCity austin{"austin", "Austin", "texas"};
    const GeoAsn comcast{7922, "Comcast"};
    struct Case {
        TargetPtr target;
        const char* title;
        const char* subtitle;
    } cases[] = {
        {nullptr, "Choose location", "No location selected"},
        {ResidentialTarget::random(), "Random location", "Worldwide · best available"},
        {named({}, {}, {}), "United States", "Any city"},
        {named({}, {}, comcast), "United States", "Any city · Comcast"},
        {named(texas, {}, {}), "Texas", "United States"},
        {named(texas, austin, comcast), "Austin", "Texas, United States · Comcast"},
        {named({}, austin, {}), "Austin", "United States"},
        {std::make_shared<const IspTarget>(IspIp{"id", "us", "Dallas", 7018, "AT&T", 2, 3}), "AT&T #2",
         "Dallas · AS7018"},
    };
    // Worked cases: a country alone gives "Any city", with " · carrier" appended when there is an
    // ASN. A region becomes the title with the country below it. A city's subtitle lists "Region,
    // Country" when it has a region. An ISP target shows its label, then city and "AS" plus the
    // number.
    for (const auto& c : cases) {
        const auto d = describeTarget(c.target);
        EXPECT_EQ(d.title, QString::fromUtf8(c.title));
        EXPECT_EQ(d.subtitle, QString::fromUtf8(c.subtitle));
    }
}

TEST(DisplayTexts, PlacesLabelsAndNotes) {
    // The country code is shown uppercase, and an ASN is appended as " · AS<n>".
    EXPECT_EQ(ispIpPlace(IspIp{"id", "de", std::nullopt, std::nullopt, "x", 1, 1}), "DE");
    EXPECT_EQ(ispIpPlace(IspIp{"id", "de", std::nullopt, 3320, "x", 1, 1}), "DE · AS3320");
    EXPECT_EQ(productLabel(ProductType::residential), "Residential");
    EXPECT_EQ(productLabel(ProductType::isp), "ISP");
    // A full pool has no limit note. The other pools get a note whose opening text identifies the
    // plan kind.
    EXPECT_FALSE(poolLimitNote(ResidentialPool::full));
    EXPECT_TRUE(poolLimitNote(ResidentialPool::country)->startsWith("Your Country Geo plan"));
    EXPECT_TRUE(poolLimitNote(ResidentialPool::nonGeo)->startsWith("Non-Geo plans"));
}

TEST(DisplayTexts, TrafficLeft) {
    auto plan = [](std::optional<Traffic> t) {
        return ResidentialMembership("m", std::nullopt, "R", MembershipStatus::active, DateTime{}, std::nullopt, "",
                                     ResidentialPool::full, t);
    };
    // There is no summary without traffic data, and none for an ISP membership.
    EXPECT_FALSE(trafficLeft(plan(std::nullopt)));
    const IspMembership isp("i", std::nullopt, "I", MembershipStatus::active, DateTime{}, std::nullopt, "", 2, {"us"});
    EXPECT_FALSE(trafficLeft(isp));

    struct Case {
        Traffic traffic;
        std::int64_t left;
        double ratio;
    } cases[] = {
        {{10'000'000'000, 2'500'000'000}, 2'500'000'000, 0.25},
        {{10'000'000'000, -300}, 0, 0.0},
        {{0, 500}, 500, 0.0},
        {{100, 400}, 400, 1.0},
    };
    // Traffic is quota then remaining bytes. Worked: 2.5e9 left of 1e10 gives ratio 0.25. Negative
    // remaining shows as 0 left. A zero quota gives ratio 0 instead of dividing by zero. Remaining
    // above quota keeps left at 400 but caps the ratio at 1.0.
    for (const auto& c : cases) {
        const auto s = trafficLeft(plan(c.traffic));
        ASSERT_TRUE(s);
        EXPECT_EQ(s->left, c.left);
        EXPECT_EQ(s->total, c.traffic.quotaBytes);
        EXPECT_DOUBLE_EQ(s->ratio, c.ratio);
    }
}

TEST(Numbers, BytesDurationsAndUptime) {
    const std::pair<std::int64_t, const char*> bytes[] = {
        {999'999'999, "1000 MB"},     {1'500'000'000, "1.5 GB"},
        {2'000'000'000'000, "2 TB"},  {0, "0 MB"},
        {2'500'000, "3 MB"},          {1'000'000'000, "1 GB"},
        {999'960'000'000, "1000 GB"}, {12'345'678'901'234, "12.3 TB"},
    };
    // Units are powers of 1000, and the smallest unit is MB. 999,999,999 stays in MB and rounds to
    // "1000 MB". 2,500,000 rounds up to "3 MB". The default is one decimal with trailing zeros
    // dropped (12.3 TB), and the second argument raises it to 2.
    for (const auto& [n, text] : bytes) EXPECT_EQ(formatBytes(n), text) << n;
    EXPECT_EQ(formatBytes(1'234'567'890, 2), "1.23 GB");

    const std::pair<double, const char*> trims[] = {{1.50, "1.5"}, {2.0, "2"},  {10, "10"},     {0.05, "0.1"},
                                                    {9.96, "10"},  {0.04, "0"}, {-2.25, "-2.3"}};
    // The value is rounded to the given decimals with halves away from zero (0.05 → 0.1, -2.25 →
    // -2.3). Trailing zeros and a bare dot are removed, so 9.96 becomes "10".
    for (const auto& [x, text] : trims) EXPECT_EQ(trimDecimals(1, x), text) << x;
    EXPECT_EQ(trimDecimals(0, 2.5), "3");
    EXPECT_EQ(trimDecimals(0, 10), "10");

    const std::pair<std::int64_t, const char*> durations[] = {
        {0, "0s"}, {59, "59s"}, {60, "1 min"}, {90, "2 min"}, {3599, "60 min"}, {3600, "1 h"}, {5400, "1.5 h"},
    };
    // Below 60 s the text is in seconds. Below 3600 s it is whole minutes, rounded (90 → 2 min,
    // 3599 → 60 min). From 3600 s it is hours with one trimmed decimal (5400 → 1.5 h).
    for (const auto& [s, text] : durations) EXPECT_EQ(formatDuration(s), text) << s;

    // Hours do not wrap at 24, milliseconds are cut off, and a negative span clamps to zero.
    EXPECT_EQ(formatUptime(hours(25) + minutes(3) + seconds(4)), "25:03:04");
    EXPECT_EQ(formatUptime(seconds(0)), "00:00:00");
    EXPECT_EQ(formatUptime(hours(120) + milliseconds(999)), "120:00:00");
    EXPECT_EQ(formatUptime(-seconds(5)), "00:00:00") << "a clock set back shows zero, not negative fields";
}

TEST(Dates, CalendarDateAndRelativeDays) {
    EXPECT_EQ(formatDate(localTime(2026, 3, 5)), "Mar 5, 2026");
    EXPECT_EQ(formatDate(localTime(2027, 12, 31, 23, 59)), "Dec 31, 2027");

    const DateTime now = localTime(2026, 6, 1);
    const std::pair<microseconds, const char*> cases[] = {
        {hours(11), "today"},
        {-hours(11), "today"},
        {hours(12), "tomorrow"},
        {hours(36), "in 2 days"},
        {hours(35) + minutes(59), "tomorrow"},
        {-hours(36), "2 days ago"},
        {-hours(24), "yesterday"},
        {hours(24 * 30), "in 30 days"},
    };
    // The wording counts calendar days, not 24-hour spans. From noon, +12 h lands at midnight and
    // reads "tomorrow". +35:59 is still the next day, and +36 h reaches midnight two days later.
    for (const auto& [delta, text] : cases) EXPECT_EQ(relativeDays(now + delta, now), text) << text;
}

TEST(DisplayTexts, GoThroughTheTranslationCatalog) {
    test::TempDir dir;
    {
        // Placeholders such as {n}, {day} and {month} survive translation. The German date pattern
        // reorders the fields, and the month name is translated separately.
        std::ofstream out(dir / "de.json");
        out << R"({"Random location": "Zufälliger Ort", "{n} min": "{n} Min.", "Mar": "März",)"
            << R"( "{month} {day}, {year}": "{day}. {month} {year}", "in {n} days": "in {n} Tagen",)"
            << R"( "United States": "Vereinigte Staaten", "Any city": "Jede Stadt"})";
    }
    I18n::setCatalogDir(dir.qpath());
    ASSERT_TRUE(I18n::loadNow(QStringLiteral("de")));
    EXPECT_EQ(describeTarget(ResidentialTarget::random()).title, "Zufälliger Ort");
    const auto us = std::make_shared<const ResidentialTarget>(GeoCountry{"us", "United States"});
    EXPECT_EQ(describeTarget(us).title, "Vereinigte Staaten");
    EXPECT_EQ(describeTarget(us).subtitle, "Jede Stadt");
    EXPECT_EQ(formatDuration(600), "10 Min.");
    EXPECT_EQ(formatDate(localTime(2026, 3, 5)), "5. März 2026");
    const DateTime now = localTime(2026, 6, 1);
    EXPECT_EQ(relativeDays(now + hours(72), now), "in 3 Tagen");
    // Restores English for tests that run after this one in the same process.
    I18n::loadNow(QStringLiteral("en"));
}
