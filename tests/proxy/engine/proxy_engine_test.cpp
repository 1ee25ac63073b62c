// The engine end to end: the real worker and local proxy, the simulated gateway and
// IP-information endpoint, the real `gsettings` on a private database, and curl as the client.
#include "curl.h"
#include "gateway.h"
#include "gsettings_fixture.h"

#include "await.h"
#include "data/store.h"
#include "platform/preferences.h"
#include "platform/secure_store.h"
#include "proxy/proxy_engine.h"
#include "proxy/system_proxy.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <asio.hpp>
#include <httplib.h>
#include <nlohmann/json.hpp>
#include <openssl/pem.h>

#include <thread>

using namespace vantrel;
using vantrel::test::await;
using vantrel::test::curl;

namespace {

// The service origin passed to every engine built in these tests.
const std::string serviceOrigin = "https://portal.vantrel.test";

// An HTTP(S) server on 127.0.0.1 serving on a thread of its own.
template <typename Server>
class Serving {
public:
    // Forwards any constructor arguments, such as the SSL context callback that SSLServer takes.
    template <typename... Args>
    explicit Serving(Args&&... args) : server(std::forward<Args>(args)...) {}
    // Binding first fixes the port before serving starts. The spin makes sure a request sent right
    // after start() finds a listening server.
    void start() {
        port = server.bind_to_any_port("127.0.0.1");
        thread = std::thread([this] { server.listen_after_bind(); });
        while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // stop() ends listen_after_bind so that join returns. Destroying a joinable std::thread would
    // terminate the process.
    ~Serving() {
        server.stop();
        if (thread.joinable()) thread.join();
    }
    Server server;
    int port = 0;
    std::thread thread;
};

class ProxyEngineTest : public vantrel::test::GsettingsFixture {
protected:
    void SetUp() override {
        GsettingsFixture::SetUp();
        // One CA signs the IP-information server's certificate and is also the only CA exitCheck
        // trusts.
        ca = sim::makeCertificateAuthority("engine test CA");
        sim::GatewayOptions options;
        // Only the password "pw" is admitted, with no fixed exit, so each exit follows from the
        // username.
        options.authorize = [](const sim::GatewayLogin&, const std::string& password) {
            return sim::Admission{password == "pw", std::nullopt};
        };
        gateway = std::make_unique<sim::Gateway>(options);
        sim::IpInfoOptions info;
        info.gateway = gateway.get();
        info.ca = ca;
        ipInfo = std::make_unique<sim::IpInfoServer>(info);

        // Answers with the exit the gateway used for the connection from this peer port, or
        // "direct" when the connection did not come through the gateway. This is how tests see
        // which exit a client got.
        origin.server.Get("/where", [this](const httplib::Request& req, httplib::Response& res) {
            auto exit = gateway->exitForPeerPort(static_cast<std::uint16_t>(req.remote_port));
            res.set_content(exit ? exit->ip : "direct", "text/plain");
        });
        origin.start();

        store = std::make_shared<PersistentStore>(memoryPreferences(), memorySecureStore());
        // The real Linux system proxy over the store. apply writes gsettings, and clear restores
        // from the store's backup.
        engine = std::make_unique<LocalProxyEngine>(std::make_unique<LinuxSystemProxy>(store), exitCheck(ipInfo->url()),
                                                    serviceOrigin);
        // Counts every rejections signal; EveryGateway407BecomesOneRejectionEvent checks the
        // total.
        QObject::connect(engine.get(), &ProxyEngine::rejections, [this] { ++rejections; });
    }

    void TearDown() override {
        // The engine is destroyed before the gsettings fixture is torn down.
        engine.reset();
        GsettingsFixture::TearDown();
    }

    // Fields in order: the check URL, the trusted CA list (the test CA only) and a 12 s step
    // timeout.
    ExitCheckOptions exitCheck(const std::string& url) const {
        return ExitCheckOptions{QUrl(QString::fromStdString(url)),
                                QSslCertificate::fromData(QByteArray::fromStdString(ca.cert)),
                                std::chrono::seconds(12)};
    }

    // By default the gateway admits the login and the bypass list is "*.corp".
    GatewayEndpoint endpoint(std::string username, std::vector<std::string> bypass = {"*.corp"},
                             std::string password = "pw") const {
        return GatewayEndpoint{"127.0.0.1",         gateway->port(),   std::move(username),
                               std::move(password), std::move(bypass), std::nullopt};
    }

    // Dereferences port(), so it is only valid while the engine is connected.
    std::string localProxy() const { return "http://127.0.0.1:" + std::to_string(*engine->port()); }
    std::string originUrl() const { return "http://origin.sim.test:" + std::to_string(origin.port) + "/where"; }

    /// Runs the event loop until `done` holds or a few seconds passed.
    static void spinUntil(const std::function<bool()>& done) {
        // Bounded at 5 s so that a missing signal fails the test instead of hanging it. The 20 ms
        // slices deliver queued signals such as rejections.
        QElapsedTimer timer;
        timer.start();
        while (!done() && timer.elapsed() < 5000) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }

    sim::PemPair ca;
    std::unique_ptr<sim::Gateway> gateway;
    std::unique_ptr<sim::IpInfoServer> ipInfo;
    Serving<httplib::Server> origin;
    std::shared_ptr<PersistentStore> store;
    std::unique_ptr<LocalProxyEngine> engine;
    int rejections = 0;
};

}  // namespace

TEST_F(ProxyEngineTest, ApplyRoutesThroughTheGatewayAndClearPutsTheDesktopBack) {
    // Saved to check that clear puts the user's list back unchanged.
    const QString before = get("org.gnome.system.proxy", "ignore-hosts");
    await(engine->apply(endpoint("u1-country-de-sid-abcdefabcdef")));
    ASSERT_TRUE(engine->port());
    const QString port = QString::number(*engine->port());
    EXPECT_EQ(get("org.gnome.system.proxy", "mode"), "'manual'");
    EXPECT_EQ(get("org.gnome.system.proxy.http", "port"), port);
    EXPECT_EQ(get("org.gnome.system.proxy.https", "port"), port);
    const QString ignored = get("org.gnome.system.proxy", "ignore-hosts");
    // The list starts with the engine's local entries and ends with the endpoint's "*.corp"
    // followed by a bare "corp".
    EXPECT_TRUE(ignored.startsWith("['localhost', '*.localhost', '127.0.0.1', '[::1]'")) << ignored.toStdString();
    EXPECT_TRUE(ignored.endsWith("'*.corp', 'corp']")) << ignored.toStdString();

    // A client of the desktop setting reaches the origin with the sticky exit of this login,
    // the one the exit check reports.
    auto viaProxy = curl({"-x", localProxy(), originUrl()});
    ASSERT_EQ(viaProxy.exitCode, 0);
    ExitInfo exit = await(engine->checkExit());
    // The same sid gives the same exit, so the exit check must report the address the origin saw.
    EXPECT_EQ(exit.ip, viaProxy.output);
    EXPECT_EQ(exit.country, "de");
    EXPECT_TRUE(exit.ip.starts_with("203.0.113.") || exit.ip.starts_with("198.51.100.")) << exit.ip;

    // clear stops the worker (port() becomes empty), restores mode and ignore-hosts, and deletes
    // the backup.
    await(engine->clear());
    EXPECT_FALSE(engine->port());
    EXPECT_EQ(get("org.gnome.system.proxy", "mode"), "'none'");
    EXPECT_EQ(get("org.gnome.system.proxy", "ignore-hosts"), before);
    EXPECT_FALSE(await(store->readProxyBackup()));
    try {
        await(engine->checkExit());
        FAIL() << "checkExit succeeded";
    } catch (const ProxyStateError& e) {
        EXPECT_STREQ(e.what(), "Not connected");
    }
}

TEST_F(ProxyEngineTest, ForwardingRunsOnceTheWorkerHasTheEndpointAndBeforeTheDesktopIsWritten) {
    // What the desktop shows, and an exit check started, at the moment `forwarding` runs.
    std::optional<QString> modeThen;
    // Holds the task started inside the callback, so it can be awaited after apply returns.
    std::optional<QCoro::Task<ExitInfo>> check;
    auto forwarding = [&] {
        modeThen = get("org.gnome.system.proxy", "mode");
        check.emplace(engine->checkExit());
    };
    await(engine->apply(endpoint("u1-country-de"), forwarding));
    // The mode was still "'none'" while forwarding ran, which shows the callback came before the
    // desktop was written.
    EXPECT_EQ(modeThen, "'none'");
    EXPECT_EQ(get("org.gnome.system.proxy", "mode"), "'manual'");
    ASSERT_TRUE(check);
    // The check started inside the callback already goes out with the new endpoint's country.
    EXPECT_EQ(await(std::move(*check)).country, "de");

    // Also when the desktop is not written again: the check goes out with the new endpoint.
    modeThen.reset();
    check.reset();
    // The bypass list is the same, so the desktop stays "'manual'" and is not written again. The
    // callback still runs.
    await(engine->apply(endpoint("u1-country-fr"), forwarding));
    EXPECT_EQ(modeThen, "'manual'");
    ASSERT_TRUE(check);
    EXPECT_EQ(await(std::move(*check)).country, "fr");
    await(engine->clear());
}

TEST_F(ProxyEngineTest, WritesTheDesktopAgainOnlyWhenTheBypassListChanges) {
    await(engine->apply(endpoint("u1-country-fr")));
    const int port = *engine->port();
    // Forgets the recorded gsettings calls, so only writes made from here on are counted.
    clearCalls();

    // A tunnel through the gateway, open while the location changes.
    asio::io_context io;
    asio::ip::tcp::socket tunnel(io);
    // A raw TCP connection to the local proxy's port, held open across the next apply.
    tunnel.connect({asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)});
    const std::string connect = "CONNECT origin.sim.test:" + std::to_string(origin.port) + " HTTP/1.1\r\n\r\n";
    asio::write(tunnel, asio::buffer(connect));
    asio::streambuf established;
    // Reads up to the end of the proxy's reply header. The status is not checked, only that a
    // reply arrived.
    asio::read_until(tunnel, established, "\r\n\r\n");

    // A new location with the same rules: same worker, desktop untouched, new exits, and the
    // old tunnel cut.
    await(engine->apply(endpoint("u1-country-jp", {"*.corp"})));
    EXPECT_EQ(engine->port(), port);
    // No gsettings "set" call at all for a change of location alone.
    EXPECT_TRUE(calls().filter(QRegularExpression("^set ")).isEmpty());
    EXPECT_EQ(await(engine->checkExit()).country, "jp");
    std::error_code ec;
    char byte;
    // SO_RCVTIMEO makes read_some return an error after 5 s instead of blocking forever.
    timeval bound{5, 0};  // fail rather than hang when the tunnel stays open
    setsockopt(tunnel.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
    tunnel.read_some(asio::buffer(&byte, 1), ec);
    // End of file or a reset shows that the worker closed the old tunnel when the endpoint
    // changed.
    EXPECT_TRUE(ec == asio::error::eof || ec == asio::error::connection_reset) << ec.message();

    // A new bypass entry changes ignore-hosts, so all six settings are written again.
    await(engine->apply(endpoint("u1-country-jp", {"*.corp", "10.0.0.0/8"})));
    EXPECT_EQ(engine->port(), port);
    EXPECT_EQ(calls().filter(QRegularExpression("^set ")).size(), 6);
    EXPECT_TRUE(get("org.gnome.system.proxy", "ignore-hosts").endsWith("'10.0.0.0/8']"));

    await(engine->clear());
    // The next connection gets a fresh worker.
    await(engine->apply(endpoint("u1")));
    EXPECT_TRUE(engine->port());
    await(engine->clear());
}

TEST_F(ProxyEngineTest, EveryGateway407BecomesOneRejectionEvent) {
    // The wrong password makes the gateway answer 407 to every request.
    await(engine->apply(endpoint("u1", {}, "wrong")));
    // Two clients run at the same time, and each must produce exactly one rejection.
    auto a = vantrel::test::startCurl({"-x", localProxy(), "-o", "/dev/null", originUrl()});
    auto b = vantrel::test::startCurl({"-x", localProxy(), "-o", "/dev/null", originUrl()});
    vantrel::test::finishCurl(a);
    vantrel::test::finishCurl(b);
    // Waits for both signals, then checks that no extra one arrived.
    spinUntil([this] { return rejections >= 2; });
    EXPECT_EQ(rejections, 2);
    // The exit check also goes through the gateway and gets a 407. It throws, and it counts as a
    // third rejection.
    EXPECT_THROW(await(engine->checkExit()), ExitCheckError);
    spinUntil([this] { return rejections >= 3; });
    EXPECT_EQ(rejections, 3);
    await(engine->clear());
}

TEST_F(ProxyEngineTest, AFailedDesktopStepLeavesTheEngineCleared) {
    set("org.gnome.system.proxy", "mode", "'auto'");
    // For "set", the fourth argument is the value. The write of ignore-hosts, which contains the
    // poison entry, fails with "refused" on stderr.
    useWrapper(R"(case "$4" in *poison*) echo "refused" >&2; exit 1;; esac)");
    try {
        await(engine->apply(endpoint("u1", {"poison.example"})));
        FAIL() << "apply succeeded";
    } catch (const SystemProxyException& e) {
        EXPECT_EQ(e.message(), "Could not change the system proxy (gsettings set: refused)");
    }
    // After the failure no worker runs, the mode is unchanged and no backup remains.
    EXPECT_FALSE(engine->port());
    EXPECT_EQ(get("org.gnome.system.proxy", "mode"), "'auto'");
    EXPECT_FALSE(await(store->readProxyBackup()));
}

TEST_F(ProxyEngineTest, RecoverRestoresWhatACrashedRunLeft) {
    {
        LocalProxyEngine crashed(std::make_unique<LinuxSystemProxy>(store), exitCheck(ipInfo->url()), serviceOrigin);
        await(crashed.apply(endpoint("u1")));
    }
    EXPECT_EQ(get("org.gnome.system.proxy", "mode"), "'manual'");
    // recover restores from the backup that the crashed engine left in the shared store.
    await(engine->recover());
    EXPECT_EQ(get("org.gnome.system.proxy", "mode"), "'none'");
    EXPECT_FALSE(await(store->readProxyBackup()));
    clearCalls();
    // A second recover has no backup, so it runs no gsettings call at all.
    await(engine->recover());
    EXPECT_TRUE(calls().isEmpty());
}

TEST_F(ProxyEngineTest, ExitCheckAnswers) {
    // An IP-information service with canned answers, reached through the gateway by name.
    const sim::PemPair cert = sim::issueServerCertificate(ca, {"canned.sim.test"});
    std::string body;
    int status = 200;
    // Atomic because the server thread reads it while the test thread writes it.
    std::atomic<bool> trickle{false};
    // Loads the certificate and key from PEM text and reports false if either is refused.
    // SSL_CTX_use_* keep their own references, so the local ones are freed.
    Serving<httplib::SSLServer> canned([&cert](SSL_CTX& ctx) {
        auto* bio = BIO_new_mem_buf(cert.cert.data(), static_cast<int>(cert.cert.size()));
        X509* x = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
        BIO_free(bio);
        bio = BIO_new_mem_buf(cert.key.data(), static_cast<int>(cert.key.size()));
        EVP_PKEY* k = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
        BIO_free(bio);
        bool ok = SSL_CTX_use_certificate(&ctx, x) == 1 && SSL_CTX_use_PrivateKey(&ctx, k) == 1;
        X509_free(x);
        EVP_PKEY_free(k);
        return ok;
    });
    // status and body are read by reference on each request, so each case only has to change them.
    canned.server.Get("/json", [&](const httplib::Request&, httplib::Response& res) {
        res.status = status;
        if (!trickle) return res.set_content(body, "application/json");
        // One byte every 100 ms: never idle for long, yet slow in all.
        res.set_content_provider(body.size(), "application/json",
                                 [&body](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                     // Sends one byte per call, 100 ms apart. The 33-byte body
                                     // takes about 3.3 s in all, well beyond the 500 ms step used
                                     // below.
                                     std::this_thread::sleep_for(std::chrono::milliseconds(100));
                                     return sink.write(body.data() + offset, 1);
                                 });
    });
    canned.start();
    await(engine->apply(endpoint("u1")));
    // The check URL names the canned host, which is reached through the gateway.
    const auto options = exitCheck("https://canned.sim.test:" + std::to_string(canned.port));

    struct Case {
        int status;
        std::string body;
        std::optional<ExitInfo> exit;  // none: fails with `error`
        std::string error;
    };
    // Country is lower-cased ("NL" becomes "nl") and a missing country gives none, but a null
    // country is an error. An empty ip counts as no address. The \xff byte is invalid UTF-8, which
    // makes the JSON invalid.
    const std::vector<Case> cases{
        {200, R"({"ip":"192.0.2.9","country":"NL"})", ExitInfo{"192.0.2.9", "nl"}, ""},
        {200, R"({"ip":"192.0.2.9"})", ExitInfo{"192.0.2.9", std::nullopt}, ""},
        {200, R"({"ip":"","country":"nl"})", std::nullopt, "IP check returned no address"},
        {200, R"({"country":"nl"})", std::nullopt, "IP check returned no address"},
        {503, R"({"ip":"192.0.2.9"})", std::nullopt, "IP check returned 503"},
        {200, R"({"ip":7})", std::nullopt, "IP check returned a non-text ip"},
        {200, R"({"ip":"192.0.2.9","country":null})", std::nullopt, "IP check returned a non-text country"},
        {200, R"(["192.0.2.9"])", std::nullopt, "IP check returned no JSON object"},
        {200, "{\"ip\":\"192.0.2.\xff\"}", std::nullopt, "IP check returned invalid JSON"},
    };
    for (const auto& c : cases) {
        status = c.status;
        body = c.body;
        try {
            // Sends the check through the local proxy's port with options given per call, not the
            // engine's own options.
            ExitInfo exit = await(checkExitThrough(*engine->port(), options));
            // An ASSERT inside the loop stops the whole test when a case that should fail
            // succeeds.
            ASSERT_TRUE(c.exit) << c.body;
            EXPECT_EQ(exit.ip, c.exit->ip) << c.body;
            EXPECT_EQ(exit.country, c.exit->country) << c.body;
        } catch (const ExitCheckError& e) {
            EXPECT_FALSE(c.exit) << c.body << ": " << e.what();
            EXPECT_EQ(e.what(), c.error) << c.body;
        }
    }

    // Without the simulated CA the certificate is not trusted.
    auto untrusted = options;
    // With no trusted CA, the canned server's certificate cannot be verified.
    untrusted.caCertificates.clear();
    EXPECT_THROW(await(checkExitThrough(*engine->port(), untrusted)), ExitCheckError);

    // A service that takes the connection and never answers.
    asio::io_context io;
    // Port 0 picks a free port. accept is never called, yet the kernel completes the handshake
    // into the backlog, so the connection is taken but no TLS answer ever comes.
    asio::ip::tcp::acceptor silent(io, {asio::ip::make_address("127.0.0.1"), 0});
    auto stalled = exitCheck("https://stall.sim.test:" + std::to_string(silent.local_endpoint().port()));
    stalled.stepTimeout = std::chrono::milliseconds(300);
    try {
        await(checkExitThrough(*engine->port(), stalled));
        FAIL() << "the check did not time out";
    } catch (const ExitCheckError& e) {
        EXPECT_STREQ(e.what(), "IP check timed out");
    }

    // A body that trickles in for longer than a step: the limit is a deadline, not idle time.
    auto impatient = options;
    // The deadline counts from the start of the step, so a body that keeps trickling still runs
    // out at 500 ms.
    impatient.stepTimeout = std::chrono::milliseconds(500);
    status = 200;
    body = R"({"ip":"192.0.2.9","country":"NL"})";
    trickle = true;
    try {
        await(checkExitThrough(*engine->port(), impatient));
        FAIL() << "the check waited for the whole trickle";
    } catch (const ExitCheckError& e) {
        EXPECT_STREQ(e.what(), "IP check timed out");
    }
    // Turned off before clear, so later requests to the canned server get the full body at once.
    trickle = false;
    await(engine->clear());
}
