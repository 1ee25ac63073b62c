/*
 * Drives a LocalProxy over real loopback sockets against test origins, echo servers and gateways,
 * and checks the exact bytes it answers, what it sends upstream and what it holds for a client.
 * ProxyLoop runs the proxy on an asio loop in a thread of its own and passes calls into the proxy
 * to that loop through run(). Each test builds a table of endpoints and requests and switches the
 * endpoint with setEndpoint before each case. It then sends raw bytes or runs curl and compares
 * the replies, the heads the gateway and origin saw, the rejection count and the tunnel count.
 * Several tests end by waiting for the tunnel count to fall to zero once their clients are gone.
 */
#include "proxy/local_proxy.h"

#include "fuzz_seeds.h"
#include "servers.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <future>
#include <mutex>
#include <sys/socket.h>
#include <unistd.h>

using namespace vantrel;
using namespace vantrel::test;
using namespace std::chrono_literals;

namespace {

// A LocalProxy on an event loop of its own thread, as in the worker.
class ProxyLoop {
public:
    // Runs f on the loop thread and blocks the caller until it returns; its result or exception
    // comes back through the future. Calling it from the loop thread itself would wait forever,
    // because the posted task could never run.
    template <typename F>
    auto run(F f) {
        std::packaged_task<decltype(f())()> task(std::move(f));
        auto result = task.get_future();
        // The handler holds task by reference, which holds because result.get() below does not
        // return before task() has finished.
        asio::post(io, [&task] { task(); });
        return result.get();
    }
    explicit ProxyLoop(LocalProxyOptions options = {}) {
        // The proxy is built and started here, before the loop thread exists, so start() runs with
        // no loop handler in flight; the rejection callback only counts, and tests compare the
        // count before and after a case.
        proxy = std::make_unique<LocalProxy>(
            io, [this] { ++rejections; }, options);
        port = proxy->start();
        thread = std::thread([this] {
            // SIGPIPE is blocked on this thread so that a write to a peer that has gone away fails
            // with an error instead of ending the test process.
            sigset_t pipe;  // as the worker's threads do
            sigemptyset(&pipe);
            sigaddset(&pipe, SIGPIPE);
            pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
            io.run();
        });
    }
    ~ProxyLoop() {
        // The proxy is destroyed on its own loop thread, where its handlers run; only after that
        // is the work guard dropped, the loop stopped and the thread joined.
        run([this] { proxy.reset(); });
        guard.reset();
        io.stop();
        thread.join();
    }
    void setEndpoint(std::optional<GatewayEndpoint> e) {
        run([&] { proxy->setEndpoint(std::move(e)); });
    }
    // Waits (bounded) until the loop reports the wanted number of tunnels.
    bool waitForTunnels(std::size_t n) {
        // Polls 500 times 10 ms apart, about five seconds, because tunnels close asynchronously
        // after the client side goes away; false means the count never matched.
        for (int i = 0; i < 500; ++i) {
            if (run([this] { return proxy->tunnelCount(); }) == n) return true;
            std::this_thread::sleep_for(10ms);
        }
        return false;
    }

    asio::io_context io;
    // Keeps io.run() from returning while the loop has no work, e.g. before the first client
    // connects; the destructor drops it before stopping the loop.
    asio::executor_work_guard<asio::io_context::executor_type> guard{io.get_executor()};
    std::unique_ptr<LocalProxy> proxy;
    std::thread thread;
    // Atomic because the proxy's callback bumps it on the loop thread while the test thread reads
    // it.
    std::atomic<int> rejections{0};
    int port = 0;
};

GatewayEndpoint endpointFor(int gatewayPort, std::string password = "p1", std::vector<std::string> bypass = {}) {
    return {"127.0.0.1", gatewayPort, "u1-country-de", std::move(password), std::move(bypass), "s1"};
}

// Builds the exact plain-text reply expected from the proxy; the body is the reason text plus a
// newline, so Content-Length is its size plus one, e.g. 11 + 1 = 12 for "Bad Request".
std::string textReply(int status, const std::string& text) {
    return "HTTP/1.1 " + std::to_string(status) + " " + text +
           "\r\nContent-Type: text/plain\r\nContent-Length: " + std::to_string(text.size() + 1) +
           "\r\nConnection: close\r\n\r\n" + text + "\n";
}

// Sends raw bytes to the proxy and returns everything it answers before closing.
std::string roundTrip(int port, const std::string& request) {
    asio::io_context io;
    auto s = connectTo(io, port);
    writeAll(s, request);
    return readAll(s);
}

// Binds an ephemeral loopback port and releases it on return, leaving a port with no listener for
// targets that must fail to connect.
int closedPort() {
    asio::io_context io;
    tcp::acceptor a(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
    return a.local_endpoint().port();
}

std::size_t residentKiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    // Scans for the VmRSS line; stoul skips the spaces after the colon and stops at " kB", giving
    // the resident size in KiB, or 0 when no such line exists.
    while (std::getline(status, line))
        if (line.starts_with("VmRSS:")) return std::stoul(line.substr(6));
    return 0;
}

// The whole reply to a successful CONNECT; tests read exactly this many bytes before anything
// tunnelled.
constexpr std::string_view kEstablished = "HTTP/1.1 200 Connection Established\r\n\r\n";

}  // namespace

// Runs curl through the proxy, with and without a gateway, tunnelling or not, and checks the head
// the gateway saw, if any.
TEST(LocalProxy, CurlThroughGatewayAndDirect) {
    Origin origin;
    TestGateway gateway("u1-country-de", "p1");
    ProxyLoop loop;
    const std::string url = "http://127.0.0.2:" + std::to_string(origin.port()) + "/hello";
    const std::string proxyArg = "http://127.0.0.1:" + std::to_string(loop.port);
    const std::string authority = "127.0.0.2:" + std::to_string(origin.port());
    // The credentials endpointFor uses, in the form the gateway should receive them in
    // Proxy-Authorization.
    const std::string auth = "Basic " + base64Of("u1-country-de:p1");

    struct Case {
        std::string name;
        std::optional<GatewayEndpoint> endpoint;
        bool tunnel;
        bool viaGateway;
    };
    const std::vector<Case> cases = {
        {"direct absolute", std::nullopt, false, false},
        {"direct tunnel", std::nullopt, true, false},
        {"gateway absolute", endpointFor(gateway.port()), false, true},
        {"gateway tunnel", endpointFor(gateway.port()), true, true},
        {"bypassed absolute", endpointFor(gateway.port(), "p1", {"127.0.0.0/8"}), false, false},
        {"bypassed tunnel", endpointFor(gateway.port(), "p1", {"127.0.0.2"}), true, false},
    };
    for (const auto& c : cases) {
        loop.setEndpoint(c.endpoint);
        auto before = gateway.heads().size();
        std::vector<std::string> args = {"-x", proxyArg, url};
        // -p makes curl tunnel with CONNECT instead of sending an absolute-URI request to the
        // proxy.
        if (c.tunnel) args.insert(args.begin(), "-p");
        auto result = curl(args);
        EXPECT_EQ(result.exitCode, 0) << c.name;
        EXPECT_EQ(result.output, "hello") << c.name;
        auto heads = gateway.heads();
        // Counting heads from before the case separates this request from earlier ones on the
        // shared gateway.
        ASSERT_EQ(heads.size(), before + (c.viaGateway ? 1 : 0)) << c.name;
        if (c.viaGateway && c.tunnel) {
            // A tunnel goes upstream as a CONNECT head that carries the target as both authority
            // and Host, followed by the credentials and Proxy-Connection.
            EXPECT_EQ(heads.back(), "CONNECT " + authority + " HTTP/1.1\r\nHost: " + authority +
                                        "\r\nProxy-Authorization: " + auth + "\r\nProxy-Connection: Keep-Alive");
        } else if (c.viaGateway) {
            // An absolute request goes upstream with its full URL, and its head ends with the
            // proxy's credentials and Connection: close.
            EXPECT_TRUE(heads.back().starts_with("GET " + url + " HTTP/1.1\r\n")) << heads.back();
            EXPECT_TRUE(heads.back().ends_with("\r\nProxy-Authorization: " + auth + "\r\nConnection: close"));
        }
    }
    EXPECT_EQ(loop.rejections, 0);
    // Once every curl process has exited, the proxy must drop back to zero tunnels.
    EXPECT_TRUE(loop.waitForTunnels(0));
}

// Each malformed, unreachable or refused request gets one exact reply or none, and the rejection
// callback fires only for a refused login.
TEST(LocalProxy, AnswersWithTheExactReplies) {
    Origin origin;
    TestGateway gateway("u1-country-de", "p1");
    TestGateway stalling("u1-country-de", "p1");
    stalling.stall = true;
    // A 300 ms head timeout keeps the stalling-gateway cases short.
    ProxyLoop loop(LocalProxyOptions{.headTimeout = 300ms});
    const std::string target = "127.0.0.2:" + std::to_string(origin.port());
    // A port with no listener, so a direct connect to it is refused.
    const std::string dead = "127.0.0.1:" + std::to_string(closedPort());

    struct Case {
        std::string name;
        std::optional<GatewayEndpoint> endpoint;
        std::string request;
        std::string expected;
        int rejections = 0;
    };
    // An empty expected string means the proxy closes without answering, as for the request line
    // with four parts.
    const std::vector<Case> cases = {
        {"path only", std::nullopt, "GET / HTTP/1.1\r\nHost: a\r\n\r\n", textReply(400, "Bad Request")},
        {"two parts", std::nullopt, "HELLO there\r\n\r\n", textReply(400, "Bad Request")},
        {"empty connect target", std::nullopt, "CONNECT  HTTP/1.1\r\n\r\n", textReply(400, "Bad Request")},
        {"no scheme", std::nullopt, "GET //a/b HTTP/1.1\r\n\r\n", textReply(400, "Bad Request")},
        {"four parts", std::nullopt, "GET http://a/ b HTTP/1.1\r\n\r\n", ""},
        {"direct unreachable", std::nullopt, "CONNECT " + dead + " HTTP/1.1\r\n\r\n", textReply(502, "Bad Gateway")},
        {"direct unreachable uri", std::nullopt, "GET http://" + dead + "/ HTTP/1.1\r\n\r\n",
         textReply(502, "Bad Gateway")},
        {"gateway unreachable", endpointFor(closedPort()), "CONNECT " + target + " HTTP/1.1\r\n\r\n",
         textReply(502, "Vantrel gateway unreachable")},
        {"gateway stalls", endpointFor(stalling.port()), "CONNECT " + target + " HTTP/1.1\r\n\r\n",
         textReply(502, "Vantrel gateway closed the connection")},
        {"gateway stalls on uri", endpointFor(stalling.port()), "GET http://" + target + "/hello HTTP/1.1\r\n\r\n",
         textReply(502, "Vantrel gateway closed the connection")},
        {"rejected tunnel", endpointFor(gateway.port(), "wrong"), "CONNECT " + target + " HTTP/1.1\r\n\r\n",
         textReply(502, "Vantrel rejected the proxy login"), 1},
        {"rejected uri", endpointFor(gateway.port(), "wrong"), "GET http://" + target + "/hello HTTP/1.1\r\n\r\n",
         textReply(502, "Vantrel rejected the proxy login"), 1},
        // Malformed targets never reach a destination, the loopback or the gateway.
        {"empty connect host", std::nullopt, "CONNECT :" + std::to_string(closedPort()) + " HTTP/1.1\r\n\r\n",
         textReply(400, "Bad Request")},
        {"non-numeric port", std::nullopt, "CONNECT 127.0.0.2:https HTTP/1.1\r\n\r\n", textReply(400, "Bad Request")},
        {"port out of range", endpointFor(gateway.port()), "CONNECT 127.0.0.2:65536 HTTP/1.1\r\n\r\n",
         textReply(400, "Bad Request")},
        {"empty port", endpointFor(gateway.port()), "CONNECT 127.0.0.2: HTTP/1.1\r\n\r\n",
         textReply(400, "Bad Request")},
        {"bracketed port overflows", std::nullopt, "CONNECT [::1]:99999999999999999999 HTTP/1.1\r\n\r\n",
         textReply(400, "Bad Request")},
        {"bare LF in connect target", endpointFor(gateway.port()),
         "CONNECT " + target + "\nX-Injected:1 HTTP/1.1\r\n\r\n", textReply(400, "Bad Request")},
        {"tab in connect target", endpointFor(gateway.port()), "CONNECT " + target + "\tX-Injected HTTP/1.1\r\n\r\n",
         textReply(400, "Bad Request")},
        {"bare LF in uri path", endpointFor(gateway.port()),
         "GET http://" + target + "/a\nX-Injected:1 HTTP/1.1\r\n\r\n", textReply(400, "Bad Request")},
        {"CR in uri path", endpointFor(gateway.port()), "GET http://" + target + "/a\rX-Injected:1 HTTP/1.1\r\n\r\n",
         textReply(400, "Bad Request")},
        {"DEL in uri path", std::nullopt, "GET http://" + target + "/a\x7f HTTP/1.1\r\n\r\n",
         textReply(400, "Bad Request")},
        {"NUL in uri path", std::nullopt, std::string("GET http://") + target + "/a" + '\0' + " HTTP/1.1\r\n\r\n",
         textReply(400, "Bad Request")},
        {"bare LF in version", endpointFor(gateway.port()),
         "GET http://" + target + "/a HTTP/1.1\nX-Injected:1\r\n\r\n", textReply(400, "Bad Request")},
        {"bare LF in a header line", endpointFor(gateway.port()),
         "GET http://" + target + "/a HTTP/1.1\r\nX-A: 1\nX-Injected: 1\r\n\r\n", textReply(400, "Bad Request")},
        {"bare CR in a header line, direct", std::nullopt,
         "GET http://" + target + "/a HTTP/1.1\r\nX-A: 1\rX-Injected: 1\r\n\r\n", textReply(400, "Bad Request")},
        {"NUL in a header line", endpointFor(gateway.port()),
         std::string("GET http://") + target + "/a HTTP/1.1\r\nX-A: 1" + '\0' + "X-Injected: 1\r\n\r\n",
         textReply(400, "Bad Request")},
    };
    for (const auto& c : cases) {
        loop.setEndpoint(c.endpoint);
        int before = loop.rejections;
        EXPECT_EQ(roundTrip(loop.port, c.request), c.expected) << c.name;
        EXPECT_EQ(loop.rejections - before, c.rejections) << c.name;
    }
    // A worked check of textReply: the 32-character reason plus its newline gives 33.
    EXPECT_EQ(textReply(502, "Vantrel rejected the proxy login").find("Content-Length: 33\r\n") != std::string::npos,
              true);
    // No case may have carried an X-Injected line to either server, whatever reply the client got.
    for (const auto& head : gateway.heads()) EXPECT_EQ(head.find("Injected"), std::string::npos) << head;
    for (const auto& head : origin.heads()) EXPECT_EQ(head.find("Injected"), std::string::npos) << head;
}

// Gateway answers other than a login refusal reach the client: rewritten for a tunnel, byte for
// byte for an absolute request.
TEST(LocalProxy, PassesOtherGatewayAnswers) {
    TestGateway gateway("u1-country-de", "p1");
    gateway.answer =
        "HTTP/1.1 403 Forbidden\r\nProxy-Connection: keep-alive\r\nKEEP-ALIVE: 5\r\nX-Reason: quota\r\n"
        "Content-Length: 4\r\n\r\nnope";
    ProxyLoop loop;
    loop.setEndpoint(endpointFor(gateway.port()));

    // A tunnel gets the head without hop-by-hop lines and with "Connection: close".
    auto tunnel = roundTrip(loop.port, "CONNECT 127.0.0.2:443 HTTP/1.1\r\n\r\n");
    // Proxy-Connection and KEEP-ALIVE are gone despite their case, X-Reason and Content-Length
    // stay in order, and Connection: close comes last.
    const std::string head =
        "HTTP/1.1 403 Forbidden\r\nX-Reason: quota\r\nContent-Length: 4\r\nConnection: close\r\n\r\n";
    ASSERT_TRUE(tunnel.starts_with(head)) << tunnel;
    // Any prefix of the body, the empty one included, is accepted after the rewritten head.
    EXPECT_TRUE(std::string("nope").starts_with(tunnel.substr(head.size())));

    // An absolute-URI request gets the gateway's answer unchanged.
    EXPECT_EQ(roundTrip(loop.port, "GET http://127.0.0.2/x HTTP/1.1\r\n\r\n"), *gateway.answer);
    // A 403 from the gateway does not count as a login rejection, so the callback stays at zero.
    EXPECT_EQ(loop.rejections, 0);
}

// Bytes sent right behind the CONNECT head reach the target after the 200 reply, a lower-case
// method is accepted, and a tunnel through the gateway is opened with CONNECT upstream.
TEST(LocalProxy, ForwardsEarlyBytesFirstAndSpeaksConnectUpstream) {
    Echo echo;
    std::unique_ptr<Echo> echo6;
    try {
        echo6 = std::make_unique<Echo>("::1");
    } catch (const std::exception&) {
        // A host without IPv6 loopback: the bracketed cases cannot run there.
    }
    TestGateway gateway("u1-country-de", "p1");
    ProxyLoop loop;
    struct Case {
        std::string name;
        std::optional<GatewayEndpoint> endpoint;
        std::string target;
    };
    std::vector<Case> cases = {
        {"lower-case, gateway", endpointFor(gateway.port()), "127.0.0.2:" + std::to_string(echo.port())},
        {"lower-case, direct", std::nullopt, "127.0.0.2:" + std::to_string(echo.port())},
    };
    if (echo6) {
        cases.push_back({"ipv6 literal, direct", std::nullopt, "[::1]:" + std::to_string(echo6->port())});
        cases.push_back(
            {"ipv6 literal, bypassed", endpointFor(gateway.port()), "[::1]:" + std::to_string(echo6->port())});
    }
    for (const auto& c : cases) {
        loop.setEndpoint(c.endpoint);
        auto before = gateway.heads().size();
        asio::io_context io;
        auto s = connectTo(io, loop.port);
        // The head and EARLY go out in one write, so the proxy receives EARLY together with the
        // head and must forward it once the tunnel is up.
        writeAll(s, "connect " + c.target + " HTTP/1.1\r\nHost: " + c.target + "\r\n\r\nEARLY");
        // Reads exactly the reply plus the five echoed bytes.
        EXPECT_EQ(readAll(s, kEstablished.size() + 5), std::string(kEstablished) + "EARLY") << c.name;
        writeAll(s, "LATE");
        EXPECT_EQ(readAll(s, 4), "LATE") << c.name;
        ::shutdown(s.native_handle(), SHUT_WR);
        EXPECT_EQ(readAll(s), "") << c.name;  // the echo's end arrives once ours went through
        auto heads = gateway.heads();
        // Only the gateway case may add a head; the direct case and the IPv6 case with a gateway
        // set must both leave the gateway untouched.
        if (c.name == "lower-case, gateway") {
            ASSERT_EQ(heads.size(), before + 1);
            EXPECT_TRUE(heads.back().starts_with("CONNECT " + c.target + " HTTP/1.1\r\n"));
        } else {
            EXPECT_EQ(heads.size(), before) << c.name;
        }
    }
    EXPECT_TRUE(loop.waitForTunnels(0));
}

// Checks target splitting and status parsing directly: a missing port defaults to 443, and every
// refused target reports no host with port 443.
TEST(LocalProxy, SplitsTargetsAndReadsStatus) {
    struct Case {
        std::string target;
        std::optional<std::string> host;
        long long port;
    };
    // No host: the target is refused.
    const std::vector<Case> cases = {
        {"[::1]:8443", "::1", 8443},
        {"[::1]", "::1", 443},
        {"example.com", "example.com", 443},
        {"example.com:80", "example.com", 80},
        {"example.com:65535", "example.com", 65535},
        {"", std::nullopt, 443},
        {":81", std::nullopt, 443},
        {"example.com:x", std::nullopt, 443},
        {"example.com:", std::nullopt, 443},
        {"example.com:+80", std::nullopt, 443},
        {"example.com:0", std::nullopt, 443},
        {"example.com:65536", std::nullopt, 443},
        {"example.com:99999999999999999999", std::nullopt, 443},
        {"[::1]:99999999999999999999", std::nullopt, 443},
        {"[::1]:x", std::nullopt, 443},
    };
    // Refused targets include an empty host and ports that are non-digit, signed, 0, 65536 or too
    // long for any integer, with or without brackets.
    for (const auto& c : cases) {
        auto hp = _splitHostPort(c.target);
        EXPECT_EQ(hp.host, c.host) << c.target;
        EXPECT_EQ(hp.port, c.port) << c.target;
    }
    // A status line with a reason gives its code; one without a reason is expected to give
    // nothing, the same as garbage.
    EXPECT_EQ(_status("HTTP/1.1 407 Proxy Authentication Required\r\nA: b"), 407);
    EXPECT_EQ(_status("HTTP/1.1 200\r\nA: b"), std::nullopt);
    EXPECT_EQ(_status("garbage"), std::nullopt);
}

// Hop-by-hop headers from the client, in any letter case, never go upstream; only the proxy's own
// Proxy-Authorization may, and only when a gateway is used.
TEST(LocalProxy, NeverForwardsHopByHopHeaders) {
    Origin origin;
    TestGateway gateway("u1-country-de", "p1");
    ProxyLoop loop;
    const std::string url = "http://127.0.0.2:" + std::to_string(origin.port()) + "/echo?x=1#frag";
    // Mixed-case names and a Keep-Alive line with blanks around the name test matching that
    // ignores case and surrounding spaces; X-Kept must pass through unchanged.
    const std::string request = "GET " + url +
                                " HTTP/1.1\r\nHost: 127.0.0.2\r\nproxy-connection: keep-alive\r\n"
                                "PROXY-AUTHORIZATION: Basic c3B5OnNweQ==\r\nProxy-Authenticate: x\r\n"
                                "CoNNection: keep-alive\r\n Keep-Alive : 5\r\nX-Kept: yes\r\n\r\n";
    // Lower-cases the head once so each check ignores letter case; expectOurAuth says whether a
    // Proxy-Authorization line is required or forbidden.
    auto hopFree = [](const std::string& head, bool expectOurAuth) {
        std::string lower = head;
        for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        EXPECT_EQ(lower.find("proxy-connection"), std::string::npos) << head;
        EXPECT_EQ(lower.find("proxy-authenticate"), std::string::npos) << head;
        EXPECT_EQ(lower.find("keep-alive"), std::string::npos) << head;
        EXPECT_EQ(lower.find("c3b5onnwes"), std::string::npos) << head;
        EXPECT_EQ(lower.find("proxy-authorization") != std::string::npos, expectOurAuth) << head;
        EXPECT_NE(head.find("\r\nX-Kept: yes\r\n"), std::string::npos) << head;
        EXPECT_TRUE(head.ends_with("\r\nConnection: close")) << head;
    };

    loop.setEndpoint(endpointFor(gateway.port()));
    auto viaGateway = roundTrip(loop.port, request);
    EXPECT_TRUE(viaGateway.starts_with("HTTP/1.1 200 OK\r\n")) << viaGateway;
    ASSERT_EQ(gateway.heads().size(), 1u);
    hopFree(gateway.heads()[0], true);
    hopFree(origin.heads().back(), true);  // the test gateway forwards heads as they come

    loop.setEndpoint(std::nullopt);
    auto direct = roundTrip(loop.port, request);
    EXPECT_TRUE(direct.starts_with("HTTP/1.1 200 OK\r\n")) << direct;
    const std::string head = origin.heads().back();
    // Going direct, the request line is rewritten to origin form, which drops the scheme, the
    // authority and the #frag fragment.
    EXPECT_TRUE(head.starts_with("GET /echo?x=1 HTTP/1.1\r\nHost: 127.0.0.2\r\n")) << head;
    hopFree(head, false);
}

// Even when the client half-closes right after its request, the proxy must deliver a
// 3,000,000-byte body in all four combinations of gateway and tunnel.
TEST(LocalProxy, HalfClosedClientStillGetsTheWholeResponse) {
    Origin origin;
    TestGateway gateway("u1-country-de", "p1");
    ProxyLoop loop;
    constexpr std::size_t size = 3'000'000;
    const std::string authority = "127.0.0.2:" + std::to_string(origin.port());
    const std::string get = "GET /stream?n=" + std::to_string(size) + " HTTP/1.1\r\nHost: " + authority + "\r\n\r\n";
    const std::string absolute = "GET http://" + authority + "/stream?n=" + std::to_string(size) +
                                 " HTTP/1.1\r\nHost: " + authority + "\r\n\r\n";
    for (bool viaGateway : {false, true}) {
        loop.setEndpoint(viaGateway ? std::optional(endpointFor(gateway.port())) : std::nullopt);
        for (bool tunnel : {false, true}) {
            asio::io_context io;
            auto s = connectTo(io, loop.port);
            if (tunnel) {
                writeAll(s, "CONNECT " + authority + " HTTP/1.1\r\n\r\n");
                ASSERT_EQ(readAll(s, kEstablished.size()), kEstablished);
                writeAll(s, get);
            } else {
                writeAll(s, absolute);
            }
            ::shutdown(s.native_handle(), SHUT_WR);
            // readAll returns at end of stream, so the body size below shows whether the whole
            // stream arrived before the close.
            auto response = readAll(s);
            auto bodyAt = response.find("\r\n\r\n");
            ASSERT_NE(bodyAt, std::string::npos);
            std::string body = response.substr(bodyAt + 4);
            ASSERT_EQ(body.size(), size) << viaGateway << tunnel;
            bool intact = true;
            // Samples every 4099th byte, 732 checks in all, instead of comparing all three
            // million.
            for (std::size_t i = 0; i < size && intact; i += 4099) intact = body[i] == patternByte(i);
            EXPECT_TRUE(intact);
        }
    }
    EXPECT_TRUE(loop.waitForTunnels(0));
}

// A tunnel whose client stops reading must not buffer the stream: bytes held by the proxy stay at
// or below 64 KiB, and resident memory grows by less than 16 MiB.
TEST(LocalProxy, SlowReaderKeepsMemoryFlat) {
    Origin origin("127.0.0.1");
    ProxyLoop loop;
    asio::io_context io;
    auto s = connectTo(io, loop.port);
    const std::string authority = "127.0.0.1:" + std::to_string(origin.port());
    // No endpoint is set, so the tunnel goes straight to the origin, and the GET inside it asks
    // for 1 GiB.
    writeAll(s, "CONNECT " + authority + " HTTP/1.1\r\n\r\nGET /stream?n=1073741824 HTTP/1.1\r\nHost: " + authority +
                    "\r\n\r\n");
    ASSERT_EQ(readAll(s, kEstablished.size()), kEstablished);
    // Taken once the tunnel is up, so the limits below measure only the growth while streaming.
    const auto baseline = residentKiB();

    // The origin pushes a gigabyte at a client that does not read: only socket buffers fill.
    std::size_t peak = 0;
    for (int i = 0; i < 50; ++i) {
        std::this_thread::sleep_for(10ms);
        peak = std::max(peak, loop.run([&] { return loop.proxy->bufferedBytes(); }));
    }
    EXPECT_LE(peak, 65536u);
    // 16 * 1024 KiB is 16 MiB.
    EXPECT_LT(residentKiB(), baseline + 16 * 1024);

    // Then it reads slowly for a while: the stream moves, memory stays put.
    char buf[65536];
    std::size_t got = 0;
    for (int i = 0; i < 200; ++i) {
        ssize_t n = ::recv(s.native_handle(), buf, sizeof buf, 0);
        // Each recv blocks until data arrives; zero or an error fails the test, because the stream
        // must keep moving.
        ASSERT_GT(n, 0);
        got += static_cast<std::size_t>(n);
        if (i % 20 == 0) {
            peak = std::max(peak, loop.run([&] { return loop.proxy->bufferedBytes(); }));
            std::this_thread::sleep_for(5ms);
        }
    }
    EXPECT_GT(got, 0u);
    EXPECT_LE(peak, 65536u);
    EXPECT_LT(residentKiB(), baseline + 16 * 1024);
    // Closing the client must take down the tunnel even while the origin still has data to send.
    s.close();
    EXPECT_TRUE(loop.waitForTunnels(0));
}

// Setting an endpoint closes the tunnels through the gateway and keeps the direct ones, even when
// the new endpoint equals the old one.
TEST(LocalProxy, NewEndpointCutsOnlyGatewayTunnels) {
    Echo remote;              // reached through the gateway
    Echo local("127.0.0.1");  // bypassed by the built-in rules
    TestGateway gateway("u1-country-de", "p1");
    ProxyLoop loop;
    loop.setEndpoint(endpointFor(gateway.port()));
    asio::io_context io;
    // Each tunnel is shown to be open by a ping echoed through it.
    auto open = [&](const std::string& target) {
        auto s = connectTo(io, loop.port);
        writeAll(s, "CONNECT " + target + " HTTP/1.1\r\n\r\nping");
        EXPECT_EQ(readAll(s, kEstablished.size() + 4), std::string(kEstablished) + "ping");
        return s;
    };
    auto viaGateway = open("127.0.0.2:" + std::to_string(remote.port()));
    auto direct = open("127.0.0.1:" + std::to_string(local.port()));
    EXPECT_EQ(gateway.heads().size(), 1u);
    // Of the two tunnels, only the first goes through the gateway.
    EXPECT_EQ(loop.run([&] { return loop.proxy->gatewayTunnelCount(); }), 1u);

    loop.setEndpoint(endpointFor(gateway.port()));  // equal, and still a new endpoint

    // The gateway tunnel has been closed, so nothing more is read from it.
    EXPECT_EQ(readAll(viaGateway, 1, 5), "");
    writeAll(direct, "pong");
    EXPECT_EQ(readAll(direct, 4), "pong");
    // Only the direct tunnel is left.
    EXPECT_EQ(loop.run([&] { return loop.proxy->tunnelCount(); }), 1u);
}

// A head must end within the head timeout and within 64 KiB; otherwise the connection closes with
// no reply.
TEST(LocalProxy, BoundsTheRequestHead) {
    Origin origin;
    ProxyLoop loop(LocalProxyOptions{.headTimeout = 300ms});
    const std::string start = "GET http://127.0.0.2:" + std::to_string(origin.port()) + "/echo HTTP/1.1\r\n";

    // Too slow: closed without a reply once the head time is up.
    {
        asio::io_context io;
        auto s = connectTo(io, loop.port);
        writeAll(s, start + "X-Slow: 1\r\n");
        auto began = std::chrono::steady_clock::now();
        // Nothing arrives, and the close comes well within four seconds under a 300 ms head
        // timeout.
        EXPECT_EQ(readAll(s, 1, 5), "");
        EXPECT_LT(std::chrono::steady_clock::now() - began, 4s);
    }
    // A head whose blank line ends within 64 KiB is read; one byte more closes without a reply,
    // however the bytes arrive.
    auto headOf = [&](std::size_t total) {
        // Pads X-Big so that the head is exactly total bytes, blank line included; total 65536
        // gives a 65536-byte head that must be read, and 65537 one that must be closed.
        const std::string fixed = start + "X-Big: " + "\r\n\r\n";
        return start + "X-Big: " + std::string(total - fixed.size(), 'a') + "\r\n\r\n";
    };
    for (std::size_t size : {std::size_t{65536}, std::size_t{65537}, std::size_t{70000}, std::size_t{81000}}) {
        const std::string head = headOf(size);
        ASSERT_EQ(head.size(), size);
        auto answer = roundTrip(loop.port, head);
        if (size <= 65536)
            EXPECT_TRUE(answer.starts_with("HTTP/1.1 200 OK\r\n")) << size << ": " << answer.substr(0, 100);
        else EXPECT_TRUE(answer.empty()) << size << ": " << answer.substr(0, 100);
    }
    // More than 64 KiB without a blank line, sent in pieces, closes as well.
    {
        asio::io_context io;
        auto s = connectTo(io, loop.port);
        // Five lines of about 16 KiB each go past 64 KiB with no blank line; only the first write
        // carries the request line.
        for (int i = 0; i < 5; ++i) writeAll(s, (i == 0 ? start : "") + "X-Big: " + std::string(16000, 'a') + "\r\n");
        EXPECT_EQ(readAll(s, 1, 5), "");
    }
    EXPECT_TRUE(loop.waitForTunnels(0));
}

// A 300 ms connect timeout must fire on time even when an idle client's 20 s head deadline was
// scheduled first.
TEST(LocalProxy, ShortConnectDeadlineIsNotHeldUpByALongerHeadDeadline) {
    // A listener whose accept queue is full drops further connection attempts, so a connect
    // to it hangs until the proxy gives up.
    asio::io_context io;
    tcp::acceptor full(io);
    full.open(tcp::v4());
    full.bind(tcp::endpoint(asio::ip::address_v4::loopback(), 0));
    full.listen(0);
    // The filler is never accepted, so it keeps the accept queue full for the rest of the test.
    auto filler = connectTo(io, full.local_endpoint().port());

    ProxyLoop loop(LocalProxyOptions{.headTimeout = 20s, .connectTimeout = 300ms});
    loop.setEndpoint(endpointFor(full.local_endpoint().port()));
    // This client sends nothing, so the proxy holds it as one open tunnel waiting for its head.
    auto idle = connectTo(io, loop.port);  // its head deadline is the first one pending
    ASSERT_TRUE(loop.waitForTunnels(1));

    auto began = std::chrono::steady_clock::now();
    // The connect to the gateway gives up after 300 ms and the client gets the unreachable reply,
    // well within five seconds.
    EXPECT_EQ(roundTrip(loop.port, "CONNECT 127.0.0.2:443 HTTP/1.1\r\n\r\n"),
              textReply(502, "Vantrel gateway unreachable"));
    EXPECT_LT(std::chrono::steady_clock::now() - began, 5s);
    EXPECT_TRUE(loop.waitForTunnels(1));  // the idle client is still waiting for its head
}

// A client running as another local user is refused with 403 and logged, with or without a
// gateway, while the test's own user is served.
TEST(LocalProxy, ServesOnlyItsOwnUser) {
    if (::geteuid() != 0) GTEST_SKIP() << "running a client as another user needs root";
    // The uid curl runs as for the requests that must be refused.
    constexpr unsigned nobody = 65534;
    Origin origin;
    TestGateway gateway("u1-country-de", "p1");
    std::mutex mutex;
    std::vector<std::string> logged;
    LocalProxyOptions options;
    options.log = [&](const std::string& line) {
        std::lock_guard lock(mutex);
        logged.push_back(line);
    };
    ProxyLoop loop(options);
    const std::string proxy = "http://127.0.0.1:" + std::to_string(loop.port);
    const std::string url = "http://127.0.0.2:" + std::to_string(origin.port()) + "/hello";
    // First with no endpoint, then through the gateway.
    for (const auto& endpoint : {std::optional<GatewayEndpoint>(), std::optional(endpointFor(gateway.port()))}) {
        loop.setEndpoint(endpoint);
        EXPECT_EQ(curl({"-x", proxy, url}).output, "hello");
        // Another local user gets 403, through the gateway or direct, tunnel or not.
        for (bool tunnel : {false, true}) {
            std::vector<std::string> args = {"-o", "/dev/null", "-w", "%{http_code} %{http_connect}", "-x", proxy, url};
            if (tunnel) args.insert(args.begin(), "-p");
            // curl prints the origin status and then the CONNECT status, with 000 for the one that
            // never happened, so a refused tunnel shows "000 403" and a refused absolute request
            // "403 000".
            EXPECT_EQ(curl(args, nobody).output, tunnel ? "000 403" : "403 000") << tunnel;
        }
    }
    // Of all requests, only the own user's request made with the gateway set reached the gateway.
    EXPECT_TRUE(gateway.heads().size() == 1u) << "only this user's request went to the gateway";
    std::lock_guard lock(mutex);
    // One log line per refusal, two endpoints times two modes, each naming the refused uid.
    ASSERT_EQ(logged.size(), 4u);
    for (const auto& line : logged) EXPECT_NE(line.find("uid 65534"), std::string::npos) << line;
}

// stop() closes open tunnels and the listener; a later start() binds a new socket, and a second
// start() while running returns the same port.
TEST(LocalProxy, StopClosesEverythingAndStartTakesANewSocket) {
    Echo local("127.0.0.1");
    ProxyLoop loop;
    asio::io_context io;
    auto s = connectTo(io, loop.port);
    writeAll(s, "CONNECT 127.0.0.1:" + std::to_string(local.port()) + " HTTP/1.1\r\n\r\n");
    ASSERT_EQ(readAll(s, kEstablished.size()), kEstablished);
    const int oldPort = loop.port;
    loop.run([&] { loop.proxy->stop(); });
    // The open tunnel was closed by stop().
    EXPECT_EQ(readAll(s, 1, 5), "");
    asio::error_code ec;
    tcp::socket probe(io);
    probe.connect(tcp::endpoint(asio::ip::address_v4::loopback(), static_cast<unsigned short>(oldPort)), ec);
    // Nothing listens on the old port any more.
    EXPECT_TRUE(ec);
    int newPort = loop.run([&] { return loop.proxy->start(); });
    EXPECT_GT(newPort, 0);
    // start() on a running proxy keeps its socket.
    EXPECT_EQ(loop.run([&] { return loop.proxy->start(); }), newPort);
}

TEST(LocalProxy, RequestHeadFuzzSeedsKeepEveryRule) {
    // Replays the stored request-head corpus and requires at least one seed.
    EXPECT_GT(replayFuzzSeeds("app/proxy/fuzz/corpus/request_head_fuzz"), 0u);
}
