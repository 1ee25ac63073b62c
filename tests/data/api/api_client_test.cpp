// The API client over real HTTPS against the simulated service.
#include "data/http_api.h"
#include "data/store.h"
#include "platform/preferences.h"
#include "platform/secure_store.h"
#include "wait_until.h"

#include "await.h"
#include "sim_process.h"
#include "temp_dir.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTcpServer>
#include <QThread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>

namespace vantrel {
namespace {

using namespace std::chrono_literals;
using test::await;
using test::SimProcess;
using OJson = nlohmann::ordered_json;

// Keys of the fixture's two accounts; the second account has no plans, so switching to it empties
// the ISP lists.
const std::string keyA = "AAAAkeyForTheFirstTestAccount0000001";
const std::string keyB = "BBBBkeyForTheSecondTestAccount000002";

// A plan entry for proxy_config.plans, tied to a membership by hash; username and password are
// derived from the hash so credential tests can check them.
OJson residentialPlan(const std::string& hash, const std::string& pool = "full") {
    return {{"hash", hash},
            {"type", "residential"},
            {"pool", pool},
            {"protocol", "http"},
            {"username", "u_" + hash},
            {"password", "p_" + hash},
            {"targeting", {{"sticky_session", true}}}};
}

// Starts from an active residential membership due in 30 days and overrides field by field; keys
// already there keep their place in the ordered object.
OJson member(OJson fields) {
    OJson m = {{"expires_at", "@now+30d"}, {"renews_at", "@now+30d"},   {"canceled_at", nullptr},
               {"color", "success"},       {"category", "residential"}, {"service", "residential-proxies"}};
    for (auto it = fields.begin(); it != fields.end(); ++it) m[it.key()] = it.value();
    return m;
}

// Memberships in a deliberate order: the client must keep it.
OJson testFixture() {
    // An ordered object, so the memberships are served in insertion order and MembershipMapping
    // can check the client keeps it.
    OJson memberships = OJson::object();
    // No expiry date: the test expects this one to be expired.
    memberships["m_noexpiry"] = member({{"product", "No Expiry"}, {"expires_at", nullptr}, {"canceled_at", nullptr}});
    // The two expiries straddle the expiring threshold: 71 hours is expected to be expiring, 73
    // hours active.
    memberships["m_71h"] = member({{"product", "In 71 h"}, {"expires_at", "@now+71h"}, {"renews_at", nullptr}});
    memberships["m_73h"] = member({{"product", "In 73 h"}, {"expires_at", "@now+73h"}, {"renews_at", nullptr}});
    // Canceled a day ago is expected to show as expiring, with the country pool.
    memberships["m_cancel"] = member({{"product", "Canceled"}, {"canceled_at", "@now-1d"}, {"pool", "country"}});
    // An empty product makes the name fall back to the "name" field.
    memberships["m_warn"] = member({{"product", ""}, {"name", "Warned"}, {"color", "warning"}});
    // No matching entry in plans: expected suspended, and its credentials are refused as not yet
    // active.
    memberships["m_noplan"] = member({{"product", "No Plan"}});
    memberships["m_noplan_expired"] = member({{"product", "Gone"}, {"expires_at", "@now-1d"}});
    // A static residential service and the unknown category below are both expected to be left out
    // of the list.
    memberships["m_static"] = member({{"product", "Static"}, {"service", "static-residential-proxies"}});
    memberships["m_unknown"] = member({{"product", "Unknown"}, {"category", "dedicated"}});
    // Brings workspace "beta" that is not in proxy_config's workspace list; the test expects it
    // among the workspaces all the same.
    memberships["m_isp"] = member({{"product", "ISP"},
                                   {"category", "isp"},
                                   {"pool", nullptr},
                                   {"workspace", {{"id", "w_b"}, {"name", "beta"}, {"role", "owner"}}}});
    // An id with a slash, a space and non-ASCII UTF-8 bytes, which must be percent-encoded in the
    // dashboard link; with no product, the name comes from the plan's product.
    memberships["team/\xc3\xa4 1"] = member({{"product", nullptr}, {"name", "Fallback"}});
    // A member that is not an object is skipped, not counted as a membership.
    memberships["not_an_object"] = "oops";

    OJson plans = OJson::array();
    for (const char* hash : {"m_noexpiry", "m_71h", "m_73h", "m_cancel"}) plans.push_back(residentialPlan(hash));
    // The non-geo pool spelling is expected to map to ResidentialPool::nonGeo.
    OJson warn = residentialPlan("m_warn", "non-geo");
    plans.push_back(warn);
    OJson team = residentialPlan("team/\xc3\xa4 1");
    team["product"] = "Plan Product";
    team["workspace"] = {{"id", "w_z"}, {"name", "zeta"}, {"role", "viewer"}};
    plans.push_back(team);
    // A SOCKS5 plan: credentials fail with a validation message instead of a connection attempt.
    plans.push_back(
        {{"hash", "m_socks"}, {"type", "residential"}, {"protocol", "socks5"}, {"username", "s"}, {"password", "s"}});
    // A null protocol and a numeric host make the plan malformed, so credentials fail as an
    // unexpected response.
    plans.push_back({{"hash", "m_badhost"},
                     {"type", "residential"},
                     {"protocol", nullptr},
                     {"host", 5},
                     {"username", "b"},
                     {"password", "b"}});
    // Seven proxies, traced in IspAddressesAreNamedAndNumbered: three in one US city are numbered
    // 1 to 3 of 3, the other cities 1 of 1, "DE" and "de" merge into one lowercased country, and a
    // carrier without a name or number falls back to "AS" plus its number or "ISP proxy".
    plans.push_back({{"hash", "m_isp"},
                     {"type", "isp"},
                     {"protocol", "HTTP"},
                     {"password", "ip"},
                     {"proxies", OJson::array({
                                     {{"username", "i1"}, {"country", "US"}, {"city", "New York"}, {"asn", 7922}},
                                     {{"username", "i2"}, {"country", "US"}, {"city", "New York"}, {"asn", 7922}},
                                     {{"username", "i3"}, {"country", "US"}, {"city", "New York"}, {"asn", 7922}},
                                     {{"username", "i4"}, {"country", "US"}, {"city", "Boston"}, {"asn", 7922}},
                                     {{"username", "i5"}, {"country", "DE"}, {"city", nullptr}, {"asn", 3320}},
                                     {{"username", "i6"}, {"country", "de"}, {"city", nullptr}, {"asn", 64496}},
                                     {{"username", "i7"}, {"country", "US"}, {"city", "Austin"}, {"asn", nullptr}},
                                 })}});

    // Traffic per membership: 30 remaining given directly, 100 quota minus 80 used gives 20, a
    // string quota gives no traffic, and a negative remaining of -20 is kept.
    OJson usage = {
        {"memberships", OJson::array({
                            {{"id", "m_71h"}, {"quota_bytes", 100}, {"remaining_bytes", 30}},
                            {{"id", "m_73h"}, {"quota_bytes", 100}, {"used_bytes", 80}},
                            {{"id", "m_cancel"}, {"quota_bytes", "100"}, {"used_bytes", 1}},
                            {{"id", "m_warn"}, {"quota_bytes", 100}, {"used_bytes", 120}, {"remaining_bytes", -20}},
                        })}};
    // The user fields test trimming (a leading space on the first name), null email to empty, null
    // currency to USD and a numeric user id to text.
    OJson account = {
        {"key", keyA},
        {"me",
         {{"user_id", 7},
          {"first_name", " Ann"},
          {"last_name", ""},
          {"email", nullptr},
          {"username", "ann"},
          {"wallet_balance", 3},
          {"currency", nullptr}}},
        {"memberships", memberships},
        {"usage", usage},
        {"proxy_config",
         {{"plans", plans},
          {"workspaces", OJson::array({{{"id", "w_z"}, {"name", "zeta"}},
                                       {{"id", "w_p"}, {"name", "Personal"}, {"personal", true}},
                                       {{"id", "w_a"}, {"name", "Alpha"}, {"role", "admin"}},
                                       {{"name", "no id"}}})}}},
    };
    // A string user id, empty memberships and usage, and null plans: the account exists but yields
    // nothing to list.
    OJson second = {{"key", keyB},
                    {"me", {{"user_id", "u-2"}, {"email", "b@example.test"}}},
                    {"memberships", OJson::object()},
                    {"usage", OJson::object()},
                    {"proxy_config", {{"plans", nullptr}}}};
    // Carrier names per lowercase country code, answered by the asns endpoint; one name is null.
    return {{"accounts", OJson::array({account, second})},
            {"asns",
             {{"us", OJson::array({{{"asn", 7922}, {"name", "Comcast (service)"}}})},
              {"de", OJson::array({{{"asn", 3320}, {"name", "Telekom"}}, {{"asn", 64496}, {"name", nullptr}}})}}}};
}

// A small catalog that names carrier 7922 itself, so only the other countries are looked up.
const char* catalogJson = R"json({"isps": {"7922": "Comcast (catalog)"},
  "countries": [{"code": "us", "name": "United States", "isps": [7922], "regions": [], "cityRank": []}]})json";

using vantrel::test::waitUntil;

// Preferences whose writes can be made to fail, as on a full disk.
class RefusingPreferences final : public PreferencesStore {
public:
    // Reads always pass through; only writes can be refused.
    std::optional<QString> get(const QString& key) override { return _inner->get(key); }
    // When refuse is set, each write throws as a full disk would, so CarrierCache can see a fresh
    // list that cannot be stored.
    void set(const QString& key, const QString& value) override {
        if (refuse) throw StoreError("disk full");
        _inner->set(key, value);
    }
    void remove(const QString& key) override {
        if (refuse) throw StoreError("disk full");
        _inner->remove(key);
    }
    QStringList keys() override { return _inner->keys(); }
    bool refuse = false;

private:
    // Each instance wraps its own in-memory store, so nothing is kept between tests.
    std::shared_ptr<PreferencesStore> _inner = memoryPreferences();
};

class ApiClientTest : public ::testing::Test {
protected:
    // One simulator process serves the whole suite, with demo data off so each test's fixture is
    // the only data; the small catalog is written to a file and loaded into GeoCatalog before any
    // test names ISP addresses.
    static void SetUpTestSuite() {
        SimProcess::Options options;
        options.demo = false;
        sim = new SimProcess(options);
        dir = new test::TempDir;
        const auto path = *dir / "catalog.json";
        std::ofstream(path) << catalogJson;
        await(GeoCatalog::load(path));
    }
    // Runs after the last test; the simulator and the catalog's directory live only as long as the
    // suite.
    static void TearDownTestSuite() {
        delete sim;
        delete dir;
    }

    // Each test starts with no injected failures, a fresh fixture, zeroed request and handshake
    // counts, and a new store, so no cache crosses from one test to the next.
    void SetUp() override {
        sim->clearFaults();
        sim->setFixture(testFixture());
        sim->resetStats();
        prefs = std::make_shared<RefusingPreferences>();
        store = std::make_shared<PersistentStore>(prefs, memorySecureStore());
    }

    // Time-outs stay generous unless a test waits for one on purpose.
    HttpVantrelApi::Options options(std::chrono::milliseconds stepTimeout = 10s) {
        HttpVantrelApi::Options o;
        // Without this CA the simulator's certificate is not trusted, as FailuresWithoutAnAnswer
        // shows.
        o.caCertificates = QSslCertificate::fromPath(QString::fromStdString(sim->caPath()));
        o.stepTimeout = stepTimeout;
        // The lambda holds the shared shift, so a test that changes clockShift after building a
        // client moves that client's clock too; seconds are converted to microseconds before
        // adding.
        o.clock = [shift = clockShift] {
            return now() + std::chrono::duration_cast<std::chrono::microseconds>(*shift);
        };
        return o;
    }

    // Builds a client with default options on the simulator, signed in with the first account
    // unless told otherwise.
    std::unique_ptr<HttpVantrelApi> api(const std::optional<std::string>& key = keyA) {
        return apiWith(options(), key);
    }

    // An empty origin means the simulator's API; a given key is installed as a session with an
    // empty user, skipping verification.
    std::unique_ptr<HttpVantrelApi> apiWith(HttpVantrelApi::Options o, const std::optional<std::string>& key,
                                            std::string origin = {}) {
        auto client = std::make_unique<HttpVantrelApi>(origin.empty() ? sim->api() : origin, store, std::move(o));
        if (key) client->useSession(Session{User{}, *key, now()});
        return client;
    }

    // Awaits the task and fails the test if it succeeds; otherwise both the error code and the
    // exact message must match.
    template <typename T>
    static void expectFailure(QCoro::Task<T> task, ApiErrorCode code, const std::string& message) {
        try {
            await(std::move(task));
            ADD_FAILURE() << "expected " << nameOf(code) << ": " << message;
        } catch (const ApiException& e) {
            EXPECT_EQ(e.code(), code) << e.toString();
            EXPECT_EQ(e.message(), message);
        }
    }

    static SimProcess* sim;
    static test::TempDir* dir;
    std::shared_ptr<RefusingPreferences> prefs;
    std::shared_ptr<PersistentStore> store;
    // Shared with each client's clock; a test moves time forward by assigning to it.
    std::shared_ptr<std::chrono::seconds> clockShift = std::make_shared<std::chrono::seconds>(0);
};

SimProcess* ApiClientTest::sim = nullptr;
test::TempDir* ApiClientTest::dir = nullptr;

TEST_F(ApiClientTest, FailureTable) {
    const std::string me = "/api/v1/user/me";
    // The same server under another name: a followed redirect would carry the key there and succeed.
    std::string elsewhere = sim->api();
    elsewhere.replace(elsewhere.find("127.0.0.1"), 9, "localhost");
    // Each row injects one failure on the user endpoint and names the code and exact message the
    // client must raise.
    const struct {
        const char* what;
        OJson fault;
        ApiErrorCode code;
        std::string message;
    } rows[] = {
        {"401", {{"path", me}, {"kind", "status"}, {"status", 401}}, ApiErrorCode::unauthorized, "Invalid API key"},
        {"429",
         {{"path", me}, {"kind", "status"}, {"status", 429}},
         ApiErrorCode::rateLimited,
         "Too many requests. Wait a minute and try again."},
        {"500",
         {{"path", me}, {"kind", "status"}, {"status", 500}},
         ApiErrorCode::server,
         "Vantrel returned 500. Try again later."},
        {"302 to another host",
         {{"path", me}, {"kind", "status"}, {"status", 302}, {"location", elsewhere + me}, {"times", 1}},
         ApiErrorCode::server,
         "Vantrel returned 302. Try again later."},
        {"non-JSON 200",
         {{"path", me}, {"kind", "non_json"}},
         ApiErrorCode::server,
         "Unexpected response from Vantrel."},
        {"envelope not an object",
         {{"path", me}, {"kind", "body"}, {"body", OJson::array({1, 2})}},
         ApiErrorCode::server,
         "Unexpected response from Vantrel."},
        {"envelope 401",
         {{"path", me}, {"kind", "envelope"}, {"code", 401}, {"error", "Key revoked"}},
         ApiErrorCode::unauthorized,
         "Key revoked"},
        {"envelope 500",
         {{"path", me}, {"kind", "envelope"}, {"code", 500}, {"error", "Database busy"}},
         ApiErrorCode::server,
         "Database busy"},
        {"malformed UTF-8",
         {{"path", me}, {"kind", "bad_utf8"}},
         ApiErrorCode::server,
         "Unexpected response from Vantrel."},
        {"member of the wrong type",
         {{"path", me}, {"kind", "body"}, {"body", {{"error", nullptr}, {"data", {{"email", 5}}}}}},
         ApiErrorCode::server,
         "Unexpected response from Vantrel."},
        {"stall beyond the time-out",
         {{"path", me}, {"kind", "stall"}, {"stall_ms", 5000}},
         ApiErrorCode::network,
         "Couldn't reach Vantrel. Check your connection and try again."},
    };
    // Most rows use generous time-outs, but the stall row needs a client that gives up after 1 s
    // instead of waiting out the 5 s stall.
    auto client = api();
    auto impatient = apiWith(options(1s), keyA);
    // Clearing before each row keeps only that row's injected failure active.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        sim->clearFaults();
        sim->fault(row.fault);
        expectFailure((row.code == ApiErrorCode::network ? impatient : client)->me(), row.code, row.message);
    }
}

TEST_F(ApiClientTest, FailuresWithoutAnAnswer) {
    const std::string unreachable = "Couldn't reach Vantrel. Check your connection and try again.";
    // Without a session the call fails as not signed in before any request is made.
    expectFailure(api(std::nullopt)->me(), ApiErrorCode::unauthorized, "Not signed in");
    // Nothing listens on port 1, and a missing trusted CA makes the TLS handshake fail; both show
    // the same network message.
    expectFailure(apiWith(options(), keyA, "https://127.0.0.1:1")->me(), ApiErrorCode::network, unreachable);
    // The simulator's CA is trusted only when given.
    auto o = options();
    o.caCertificates.clear();
    expectFailure(apiWith(o, keyA)->me(), ApiErrorCode::network, unreachable);
    // The simulator refuses a key it does not know with 401.
    expectFailure(api("unknownKey0000000000000000000000000")->me(), ApiErrorCode::unauthorized, "Invalid API key");
}

// The warm-up only connects: the service (HTTP/1.1) sees a handshake per request to come and
// no request, and the requests then ride those connections instead of making their own.
TEST_F(ApiClientTest, WarmUpConnectsWithoutAskingAndTheMembershipsUseTheConnections) {
    // Handshakes are counted from here, since the suite's simulator counts across clients.
    auto client = api();
    const int before = sim->tlsHandshakes();
    client->warmUp(3);
    // Waits until three handshakes arrive, then checks that no endpoint saw a request.
    ASSERT_TRUE(waitUntil([&] { return sim->tlsHandshakes() >= before + 3; }));
    for (const char* path :
         {"/api/v1/user/me", "/api/v1/user/memberships", "/api/v1/user/usage", "/api/v1/user/proxy-config"})
        EXPECT_EQ(sim->requestCount(path), 0) << path;

    // The memberships' three requests go out at once, each over a warmed connection: no more
    // handshakes than the warm-up's (the manager may open one more while it learns that the
    // service speaks HTTP/1.1), where three more would be made without them.
    EXPECT_EQ(await(client->memberships()).memberships.size(), 9u);
    // Up to four handshakes allowed: the warm-up's three plus one.
    EXPECT_LE(sim->tlsHandshakes() - before, 4);
}

// A warm-up that cannot connect says nothing, and the request after it fails as it would have.
TEST_F(ApiClientTest, AFailedWarmUpLeavesTheRequestItsOwnFailure) {
    auto o = options();
    // A short connect limit so a warm-up to a closed port fails quickly.
    o.connectTimeout = 300ms;
    auto closed = apiWith(o, keyA, "https://127.0.0.1:1");
    closed->warmUp(1);
    expectFailure(closed->me(), ApiErrorCode::network, "Couldn't reach Vantrel. Check your connection and try again.");

    // A port that accepts and never answers the handshake: the connection limit still applies,
    // not the far longer step limit.
    QTcpServer silent;
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost));
    o.stepTimeout = 120s;
    auto stalled = apiWith(o, keyA, "https://127.0.0.1:" + std::to_string(silent.serverPort()));
    stalled->warmUp(1);
    // The warm-up reaching the silent port shows the request after it meets a connection that
    // never completes.
    ASSERT_TRUE(waitUntil([&] { return silent.hasPendingConnections(); }));
    QElapsedTimer timer;
    timer.start();
    expectFailure(stalled->me(), ApiErrorCode::network, "Couldn't reach Vantrel. Check your connection and try again.");
    // Must end well within half the 120 s step limit, so the connect limit is what applied.
    EXPECT_LT(timer.elapsed(), o.stepTimeout.count() / 2);
}

TEST_F(ApiClientTest, CredentialFailures) {
    auto client = api();
    // m_noplan has no entry in plans, m_socks uses SOCKS5, and m_badhost has a numeric host.
    expectFailure(client->credentials("m_noplan"), ApiErrorCode::validation,
                  "This plan is not active on the gateway yet.");
    expectFailure(client->credentials("m_socks"), ApiErrorCode::validation,
                  "This plan uses SOCKS5, which the app can't connect to yet.");
    expectFailure(client->credentials("m_badhost"), ApiErrorCode::server, "Unexpected response from Vantrel.");
}

TEST_F(ApiClientTest, CredentialsOfResidentialAndIspPlans) {
    auto client = api();
    const auto residential = await(client->credentials("m_71h"));
    EXPECT_EQ(residential.type, ProductType::residential);
    EXPECT_EQ(residential.host, "127.0.0.1");
    // The gateway port is whatever follows the last colon of the simulator's gateway address.
    EXPECT_EQ(std::to_string(residential.port), sim->gateway().substr(sim->gateway().rfind(':') + 1));
    EXPECT_EQ(residential.username, "u_m_71h");
    EXPECT_EQ(residential.password, "p_m_71h");
    EXPECT_TRUE(residential.stickySession);

    const auto isp = await(client->credentials("m_isp"));
    EXPECT_EQ(isp.type, ProductType::isp);
    // The ISP plan's credentials carry no username, no entry points and no sticky session; its
    // addresses come from ispIps.
    EXPECT_EQ(isp.username, "");
    EXPECT_TRUE(isp.entryPoints.empty());
    EXPECT_FALSE(isp.stickySession);
}

TEST_F(ApiClientTest, VerifyTrimsTheKeyAndMapsTheUser) {
    auto client = api(std::nullopt);
    // Surrounding spaces and the trailing newline are trimmed from the key before it is used.
    const Session session = await(client->verifyApiKey("  " + keyA + "\n"));
    EXPECT_EQ(session.apiKey, keyA);
    EXPECT_EQ(session.user.id, "7");
    EXPECT_EQ(session.user.name, "Ann");
    EXPECT_EQ(session.user.email, "");
    EXPECT_EQ(session.user.walletBalance, 3.0);
    EXPECT_EQ(session.user.currency, "USD");
    // The verified key is now the client's key.
    EXPECT_EQ(await(client->me()).username, "ann");
}

TEST_F(ApiClientTest, MembershipMapping) {
    // Memberships combine the memberships, usage and proxy-config requests into one catalog.
    const auto catalog = await(api()->memberships());
    std::vector<std::string> ids;
    for (const auto& m : catalog.memberships) ids.push_back(m->id);
    EXPECT_EQ(ids, (std::vector<std::string>{"m_noexpiry", "m_71h", "m_73h", "m_cancel", "m_warn", "m_noplan",
                                             "m_noplan_expired", "m_isp", "team/\xc3\xa4 1"}));
    auto byId = [&](const std::string& id) {
        for (const auto& m : catalog.memberships)
            if (m->id == id) return m;
        throw std::runtime_error("missing " + id);
    };
    const std::pair<const char*, MembershipStatus> statuses[] = {
        {"m_noexpiry", MembershipStatus::expired},
        {"m_71h", MembershipStatus::expiring},
        {"m_73h", MembershipStatus::active},
        {"m_cancel", MembershipStatus::expiring},
        {"m_warn", MembershipStatus::expiring},
        {"m_noplan", MembershipStatus::suspended},
        {"m_noplan_expired", MembershipStatus::expired},
        {"m_isp", MembershipStatus::active},
    };
    // Compared as names so a mismatch prints readable statuses.
    for (const auto& [id, status] : statuses) EXPECT_EQ(nameOf(byId(id)->status), std::string(nameOf(status))) << id;

    auto residential = [&](const std::string& id) {
        return std::dynamic_pointer_cast<const ResidentialMembership>(byId(id));
    };
    ASSERT_TRUE(residential("m_71h")->traffic);
    EXPECT_EQ(residential("m_71h")->traffic->quotaBytes, 100);
    EXPECT_EQ(residential("m_71h")->traffic->remainingBytes, 30);
    // No remaining bytes are given, so 100 quota minus 80 used gives 20.
    EXPECT_EQ(residential("m_73h")->traffic->remainingBytes, 20);
    EXPECT_EQ(residential("m_warn")->traffic->remainingBytes, -20);
    // The quota is the string "100", so no traffic is derived.
    EXPECT_FALSE(residential("m_cancel")->traffic);  // quota is not a number
    EXPECT_FALSE(residential("m_noplan")->traffic);

    EXPECT_EQ(residential("m_cancel")->pool, ResidentialPool::country);
    EXPECT_EQ(residential("m_warn")->pool, ResidentialPool::nonGeo);
    EXPECT_EQ(residential("m_71h")->pool, ResidentialPool::full);
    EXPECT_EQ(byId("m_warn")->name, "Warned");
    // renews_at is null for this membership, so no renewal date is set.
    EXPECT_FALSE(byId("m_73h")->renewsAt);

    const auto team = byId("team/\xc3\xa4 1");
    EXPECT_EQ(team->name, "Plan Product");
    ASSERT_TRUE(team->workspace);
    EXPECT_EQ(team->workspace->id, "w_z");
    // The id is percent-encoded in the link: the slash becomes %2F and the space %20.
    EXPECT_EQ(team->dashboardUrl, sim->api() + "/panel/membership/team%2F%C3%A4%201");

    const auto isp = std::dynamic_pointer_cast<const IspMembership>(byId("m_isp"));
    ASSERT_TRUE(isp);
    EXPECT_EQ(isp->ipCount, 7);
    // "DE" and "de" merge into one lowercase country, kept in order of first appearance.
    EXPECT_EQ(isp->countries, (std::vector<std::string>{"us", "de"}));

    std::vector<std::string> workspaces;
    for (const auto& w : catalog.workspaces) workspaces.push_back(w.name);
    // The entry without an id is dropped; the test expects the personal workspace first, then the
    // rest sorted by name regardless of case, including those that come from memberships and
    // plans.
    EXPECT_EQ(workspaces, (std::vector<std::string>{"Personal", "Alpha", "beta", "zeta"}));
}

TEST_F(ApiClientTest, MembershipsFailWithTheFailingRequest) {
    // Failing one of the three requests fails the whole call with that request's error.
    sim->fault({{"path", "/api/v1/user/usage"}, {"kind", "status"}, {"status", 429}});
    expectFailure(api()->memberships(), ApiErrorCode::rateLimited, "Too many requests. Wait a minute and try again.");
}

TEST_F(ApiClientTest, IspAddressesAreNamedAndNumbered) {
    const auto ips = await(api()->ispIps("m_isp"));
    ASSERT_EQ(ips.size(), 7u);
    const struct {
        std::string id, country, isp;
        std::int64_t seq, seqOf;
    } expected[] = {
        {"i1", "us", "Comcast (catalog)", 1, 3}, {"i2", "us", "Comcast (catalog)", 2, 3},
        {"i3", "us", "Comcast (catalog)", 3, 3}, {"i4", "us", "Comcast (catalog)", 1, 1},
        {"i5", "de", "Telekom", 1, 1},           {"i6", "de", "AS64496", 1, 1},
        {"i7", "us", "ISP proxy", 1, 1},
    };
    for (std::size_t i = 0; i < ips.size(); ++i) {
        SCOPED_TRACE(expected[i].id);
        EXPECT_EQ(ips[i].id, expected[i].id);
        EXPECT_EQ(ips[i].country, expected[i].country);
        EXPECT_EQ(ips[i].isp, expected[i].isp);
        EXPECT_EQ(ips[i].seq, expected[i].seq);
        EXPECT_EQ(ips[i].seqOf, expected[i].seqOf);
    }
    // Carriers the catalog names are not asked for; Germany's are, once.
    EXPECT_EQ(sim->requestCount("/api/v1/residential/geo/asns"), 1);
    // A residential membership has no ISP addresses.
    EXPECT_TRUE(await(api()->ispIps("m_71h")).empty());
}

TEST_F(ApiClientTest, ConfigurationCacheIsSharedAndDroppedOnKeyChange) {
    const std::string config = "/api/v1/user/proxy-config";
    auto client = api();
    // Three lookups started before any is awaited, so all three are in flight together.
    auto parallel = [](HttpVantrelApi* c) -> QCoro::Task<std::vector<std::size_t>> {
        auto a = c->ispIps("m_isp");
        auto b = c->ispIps("m_isp");
        auto d = c->ispIps("m_isp");
        std::vector<std::size_t> sizes;
        sizes.push_back((co_await std::move(a)).size());
        sizes.push_back((co_await std::move(b)).size());
        sizes.push_back((co_await std::move(d)).size());
        co_return sizes;
    };
    EXPECT_EQ(await(parallel(client.get())), (std::vector<std::size_t>{7, 7, 7}));
    // The concurrent lookups share one proxy-config request.
    EXPECT_EQ(sim->requestCount(config), 1);
    await(client->ispIps("m_isp"));
    EXPECT_EQ(sim->requestCount(config), 1);

    // Credentials always fetch proxy-config instead of reading the cache.
    await(client->credentials("m_71h"));  // always fresh
    EXPECT_EQ(sim->requestCount(config), 2);

    // A different key drops the cache; the second account's plans are null, so its list is empty.
    client->useSession(Session{User{}, keyB, now()});
    EXPECT_TRUE(await(client->ispIps("m_isp")).empty());
    EXPECT_EQ(sim->requestCount(config), 3);
    client->useSession(Session{User{}, keyB, now()});  // same key: cache kept
    await(client->ispIps("m_isp"));
    EXPECT_EQ(sim->requestCount(config), 3);

    *clockShift = 61s;
    await(client->ispIps("m_isp"));
    EXPECT_EQ(sim->requestCount(config), 4);
}

TEST_F(ApiClientTest, FailedConfigurationIsNotCached) {
    auto client = api();
    // The 500 is injected once only, so the retry succeeds and shows the failure was not cached.
    sim->fault({{"path", "/api/v1/user/proxy-config"}, {"kind", "status"}, {"status", 500}, {"times", 1}});
    expectFailure(client->ispIps("m_isp"), ApiErrorCode::server, "Vantrel returned 500. Try again later.");
    EXPECT_EQ(await(client->ispIps("m_isp")).size(), 7u);
    EXPECT_EQ(sim->requestCount("/api/v1/user/proxy-config"), 2);
}

TEST_F(ApiClientTest, CarrierCache) {
    const std::string asns = "/api/v1/residential/geo/asns";
    // Carrier lists are cached per country under this key.
    const std::string cacheKey = "geo:asns:country=de";
    auto telekom = [&](HttpVantrelApi& client) { return await(client.ispIps("m_isp"))[4].isp; };

    // A lookup fills the cache.
    EXPECT_EQ(telekom(*api()), "Telekom");
    const auto stored = await(store->readCache(cacheKey));
    ASSERT_TRUE(stored);
    // The German list from the fixture has two entries.
    EXPECT_EQ(stored->data.size(), 2u);

    // A marked name is planted in the cache and counts are reset, so a later answer shows whether
    // it came from the cache.
    await(store->writeCache(cacheKey, OJson::array({{{"asn", 3320}, {"name", "Cached Telekom"}}})));
    sim->resetStats();
    *clockShift = 23h;
    EXPECT_EQ(telekom(*api()), "Cached Telekom");
    // At 23 hours the cached list still counts as fresh: no request is made.
    EXPECT_EQ(sim->requestCount(asns), 0);

    // Two days later: stale data on any failure (the network, a malformed answer, a fresh list
    // that cannot be stored), but not when the key is refused.
    *clockShift = 48h;
    sim->fault({{"path", asns}, {"kind", "stall"}, {"stall_ms", 5000}, {"times", 1}});
    // Stall, malformed UTF-8 and a refused write each fall back to the stale cached list.
    EXPECT_EQ(telekom(*apiWith(options(1s), keyA)), "Cached Telekom");
    sim->fault({{"path", asns}, {"kind", "bad_utf8"}, {"times", 1}});
    EXPECT_EQ(telekom(*api()), "Cached Telekom");
    prefs->refuse = true;
    EXPECT_EQ(telekom(*api()), "Cached Telekom");
    prefs->refuse = false;
    sim->fault({{"path", asns}, {"kind", "status"}, {"status", 401}, {"times", 1}});
    // A refused key gets no stale data: the carrier falls back to "AS" plus its number, and the
    // cache is left as it was.
    EXPECT_EQ(telekom(*api()), "AS3320");
    // Still stale, so the next lookup fetches again, gets the real name and stores the two-entry
    // list.
    EXPECT_EQ(telekom(*api()), "Telekom");  // refreshed
    EXPECT_EQ(await(store->readCache(cacheKey))->data.size(), 2u);
}

TEST_F(ApiClientTest, GeoLookupsAnswerFromTheCatalog) {
    // No session: the geo lookups are answered from the loaded catalog.
    auto client = api(std::nullopt);
    const auto countries = await(client->countries());
    ASSERT_EQ(countries.size(), 1u);
    EXPECT_EQ(countries[0].code, "us");
    // The search matches carrier 7922 named in the catalog.
    EXPECT_EQ(await(client->searchGeo("as7922")).size(), 1u);
    EXPECT_TRUE(await(client->regions("us")).empty());
}

// Runs the curl binary at the build-configured path, waits up to 20 s and returns standard output
// only.
QByteArray runCurl(const QStringList& args) {
    QProcess curl;
    curl.start(QStringLiteral(CURL_BINARY), args);
    EXPECT_TRUE(curl.waitForFinished(20000));
    return curl.readAllStandardOutput();
}

TEST(SimDemo, CurlGetsTheEnvelopeAndTheGatewayEnforcesTraffic) {
    // Default options run the simulator with its demo data, which provides a demo key.
    SimProcess sim;
    ASSERT_FALSE(sim.demoKey().empty());
    const auto ca = QString::fromStdString(sim.caPath());
    const auto api = QString::fromStdString(sim.api());
    const auto me = nlohmann::json::parse(
        runCurl({"-sS", "--cacert", ca, "-H", "Authorization: Bearer " + QString::fromStdString(sim.demoKey()),
                 api + "/api/v1/user/me"})
            .toStdString());
    // The envelope's error is null on success and the user comes under data.
    EXPECT_TRUE(me["error"].is_null());
    EXPECT_EQ(me["data"]["email"], "dana@example.com");

    // Through the gateway with the demo's full residential plan, then with its traffic used up.
    const QStringList viaGateway{"-sS",
                                 "-o",
                                 "/dev/null",
                                 "-w",
                                 "%{http_connect}",
                                 "--cacert",
                                 ca,
                                 "--proxy",
                                 "http://" + QString::fromStdString(sim.gateway()),
                                 "--proxy-user",
                                 "vtu_res_full-country-us:pwresfull7c21",
                                 api + "/api/v1/user/me"};
    // The curl write-out prints the proxy's CONNECT status: 200 while the plan has traffic left.
    EXPECT_EQ(runCurl(viaGateway), "200");
    sim.setOutOfTraffic("res_full_7c21", true);
    // With the plan's traffic used up the gateway refuses the CONNECT with 407.
    EXPECT_EQ(runCurl(viaGateway), "407");
}

TEST(SimDemo, DemoAccountHasEveryKindOfPlan) {
    SimProcess sim;
    HttpVantrelApi::Options o;
    o.caCertificates = QSslCertificate::fromPath(QString::fromStdString(sim.caPath()));
    HttpVantrelApi client(sim.api(), std::make_shared<PersistentStore>(memoryPreferences(), memorySecureStore()), o);
    // Verifying the demo key also installs it for the memberships call.
    await(client.verifyApiKey(sim.demoKey()));
    const auto catalog = await(client.memberships());
    std::set<std::string> statuses;
    std::set<std::string> pools;
    bool isp = false;
    for (const auto& m : catalog.memberships) {
        statuses.insert(nameOf(m->status));
        if (auto r = std::dynamic_pointer_cast<const ResidentialMembership>(m)) pools.insert(nameOf(r->pool));
        // isp holds the check for the last ISP membership seen: at least two countries.
        if (auto i = std::dynamic_pointer_cast<const IspMembership>(m)) isp = i->countries.size() >= 2;
        // The static residential membership is expected to be left out of the list.
        EXPECT_NE(m->id, "static_res_2b7f");
    }
    EXPECT_EQ(statuses, (std::set<std::string>{"active", "expiring", "expired", "suspended"}));
    EXPECT_EQ(pools, (std::set<std::string>{"full", "country", "nonGeo"}));
    EXPECT_TRUE(isp);
    EXPECT_GE(catalog.workspaces.size(), 3u);
    // The test expects the personal workspace first.
    EXPECT_TRUE(catalog.workspaces.front().personal);
}

}  // namespace
}  // namespace vantrel
