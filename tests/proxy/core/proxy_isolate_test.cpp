/*
 * Exercises ProxyIsolate against real loopback peers. Each test builds an Inbox whose post() hands
 * the worker's callbacks back to the test thread, so nothing the isolate reports is seen until
 * runUntil drains that queue. Worker threads are counted by name through /proc, which ties the
 * tests to Linux, and each count is compared with one taken before starting. The tests cover start
 * and its cached port, a failed listen, gateway rejections, endpoint changes and stop cutting
 * tunnels on every loop, malformed commands, and stop or destruction while requests are pending.
 */
#include "proxy/proxy_isolate.h"

#include "servers.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <dirent.h>

#include <chrono>
#include <fstream>
#include <thread>

using namespace vantrel;
using namespace vantrel::test;
using namespace std::chrono_literals;

namespace {

// The owner's side: callbacks from the worker queue up here and run on the test's thread.
class Inbox {
public:
    // The returned function may be called from any thread. It queues under the mutex and notifies
    // after releasing it, so a woken runUntil can take the lock at once.
    ProxyIsolate::Post post() {
        return [this](std::function<void()> f) {
            {
                std::lock_guard lock(_mutex);
                _queue.push_back(std::move(f));
            }
            _changed.notify_all();
        };
    }
    // Runs queued callbacks until `done` holds; false after `limit`.
    bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
        auto deadline = std::chrono::steady_clock::now() + limit;
        while (!done()) {
            std::unique_lock lock(_mutex);
            // On time-out, done() is checked once more so the result reflects the state reached,
            // not only the timer. The predicate form also absorbs spurious wake-ups.
            if (!_changed.wait_until(lock, deadline, [this] { return !_queue.empty(); })) return done();
            auto f = std::move(_queue.front());
            _queue.pop_front();
            // The lock is released before running the callback, so a callback that posts again
            // does not deadlock on the mutex.
            lock.unlock();
            f();
        }
        return true;
    }

private:
    std::mutex _mutex;
    std::condition_variable _changed;
    std::deque<std::function<void()>> _queue;
};

// Each entry of /proc/self/task is one thread of this process, and its comm file holds the name
// the thread gave itself.
std::vector<std::string> threadNames() {
    std::vector<std::string> names;
    if (DIR* dir = opendir("/proc/self/task")) {
        while (auto* e = readdir(dir)) {
            // Skips the . and .. entries.
            if (e->d_name[0] == '.') continue;
            std::ifstream comm(std::string("/proc/self/task/") + e->d_name + "/comm");
            std::string name;
            std::getline(comm, name);
            names.push_back(name);
        }
        closedir(dir);
    }
    return names;
}

int countNamed(const std::string& name) {
    auto names = threadNames();
    return static_cast<int>(std::count(names.begin(), names.end(), name));
}

/// The number of threads with that name once it reaches `expected` (or after 10 s): worker
/// threads name themselves and end on their own schedule, so counting at once is a race.
int settledCount(const std::string& name, int expected) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    int n = countNamed(name);
    while (n != expected && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        n = countNamed(name);
    }
    return n;
}

// What start reported; done tells a real report apart from the default values.
struct Started {
    bool done = false;
    std::optional<int> port;
    std::string error;
};

Started startAndWait(Inbox& inbox, ProxyIsolate& isolate) {
    Started s;
    // The callback writes s by reference. It only runs inside runUntil on this thread, so no lock
    // is needed.
    isolate.start([&](std::optional<int> port, const std::string& error) { s = {true, port, error}; });
    EXPECT_TRUE(inbox.runUntil([&] { return s.done; }));
    return s;
}

}  // namespace

TEST(ProxyIsolate, RunsTheProxyOnANamedWorker) {
    Origin origin("127.0.0.1");
    Inbox inbox;
    ProxyIsolate isolate(inbox.post());
    // Threads with this name left by earlier tests in the process are counted first, so the checks
    // compare against that base.
    const int before = countNamed("vantrel-proxy");

    auto first = startAndWait(inbox, isolate);
    ASSERT_TRUE(first.port) << first.error;
    EXPECT_EQ(settledCount("vantrel-proxy", before + ProxyIsolate::loopCount()), before + ProxyIsolate::loopCount());
    // A second start while running reports the same port without a new worker.
    EXPECT_EQ(startAndWait(inbox, isolate).port, first.port);  // cached
    EXPECT_EQ(isolate.port(), first.port);

    auto result = curl({"-x", "http://127.0.0.1:" + std::to_string(*first.port),
                        "http://127.0.0.1:" + std::to_string(origin.port()) + "/hello"});
    EXPECT_EQ(result.output, "hello");

    bool stopped = false;
    isolate.stop([&] { stopped = true; });
    // stop clears port() at once, before the stop callback has been delivered.
    EXPECT_FALSE(isolate.port());
    ASSERT_TRUE(inbox.runUntil([&] { return stopped; }));
    EXPECT_FALSE(isolate.running());
    EXPECT_EQ(settledCount("vantrel-proxy", before), before);

    // A stopped worker is never reused: the next start spawns a new one.
    auto second = startAndWait(inbox, isolate);
    ASSERT_TRUE(second.port) << second.error;
    EXPECT_EQ(settledCount("vantrel-proxy", before + ProxyIsolate::loopCount()), before + ProxyIsolate::loopCount());
}

TEST(ProxyIsolate, ReportsAWorkerThatCannotListen) {
    asio::io_context io;
    // Binding port 0 lets the kernel pick a free loopback port; holding it open makes the
    // isolate's listen on that port fail.
    tcp::acceptor taken(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
    Inbox inbox;
    ProxyIsolate isolate(inbox.post(), LocalProxyOptions{.port = taken.local_endpoint().port()});
    auto s = startAndWait(inbox, isolate);
    EXPECT_TRUE(s.done);
    EXPECT_FALSE(s.port);
    EXPECT_NE(s.error.find("could not listen"), std::string::npos) << s.error;
    EXPECT_FALSE(isolate.port());
}

TEST(ProxyIsolate, EveryGatewayRejectionBecomesAnEvent) {
    TestGateway gateway("u1", "p1");
    Inbox inbox;
    ProxyIsolate isolate(inbox.post());
    int rejected = 0;
    // Each rejection reaches this counter through the Inbox, so it only grows while runUntil runs.
    isolate.onRejected = [&] { ++rejected; };
    auto s = startAndWait(inbox, isolate);
    ASSERT_TRUE(s.port);

    bool applied = false;
    // With the wrong password, the test gateway answers 407 to every request made through it.
    isolate.setEndpoint(GatewayEndpoint{"127.0.0.1", gateway.port(), "u1", "wrong", {}, std::nullopt},
                        [&] { applied = true; });
    ASSERT_TRUE(inbox.runUntil([&] { return applied; }));

    // Two requests at once, both refused by the gateway: two events.
    asio::io_context io;
    auto a = connectTo(io, *s.port);
    auto b = connectTo(io, *s.port);
    writeAll(a, "CONNECT 127.0.0.2:443 HTTP/1.1\r\n\r\n");
    writeAll(b, "GET http://127.0.0.2/ HTTP/1.1\r\n\r\n");
    // The proxy turns the gateway's refusal into its own 502 for both the CONNECT and the plain
    // GET.
    EXPECT_TRUE(readAll(a).starts_with("HTTP/1.1 502 Vantrel rejected the proxy login\r\n"));
    EXPECT_TRUE(readAll(b).starts_with("HTTP/1.1 502 Vantrel rejected the proxy login\r\n"));
    EXPECT_TRUE(inbox.runUntil([&] { return rejected == 2; }));
    EXPECT_EQ(rejected, 2);
}

TEST(ProxyIsolate, EndpointAndStopReachTunnelsOnEveryLoop) {
    Echo remote;              // through the gateway
    Echo local("127.0.0.1");  // bypassed: stays open across a new endpoint
    TestGateway gateway("u1", "p1");
    Inbox inbox;
    ProxyIsolate isolate(inbox.post());
    auto s = startAndWait(inbox, isolate);
    ASSERT_TRUE(s.port);
    bool applied = false;
    isolate.setEndpoint(GatewayEndpoint{"127.0.0.1", gateway.port(), "u1", "p1", {}, std::nullopt},
                        [&] { applied = true; });
    ASSERT_TRUE(inbox.runUntil([&] { return applied; }));

    // Held tunnels spread over the loops, so enough of them land on every loop.
    asio::io_context io;
    const std::string established = "HTTP/1.1 200 Connection Established\r\n\r\n";
    auto open = [&](int port, const std::string& host) {
        auto c = connectTo(io, *s.port);
        // "ping" follows the blank line in the same write, so the proxy must pass bytes read past
        // the head on to the target.
        writeAll(c, "CONNECT " + host + ":" + std::to_string(port) + " HTTP/1.1\r\n\r\nping");
        // Reading exactly the status line plus four bytes stops at the echoed ping instead of
        // waiting for the tunnel to close.
        EXPECT_EQ(readAll(c, established.size() + 4), established + "ping");
        return c;
    };
    // With three tunnels per loop in each group (for example 12 per group with 4 loops), every
    // loop should hold some of each kind.
    const int n = 3 * ProxyIsolate::loopCount();
    std::vector<tcp::socket> viaGateway, direct;
    for (int i = 0; i < n; ++i) {
        viaGateway.push_back(open(remote.port(), "127.0.0.2"));
        direct.push_back(open(local.port(), "127.0.0.1"));
    }

    applied = false;
    // The same endpoint is set again: the test expects even an unchanged endpoint to cut the
    // tunnels that go through the gateway.
    isolate.setEndpoint(GatewayEndpoint{"127.0.0.1", gateway.port(), "u1", "p1", {}, std::nullopt},
                        [&] { applied = true; });
    ASSERT_TRUE(inbox.runUntil([&] { return applied; }));
    for (auto& c : viaGateway) {  // cut, wherever they ran: nothing comes back any more
        writeAll(c, "again");
        // With a limit of 5 bytes and a 5 s time-out, an empty string means the tunnel was closed
        // or stayed silent.
        EXPECT_EQ(readAll(c, 5, 5), "");
    }
    for (auto& c : direct) {
        writeAll(c, "pong");
        EXPECT_EQ(readAll(c, 4), "pong");
    }

    bool stopped = false;
    isolate.stop([&] { stopped = true; });
    ASSERT_TRUE(inbox.runUntil([&] { return stopped; }));
    for (auto& c : direct) {
        writeAll(c, "again");
        EXPECT_EQ(readAll(c, 5, 5), "");
    }
}

TEST(ProxyIsolate, IgnoresMalformedCommands) {
    Origin origin;  // 127.0.0.2: goes through a gateway when one is set
    TestGateway gateway("u1", "p1");
    Inbox inbox;
    ProxyIsolate isolate(inbox.post());
    auto s = startAndWait(inbox, isolate);
    ASSERT_TRUE(s.port);

    // Each command is malformed in one way: a missing sixth field, a port given as a string, a
    // number in the list field, no arguments, an unknown command name, and a bare string instead
    // of an array.
    const std::vector<Json> bad = {
        Json::array({"endpoint", Json::array({"127.0.0.1", gateway.port(), "u1", "p1", Json::array()})}),
        Json::array({"endpoint", Json::array({"127.0.0.1", "80", "u1", "p1", Json::array(), nullptr})}),
        Json::array({"endpoint", Json::array({"127.0.0.1", gateway.port(), "u1", "p1", Json::array({1}), nullptr})}),
        Json::array({"endpoint"}),
        Json::array({"bogus"}),
        Json("start"),
    };
    for (const auto& command : bad) {
        std::optional<Json> reply;
        // _call sends a raw command; a null reply is how the worker refuses one.
        isolate._call(command, [&](const Json& r) { reply = r; });
        ASSERT_TRUE(inbox.runUntil([&] { return reply.has_value(); }));
        EXPECT_TRUE(reply->is_null()) << command.dump();
    }
    // Nothing changed: still direct.
    auto result = curl({"-x", "http://127.0.0.1:" + std::to_string(*s.port),
                        "http://127.0.0.2:" + std::to_string(origin.port()) + "/hello"});
    EXPECT_EQ(result.output, "hello");
    // No request head reached the gateway, so the malformed endpoints left the proxy going direct.
    EXPECT_TRUE(gateway.heads().empty());

    // The well-formed one takes effect.
    bool applied = false;
    isolate.setEndpoint(GatewayEndpoint{"127.0.0.1", gateway.port(), "u1", "p1", {}, "sid"}, [&] { applied = true; });
    ASSERT_TRUE(inbox.runUntil([&] { return applied; }));
    result = curl({"-x", "http://127.0.0.1:" + std::to_string(*s.port),
                   "http://127.0.0.2:" + std::to_string(origin.port()) + "/hello"});
    EXPECT_EQ(result.output, "hello");
    // Exactly one head: the single request was forwarded through the gateway.
    EXPECT_EQ(gateway.heads().size(), 1u);
}

TEST(ProxyIsolate, StopCompletesPendingRequestsWithNothing) {
    Inbox inbox;
    ProxyIsolate isolate(inbox.post());
    Started started;
    bool endpointDone = false, stopped = false;
    isolate.start([&](std::optional<int> port, const std::string& error) { started = {true, port, error}; });
    isolate.setEndpoint(std::nullopt, [&] { endpointDone = true; });
    // start, setEndpoint and stop are issued back to back without running the Inbox, so the first
    // two are still pending when stop arrives.
    isolate.stop([&] { stopped = true; });
    ASSERT_TRUE(inbox.runUntil([&] { return stopped; }));
    EXPECT_TRUE(started.done);
    // The pending start is answered with no port and a non-empty error.
    EXPECT_FALSE(started.port);
    EXPECT_FALSE(started.error.empty());
    EXPECT_TRUE(endpointDone);

    // Without a worker, requests are answered with nothing at once.
    bool answered = false;
    isolate.setEndpoint(std::nullopt, [&] { answered = true; });
    // No runUntil here: with no worker, the callback ran inside setEndpoint itself.
    EXPECT_TRUE(answered);
}

TEST(ProxyIsolate, DestroyingARunningIsolateEndsTheWorker) {
    Inbox inbox;
    const int before = countNamed("vantrel-proxy");
    {
        ProxyIsolate isolate(inbox.post());
        ASSERT_TRUE(startAndWait(inbox, isolate).port);
        bool stopped = false;
        // stopped is not awaited; the isolate is destroyed with the stop still in flight.
        isolate.stop([&] { stopped = true; });  // still in progress when the isolate goes away
    }
    EXPECT_EQ(settledCount("vantrel-proxy", before), before);
    // done never holds, so this runs whatever callbacks arrive for 100 ms and must end by timing
    // out.
    EXPECT_TRUE(inbox.runUntil([] { return false; }, 100ms) == false);  // late callbacks are harmless
}
