// The simulated gateway and IP-information endpoint, driven by curl.
#include "curl.h"
#include "gateway.h"
#include "temp_dir.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <mutex>
#include <thread>

using namespace vantrel::sim;

namespace {

using vantrel::test::curl;

class SimGatewayTest : public ::testing::Test {
protected:
    // The CA is written to a file for curl's --cacert.
    void SetUp() override {
        ca = makeCertificateAuthority("test CA");
        std::ofstream(dir / "ca.pem") << ca.cert;
        GatewayOptions options;
        // Admits the password "pw" except for the base "empty". The base "isp1" always gets one
        // fixed exit.
        options.authorize = [](const GatewayLogin& login, const std::string& password) {
            Admission a;
            a.allowed = password == "pw" && login.base != "empty";
            if (login.base == "isp1") a.fixedExit = Exit{"192.0.2.7", "de"};
            return a;
        };
        // The callback can run on gateway threads, so the mutex guards the map.
        options.countTraffic = [this](const std::string& base, std::uint64_t n) {
            std::lock_guard lock(trafficMutex);
            traffic[base] += n;
        };
        gateway = std::make_unique<Gateway>(options);
        IpInfoOptions info;
        info.gateway = gateway.get();
        info.ca = ca;
        ipInfo = std::make_unique<IpInfoServer>(info);
    }

    std::string proxy() const { return "http://127.0.0.1:" + std::to_string(gateway->port()); }

    // Fetches the IP-information JSON through the gateway with the given user. parse throws when
    // the output is not JSON.
    nlohmann::json exitFor(const std::string& user) {
        auto r =
            curl({"--cacert", (dir / "ca.pem").string(), "-x", proxy(), "-U", user + ":pw", ipInfo->url() + "/json"});
        EXPECT_EQ(r.exitCode, 0) << user;
        return nlohmann::json::parse(r.output);
    }

    vantrel::test::TempDir dir;
    PemPair ca;
    std::mutex trafficMutex;
    std::map<std::string, std::uint64_t> traffic;
    std::unique_ptr<Gateway> gateway;
    std::unique_ptr<IpInfoServer> ipInfo;
};

}  // namespace

// Known pairs are taken off the end in grammar order. Whatever stops the match stays in the base:
// a pair out of order, a non-number asn or ttl, or an unknown key such as the "a" in "team-a".
TEST(SimGatewayUsername, ParsesEveryPartFromTheEnd) {
    struct Case {
        std::string name;
        std::string base;
        std::optional<std::string> country, region, city;
        std::optional<std::int64_t> asn;
        std::optional<std::string> sid;
        std::optional<std::int64_t> ttl;
        bool strict;
    };
    const std::vector<Case> cases{
        {"u1", "u1", {}, {}, {}, {}, {}, {}, false},
        {"u1-country-us", "u1", "us", {}, {}, {}, {}, {}, false},
        {"u1-country-us-region-sao_paulo-city-st._johns-asn-7922-sid-abc123-ttl-600-strict-true", "u1", "us",
         "sao_paulo", "st._johns", 7922, "abc123", 600, true},
        {"team-a-country-de-sid-x", "team-a", "de", {}, {}, {}, "x", {}, false},
        // Out of grammar order: the earlier pair stays part of the base.
        {"u1-sid-x-country-us", "u1-sid-x", "us", {}, {}, {}, {}, {}, false},
        {"u1-asn-abc", "u1-asn-abc", {}, {}, {}, {}, {}, {}, false},
        {"u1-ttl-60", "u1-ttl-60", {}, {}, {}, {}, {}, {}, false},
    };
    for (const auto& c : cases) {
        auto l = parseGatewayUsername(c.name);
        EXPECT_EQ(l.base, c.base) << c.name;
        EXPECT_EQ(l.country, c.country) << c.name;
        EXPECT_EQ(l.region, c.region) << c.name;
        EXPECT_EQ(l.city, c.city) << c.name;
        EXPECT_EQ(l.asn, c.asn) << c.name;
        EXPECT_EQ(l.sid, c.sid) << c.name;
        EXPECT_EQ(l.ttlSeconds, c.ttl) << c.name;
        EXPECT_EQ(l.strict, c.strict) << c.name;
    }
}

TEST_F(SimGatewayTest, StickyExitsAreStableAndRotatingOnesChange) {
    // The same sid gives the same exit, and a different sid gives another one.
    auto a = exitFor("u1-country-fr-sid-aaaaaaaaaaaa");
    auto again = exitFor("u1-country-fr-sid-aaaaaaaaaaaa");
    auto other = exitFor("u1-country-fr-sid-bbbbbbbbbbbb");
    EXPECT_EQ(a["country"], "fr");
    EXPECT_EQ(a["ip"], again["ip"]);
    EXPECT_NE(a["ip"], other["ip"]);
    const std::string ip = a["ip"];
    EXPECT_TRUE(ip.starts_with("203.0.113.") || ip.starts_with("198.51.100.")) << ip;

    // A sticky session lasts its ttl, then the same name gets a new exit.
    auto timed = exitFor("u1-sid-cccccccccccc-ttl-1");
    EXPECT_EQ(exitFor("u1-sid-cccccccccccc-ttl-1")["ip"], timed["ip"]);
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    EXPECT_NE(exitFor("u1-sid-cccccccccccc-ttl-1")["ip"], timed["ip"]);

    // With no sid the exit rotates, so two requests get different addresses.
    auto r1 = exitFor("u1-country-jp");
    auto r2 = exitFor("u1-country-jp");
    EXPECT_EQ(r1["country"], "jp");
    EXPECT_NE(r1["ip"], r2["ip"]);

    auto isp = exitFor("isp1");
    EXPECT_EQ(isp["ip"], "192.0.2.7");

    // Locked because gateway threads may still be adding traffic.
    std::lock_guard lock(trafficMutex);
    EXPECT_GT(traffic["u1"], 0u);
}

TEST_F(SimGatewayTest, RejectsMissingOrRefusedLoginsWith407) {
    const std::string url = ipInfo->url() + "/json";
    const std::string ca = (dir / "ca.pem").string();
    // No -U at all, a wrong password, and a refused base. %{http_connect} prints the status of the
    // CONNECT reply, which must be 407 each time.
    for (const auto& login : std::vector<std::string>{"", "u1:wrong", "empty:pw"}) {
        std::vector<std::string> args{"--cacert", ca, "-x", proxy(), "-o", "/dev/null", "-w", "%{http_connect}", url};
        if (!login.empty()) args.insert(args.begin(), {"-U", login});
        EXPECT_EQ(curl(args).output, "407") << login;
    }
    // An absolute-URI request is refused the same way.
    auto r = curl({"-x", proxy(), "-U", "u1:wrong", "-o", "/dev/null", "-w", "%{http_code}", "http://127.0.0.1:9/"});
    EXPECT_EQ(r.output, "407");
}

TEST_F(SimGatewayTest, ForwardsAbsoluteUriRequestsWithTheirExit) {
    httplib::Server origin;
    origin.Get("/where", [this](const httplib::Request& req, httplib::Response& res) {
        auto exit = gateway->exitForPeerPort(static_cast<std::uint16_t>(req.remote_port));
        res.set_content((exit ? exit->ip : "none") + " " + req.get_header_value("Connection") + " " +
                            req.get_header_value("Proxy-Authorization"),
                        "text/plain");
    });
    // Binds to a free port on the loopback interface.
    int port = origin.bind_to_any_port("127.0.0.1");
    std::thread serve([&] { origin.listen_after_bind(); });
    while (!origin.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));

    // Proxy-Connection is sent to check that the gateway does not pass it on. The origin must see
    // "Connection: close" and no Proxy-Authorization.
    auto r = curl({"-x", proxy(), "-U", "isp1:pw", "-H", "Proxy-Connection: keep-alive",
                   "http://origin.sim.test:" + std::to_string(port) + "/where"});
    // Stopped and joined before the expectations, so the server thread ends even when one fails.
    origin.stop();
    serve.join();
    EXPECT_EQ(r.exitCode, 0);
    // The origin saw the exit, a closing connection and no proxy login.
    EXPECT_EQ(r.output, "192.0.2.7 close ");
}
