/*
 * Checks the data models' JSON reading and writing, their defaults, and what they do when input is
 * missing or has the wrong type, plus small helpers: base64, connection copies and ISO time text.
 * Most tests build a value, write it with toJson, compare the exact dumped text, then read it back
 * with fromJson and require the same JSON. The expected strings therefore fix both key order and
 * null handling. Bad input fails in three ways: ProxySettings and User throw
 * std::invalid_argument, Workspace::fromJson gives an empty result, and Target::fromJson gives a
 * null pointer.
 */
#include "data/models.h"

#include "fuzz_seeds.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace vantrel;
using namespace std::chrono;

namespace {

// Keeps the raw-string cases below short. Json::parse would throw on a malformed literal, so every
// case here is valid JSON and only its shape is under test.
Json parse(const char* text) { return Json::parse(text); }

// Collects object keys in iteration order. The expected order in the round-trip test is not
// alphabetical, so that check can only pass if Json keeps insertion order.
std::vector<std::string> memberNames(const Json& j) {
    std::vector<std::string> out;
    for (const auto& [k, v] : j.items()) out.push_back(k);
    return out;
}

}  // namespace

// Missing keys fall back to defaults: sticky sessions, a 600 second TTL, every flag off, no
// language or entry point, and seven bypass entries covering localhost and the private and
// link-local ranges.
TEST(ProxySettings, EmptyObjectGivesDefaults) {
    const auto s = ProxySettings::fromJson(Json::object());
    EXPECT_EQ(s.sessionMode, SessionMode::sticky);
    EXPECT_EQ(s.ttlSeconds, 600);
    EXPECT_FALSE(s.strict);
    EXPECT_FALSE(s.autoConnect);
    EXPECT_FALSE(s.dataUseAccepted);
    EXPECT_FALSE(s.language);
    EXPECT_FALSE(s.entryPoint);
    EXPECT_EQ(s.bypassList, (std::vector<std::string>{"localhost", "127.0.0.1", "*.local", "10.0.0.0/8",
                                                      "172.16.0.0/12", "192.168.0.0/16", "169.254.0.0/16"}));
    // An unknown or non-string session mode falls back to sticky instead of throwing, unlike the
    // wrongly typed fields in the next test.
    EXPECT_EQ(ProxySettings::fromJson(parse(R"({"sessionMode":"other"})")).sessionMode, SessionMode::sticky);
    EXPECT_EQ(ProxySettings::fromJson(parse(R"({"sessionMode":7})")).sessionMode, SessionMode::sticky);
    // Explicit nulls count as missing, so the bypass list keeps its seven defaults.
    EXPECT_EQ(ProxySettings::fromJson(parse(R"({"ttlSeconds":null,"bypassList":null})")).bypassList.size(), 7u);
}

TEST(ProxySettings, RoundTripKeepsEveryFieldInOrder) {
    ProxySettings s;
    // Language is passed as a function so that returning an empty OptText can clear it, which is
    // different from leaving the field out of the copy. The negative TTL is stored as given.
    s = s.copyWith({.sessionMode = SessionMode::rotating,
                    .ttlSeconds = -5,
                    .strict = true,
                    .autoConnect = true,
                    .dataUseAccepted = true,
                    .language = [] { return OptText("de"); },
                    .bypassList = std::vector<std::string>{"a.example"}});
    const Json j = s.toJson();
    // toJson writes every field in this fixed order, including an absent entry point as null.
    EXPECT_EQ(memberNames(j), (std::vector<std::string>{"sessionMode", "ttlSeconds", "strict", "autoConnect",
                                                        "dataUseAccepted", "language", "entryPoint", "bypassList"}));
    EXPECT_EQ(j.dump(), R"({"sessionMode":"rotating","ttlSeconds":-5,"strict":true,"autoConnect":true,)"
                        R"("dataUseAccepted":true,"language":"de","entryPoint":null,"bypassList":["a.example"]})");
    EXPECT_EQ(ProxySettings::fromJson(j).toJson(), j);

    // An entry point only comes from stored settings and survives every copy.
    auto withEntry = ProxySettings::fromJson(parse(R"({"entryPoint":"eu","language":"fr"})"));
    auto automatic = withEntry.copyWith({.language = [] { return OptText(); }});
    EXPECT_EQ(automatic.entryPoint, OptText("eu"));
    EXPECT_FALSE(automatic.language);
    // A copy that names only strict keeps every other field, language included.
    EXPECT_EQ(withEntry.copyWith({.strict = true}).language, OptText("fr"));
}

TEST(ProxySettings, NumbersAndWrongTypes) {
    // A fractional TTL is cut toward zero, and a value past 32 bits is kept whole.
    EXPECT_EQ(ProxySettings::fromJson(parse(R"({"ttlSeconds":600.9})")).ttlSeconds, 600);
    EXPECT_EQ(ProxySettings::fromJson(parse(R"({"ttlSeconds":4294967296000})")).ttlSeconds, 4294967296000);
    // Each of these throws rather than falling back to a default: a quoted number, numbers too
    // large for the TTL field, non-boolean flags, non-string text, a bypass list that is not an
    // array of strings, and a top-level array.
    for (const char* bad :
         {R"({"ttlSeconds":"600"})", R"({"ttlSeconds":1e300})", R"({"ttlSeconds":18446744073709551615})",
          R"({"strict":"yes"})", R"({"autoConnect":1})", R"({"language":5})", R"({"entryPoint":{}})",
          R"({"bypassList":"localhost"})", R"({"bypassList":["a",1]})", R"([])"}) {
        SCOPED_TRACE(bad);
        EXPECT_THROW(ProxySettings::fromJson(parse(bad)), std::invalid_argument);
    }
}

TEST(User, JsonFormAndTolerance) {
    // Only id and email are required. Currency defaults to USD, and name and username default to
    // none.
    const User u = User::fromJson(parse(R"({"id":"u1","email":"a@b.c","walletBalance":12})"));
    EXPECT_EQ(u.currency, "USD");
    EXPECT_EQ(u.walletBalance, 12.0);
    EXPECT_FALSE(u.name);
    // An integer balance reads as a double and is written back as 12.0. Absent optionals are
    // written as null, unlike the absent parts of a residential target, which are left out.
    EXPECT_EQ(u.toJson().dump(),
              R"({"id":"u1","email":"a@b.c","name":null,"username":null,"walletBalance":12.0,"currency":"USD"})");

    // An empty email is accepted; only its type is checked.
    const User full = User::fromJson(
        parse(R"({"id":"u2","email":"","name":"Ana","username":"ana","walletBalance":1.5,"currency":"EUR"})"));
    EXPECT_EQ(User::fromJson(full.toJson()).toJson(), full.toJson());

    // A missing or non-string id or email, a wrongly typed optional field, a string balance and a
    // non-object document all throw.
    for (const char* bad : {R"({"email":"x"})", R"({"id":1,"email":"x"})", R"({"id":"u","email":null})",
                            R"({"id":"u","email":"x","name":3})", R"({"id":"u","email":"x","walletBalance":"1"})",
                            R"({"id":"u","email":"x","currency":false})", R"("u")"}) {
        SCOPED_TRACE(bad);
        EXPECT_THROW(User::fromJson(parse(bad)), std::invalid_argument);
    }
}

TEST(Workspace, FromJson) {
    auto w = Workspace::fromJson(parse(R"({"id":"w","name":"Acme","role":"admin","personal":true})"));
    ASSERT_TRUE(w);
    EXPECT_EQ(w->role, "admin");
    EXPECT_TRUE(w->personal);
    // A wrongly typed role falls back to viewer, and a non-boolean personal falls back to false,
    // without failing the read.
    auto d = Workspace::fromJson(parse(R"({"id":"w","name":"Acme","role":3,"personal":"true"})"));
    ASSERT_TRUE(d);
    EXPECT_EQ(d->role, "viewer");
    EXPECT_FALSE(d->personal);
    // A missing name, a non-string id or a non-object document gives no workspace at all.
    for (const char* bad : {R"({"id":"w"})", R"({"id":1,"name":"n"})", R"([1])", R"(null)"})
        EXPECT_FALSE(Workspace::fromJson(parse(bad))) << bad;
}

TEST(Membership, DisplayNameAndManagement) {
    struct Case {
        std::optional<Workspace> ws;
        std::string display;
        bool manage;
    };
    // Management is allowed with no workspace, in a personal workspace, or when the role is
    // exactly owner or admin. The match is case-sensitive, so Owner is refused. The workspace name
    // is added in parentheses only for workspaces that are not personal.
    const Case cases[] = {
        {std::nullopt, "Residential 10 GB", true},
        {Workspace{"w", "Acme", "owner", true}, "Residential 10 GB", true},
        {Workspace{"w", "Acme", "viewer", true}, "Residential 10 GB", true},
        {Workspace{"w", "Acme", "owner", false}, "Residential 10 GB (Acme)", true},
        {Workspace{"w", "Acme", "admin", false}, "Residential 10 GB (Acme)", true},
        {Workspace{"w", "Acme", "viewer", false}, "Residential 10 GB (Acme)", false},
        {Workspace{"w", "Acme", "Owner", false}, "Residential 10 GB (Acme)", false},
    };
    for (const auto& c : cases) {
        ResidentialMembership m("m1", c.ws, "Residential 10 GB", MembershipStatus::expiring, now(), std::nullopt,
                                "https://x/panel/membership/m1", ResidentialPool::full, std::nullopt);
        EXPECT_EQ(m.displayName(), c.display);
        EXPECT_EQ(m.canManage(), c.manage) << c.display << " " << (c.ws ? c.ws->role : "-");
        // An expiring membership still counts as usable, while the suspended ISP membership below
        // does not.
        EXPECT_TRUE(m.usable());
        EXPECT_EQ(m.type(), ProductType::residential);
    }
    IspMembership isp("m2", std::nullopt, "ISP", MembershipStatus::suspended, now(), std::nullopt, "", 3, {"us"});
    EXPECT_FALSE(isp.usable());
    EXPECT_EQ(isp.type(), ProductType::isp);
}

TEST(IspIp, Label) {
    // At seq 1 of 1 the label is just the provider name. At seq 2 of 3 it gains a " #2" suffix.
    IspIp ip{"u-1", "us", std::nullopt, 7922, "Comcast", 1, 1};
    EXPECT_EQ(ip.label(), "Comcast");
    ip.seq = 2;
    ip.seqOf = 3;
    EXPECT_EQ(ip.label(), "Comcast #2");
}

TEST(Target, ResidentialJsonForms) {
    // Absent region, city and ASN are left out of the JSON entirely rather than written as null.
    // When the JSON is read back through Target::fromJson, the kind tag picks the subclass.
    ResidentialTarget countryOnly(GeoCountry{"de", "Germany"});
    const Json j = countryOnly.toJson();
    EXPECT_EQ(j.dump(), R"({"kind":"residential","country":{"code":"de","name":"Germany"}})");
    auto back = std::dynamic_pointer_cast<const ResidentialTarget>(Target::fromJson(j));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->country->code, "de");
    EXPECT_EQ(back->country->name, "Germany");
    EXPECT_FALSE(back->region || back->city || back->asn);

    // A city's regionSlug is written as null when absent, because it belongs to GeoCity rather
    // than being an optional part of the target.
    ResidentialTarget full(GeoCountry{"us", "United States"}, GeoRegion{"new-york", "New York"},
                           GeoCity{"brooklyn", "Brooklyn", std::nullopt}, GeoAsn{7922, "Comcast"});
    EXPECT_EQ(full.toJson().dump(),
              R"({"kind":"residential","country":{"code":"us","name":"United States"},)"
              R"("region":{"slug":"new-york","name":"New York"},)"
              R"("city":{"slug":"brooklyn","name":"Brooklyn","regionSlug":null},"asn":{"asn":7922,"name":"Comcast"}})");
    EXPECT_EQ(Target::fromJson(full.toJson())->toJson(), full.toJson());

    // A null function leaves that part as it was, while a function that returns an empty optional
    // clears it. Here country and region stay, and city and ASN go.
    auto cleared = full.copyWith(
        nullptr, [] { return std::optional<GeoCity>(); }, [] { return std::optional<GeoAsn>(); });
    EXPECT_EQ(cleared->country->code, "us");
    EXPECT_EQ(cleared->region->slug, "new-york");
    EXPECT_FALSE(cleared->city || cleared->asn);

    EXPECT_TRUE(ResidentialTarget::random()->isRandom());
    // random() returns the same shared instance on every call, and that instance is written as the
    // bare kind tag.
    EXPECT_EQ(ResidentialTarget::random().get(), ResidentialTarget::random().get());
    EXPECT_EQ(ResidentialTarget::random()->toJson().dump(), R"({"kind":"residential"})");
}

TEST(Target, IspJsonForm) {
    // ISP targets write every IspIp field under ip, with nulls included.
    IspTarget t(IspIp{"user-us-1", "us", std::nullopt, std::nullopt, "Verizon", 2, 3});
    EXPECT_EQ(t.toJson().dump(), R"({"kind":"isp","ip":{"id":"user-us-1","country":"us","city":null,"asn":null,)"
                                 R"("isp":"Verizon","seq":2,"seqOf":3}})");
    auto back = std::dynamic_pointer_cast<const IspTarget>(Target::fromJson(t.toJson()));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->ip.label(), "Verizon #2");

    // A whole-number float ASN is accepted as an integer. A null seq and a missing seqOf both
    // default to 1.
    auto defaults = std::dynamic_pointer_cast<const IspTarget>(Target::fromJson(
        parse(R"({"kind":"isp","ip":{"id":"a","country":"de","city":"Berlin","asn":3320.0,"isp":"DT","seq":null}})")));
    ASSERT_TRUE(defaults);
    EXPECT_EQ(defaults->ip.asn, 3320);
    EXPECT_EQ(defaults->ip.city, OptText("Berlin"));
    EXPECT_EQ(defaults->ip.seq, 1);
    EXPECT_EQ(defaults->ip.seqOf, 1);
}

TEST(Target, UnreadableGivesNone) {
    // Each of these reads as a null target rather than throwing: a wrong type anywhere inside, a
    // seq too large for its field, a partial country, an ASN without a number, an unknown or
    // missing kind, and any non-object document.
    for (const char* bad : {
             R"({"kind":"isp","ip":{"id":5}})",
             R"({"kind":"isp"})",
             R"({"kind":"isp","ip":"x"})",
             R"({"kind":"isp","ip":{"id":"a","country":"de","isp":"DT","asn":"3320"}})",
             R"({"kind":"isp","ip":{"id":"a","country":"de","isp":"DT","seq":1e40}})",
             R"({"kind":"residential","country":"de"})",
             R"({"kind":"residential","country":{"code":"de"}})",
             R"({"kind":"residential","city":{"slug":"b","name":"B","regionSlug":1}})",
             R"({"kind":"residential","asn":{"name":"x"}})",
             R"({"kind":"residential","asn":{"asn":"1","name":"x"}})",
             R"({"kind":"mobile"})",
             R"({"country":{"code":"de","name":"Germany"}})",
             R"([{"kind":"residential"}])",
             R"("residential")",
         }) {
        EXPECT_EQ(Target::fromJson(parse(bad)), nullptr) << bad;
    }
}

TEST(Credentials, TextFormsRedactAndAuthEncodes) {
    // toString shows the product and host:port but hides both the username and the password behind
    // one redaction marker.
    ProxyCredentials c{ProductType::isp, "gw.example", 8000, "user-secret", "pass-secret", {}, false};
    EXPECT_EQ(c.toString(), "ProxyCredentials(ProductType.isp, gw.example:8000, <redacted>)");
    GatewayEndpoint e{"gw.example", 7000, "user-country-de", "pässword", {}, std::nullopt};
    EXPECT_EQ(e.toString(), "GatewayEndpoint(gw.example:7000, <redacted>)");
    // _auth builds an HTTP Basic header from username:password. The non-ASCII password is encoded
    // byte for byte as the string holds it.
    EXPECT_EQ(e._auth(), "Basic " + base64("user-country-de:pässword"));
    const GatewayEndpoint plain{"h", 1, "user", "pass", {}, {}};
    EXPECT_EQ(plain._auth(), "Basic dXNlcjpwYXNz");

    // Inputs of one, two and three bytes give two, one and no padding characters. The last input
    // holds a NUL byte, so base64 must use the string's length rather than stop at the first zero.
    const std::pair<std::string, std::string> vectors[] = {{"", ""},
                                                           {"f", "Zg=="},
                                                           {"fo", "Zm8="},
                                                           {"foo", "Zm9v"},
                                                           {"foob", "Zm9vYg=="},
                                                           {"fooba", "Zm9vYmE="},
                                                           {"foobar", "Zm9vYmFy"},
                                                           {std::string("\xff\xfe\0", 3), "//4A"}};
    for (const auto& [in, out] : vectors) EXPECT_EQ(base64(in), out);
}

TEST(ProxyConnection, WithExitKeepsEverythingElse) {
    // idle() starts disconnected. The fields set next give withExit something to keep.
    ProxyConnection c = ProxyConnection::idle();
    EXPECT_EQ(c.status, ConnectionStatus::disconnected);
    c.status = ConnectionStatus::connected;
    c.membershipId = "m";
    c.since = now();
    c.country = "de";
    // withExit replaces the exit IP and keeps status and since. A null country keeps the old one,
    // while a given country replaces it.
    auto moved = c.withExit("1.2.3.4", std::nullopt);
    EXPECT_EQ(moved.ip, OptText("1.2.3.4"));
    EXPECT_EQ(moved.country, OptText("de"));
    EXPECT_EQ(moved.since, c.since);
    EXPECT_EQ(moved.status, ConnectionStatus::connected);
    EXPECT_EQ(moved.withExit("5.6.7.8", "fr").country, OptText("fr"));
    EXPECT_EQ(ProxyConnection::idle().status, ConnectionStatus::disconnected);
}

TEST(DateTime, LocalIsoRoundTripAndParsing) {
    // Summer and winter instants in the test's zone, with every microsecond digit in use, and
    // two beyond the years that system_clock's nanoseconds hold.
    for (auto t : {DateTime(microseconds(1782900000123456)), DateTime(microseconds(1797460237000001)),
                   DateTime(sys_days(9999y / 12 / 31) + hours(12)), DateTime(sys_days(1013y / 12 / 16) + hours(12))}) {
        // Each instant's local text must be 26 characters long: 19 for date and time, a dot, and
        // six microsecond digits, with no zone suffix. Parsing that text must give back the same
        // instant.
        const std::string text = toLocalIso(t);
        EXPECT_EQ(text.size(), 26u) << text;
        EXPECT_EQ(parseIso(text), t) << text;
    }
    EXPECT_EQ(toLocalIso(DateTime(microseconds(1782900000123456))), "2026-07-01T12:00:00.123456");

    const auto utc = DateTime(sys_days(2026y / 7 / 1) + hours(10));
    // Each case names the reference UTC instant or an offset from it. With +02:00, 12:00 is two
    // hours later than UTC. With -0430, four and a half hours are added to 05:30. Text without a
    // zone is read as local time, and the basic form without separators is accepted. A seventh
    // fractional digit is cut off rather than rounded, which leaves 123456 microseconds. A date
    // alone means local midnight, which at +02:00 is twelve hours before the 10:00 UTC reference.
    const std::pair<const char*, DateTime> cases[] = {
        {"2026-07-01T10:00:00Z", utc},      {"2026-07-01T10:00:00.5Z", utc + milliseconds(500)},
        {"2026-07-01T12:00:00+02:00", utc}, {"2026-07-01T05:30:00-0430", utc},
        {"2026-07-01 12:00", utc},  // local (+02:00 in summer)
        {"20260701T120000", utc},           {"2026-07-01T12:00:00.1234567", utc + microseconds(123456)},
        {"2026-07-01", utc - hours(12)},  // local midnight
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(parseIso(text), expected) << text;

    // Each of these fails to parse: empty or free text, an out-of-range month, day or hour, a
    // dangling offset sign, T or dot, trailing text, and fields without zero padding.
    for (const char* bad : {"", "yesterday", "2026-13-01", "2026-02-30", "2026-07-01T25:00", "2026-07-01T10:00:00+",
                            "2026-07-01T10:00:00 garbage", "2026-07-01T", "2026-7-1", "2026-07-01T10:00:00."}) {
        EXPECT_FALSE(parseIso(bad)) << bad;
    }
}

TEST(Records, FuzzSeedsReadBackUnchanged) {
    // Requiring at least one replayed seed means a missing or empty corpus directory fails,
    // instead of passing with nothing checked.
    EXPECT_GT(vantrel::test::replayFuzzSeeds("app/data/fuzz/corpus/records_json_fuzz"), 0u);
}
