// vantrel-localproxy [--port N] [--gateway HOST:PORT --user NAME] [--bypass RULE]... [--any-local-user]
// Runs the local proxy in the foreground. The gateway password comes from the environment
// (VANTREL_GATEWAY_PASSWORD), never from the command line, so it does not show in process lists.
// Prints "port=N" once listening; SIGINT or SIGTERM stop it cleanly.
#include "proxy/bypass.h"
#include "proxy/proxy_isolate.h"

#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <deque>
#include <iostream>
#include <mutex>
#include <thread>

using namespace vantrel;

namespace {

// Printed after every usage error, where fail gets exit code 2, and for --help, where it goes to
// stdout.
constexpr const char* kUsage =
    "usage: vantrel-localproxy [--port N] [--gateway HOST:PORT --user NAME] [--bypass RULE]...\n"
    "                          [--any-local-user]\n"
    "The gateway password is read from VANTREL_GATEWAY_PASSWORD. Connections of other local\n"
    "users are refused unless --any-local-user is given (for benchmark comparisons).\n";

// The main thread's queue: worker callbacks and the stop signal run here, one at a time.
class MainQueue {
public:
    // The lock is released before notifying, so the woken main thread does not block on the mutex
    // again.
    void push(std::function<void()> f) {
        {
            std::lock_guard lock(_mutex);
            _queue.push_back(std::move(f));
        }
        _changed.notify_one();
    }
    // done is only tested between tasks, so a task that sets it ends the loop once that task
    // returns. The wait blocks while the queue is empty, so the loop ends only when some queued
    // task sets done. Tasks run unlocked so they can push further tasks.
    void runUntil(const bool& done) {
        while (!done) {
            std::unique_lock lock(_mutex);
            _changed.wait(lock, [this] { return !_queue.empty(); });
            auto f = std::move(_queue.front());
            _queue.pop_front();
            lock.unlock();
            f();
        }
    }

private:
    std::mutex _mutex;
    std::condition_variable _changed;
    std::deque<std::function<void()>> _queue;
};

// Exits at once without unwinding the stack. Code 2 marks a usage error and adds the usage text.
[[noreturn]] void fail(const std::string& message, int code = 2) {
    std::cerr << "vantrel-localproxy: " << message << "\n";
    if (code == 2) std::cerr << kUsage;
    std::exit(code);
}

// At most five digits keeps stoi within int before the range check. "08080" gives 8080, "70000"
// fails the range. The gateway port uses min 1; --port allows 0.
std::optional<int> parsePort(const std::string& text, int min) {
    if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    int port = std::stoi(text);
    if (port < min || port > 65535) return std::nullopt;
    return port;
}

}  // namespace

int main(int argc, char** argv) {
    LocalProxyOptions options;
    options.log = [](const std::string& line) { std::cerr << "vantrel-localproxy: " << line << "\n"; };
    std::optional<std::string> gateway, user;
    std::vector<std::string> bypass;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        // Consumes the next argument by advancing i, so the outer loop skips it.
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) fail(arg + " needs a value");
            return argv[++i];
        };
        if (arg == "--port") {
            auto port = parsePort(value(), 0);
            if (!port) fail("--port needs a number from 0 to 65535");
            options.port = *port;
        } else if (arg == "--gateway") {
            gateway = value();
        } else if (arg == "--user") {
            user = value();
        } else if (arg == "--bypass") {
            std::string text = value();
            auto rule = normalizeBypassRule(text);
            if (!rule) fail("not a bypass rule: " + text);
            bypass.push_back(*rule);
        } else if (arg == "--any-local-user") {
            options.sameUserOnly = false;
        } else if (arg == "--help" || arg == "-h") {
            std::cout << kUsage;
            return 0;
        } else {
            fail("unknown argument: " + arg);
        }
    }
    // Both options or neither: a gateway without a user, or a user without a gateway, is rejected.
    if (gateway.has_value() != user.has_value()) fail("--gateway and --user go together");

    std::optional<GatewayEndpoint> endpoint;
    if (gateway) {
        // Splitting at the last colon handles bracketed IPv6. "[::1]:8080" gives host "[::1]",
        // stripped below to "::1", and port 8080.
        auto colon = gateway->rfind(':');
        auto port = colon == std::string::npos ? std::nullopt : parsePort(gateway->substr(colon + 1), 1);
        std::string host = colon == std::string::npos ? std::string() : gateway->substr(0, colon);
        if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
        if (!port || host.empty()) fail("--gateway needs HOST:PORT");
        const char* password = std::getenv("VANTREL_GATEWAY_PASSWORD");
        if (!password) fail("VANTREL_GATEWAY_PASSWORD is not set");
        endpoint = GatewayEndpoint{host, *port, *user, password, bypass, std::nullopt};
    }

    // Signals are taken by one thread with sigwait; every other thread inherits the block.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    // With SIGPIPE ignored, writing to a closed socket returns an error instead of ending the
    // process.
    std::signal(SIGPIPE, SIG_IGN);

    MainQueue queue;
    bool quit = false;
    // Waits for the first SIGINT or SIGTERM. The flag is set through the queue, so quit is only
    // written on the main thread, between tasks.
    std::thread signals([&] {
        int signal = 0;
        sigwait(&stopSignals, &signal);
        queue.push([&] { quit = true; });
    });
    signals.detach();

    int exitCode = 0;
    {
        // Every callback the isolate posts goes into the queue, so proxy callbacks run on the main
        // thread one at a time, like the signal task.
        ProxyIsolate isolate([&queue](std::function<void()> f) { queue.push(std::move(f)); }, options);
        isolate.onRejected = [] { std::cerr << "vantrel-localproxy: the gateway rejected the proxy login\n"; };
        bool started = false;
        // When start fails, the exit code becomes 1 and the first loop ends. Otherwise the
        // endpoint (nullopt without --gateway) is applied first. "port=N" is printed only after
        // that finishes, and std::endl flushes it at once for a parent reading stdout.
        isolate.start([&](std::optional<int> port, const std::string& error) {
            if (!port) {
                std::cerr << "vantrel-localproxy: " << error << "\n";
                exitCode = 1;
                quit = true;
                return;
            }
            isolate.setEndpoint(endpoint, [&, port] {
                std::cout << "port=" << *port << std::endl;
                started = true;
            });
        });
        // Runs until a stop signal arrives or start fails.
        queue.runUntil(quit);
        bool stopped = false;
        // The isolate must outlive its stop. The second loop keeps serving callbacks until the
        // stop completion runs, and the isolate is destroyed only at the closing brace.
        isolate.stop([&] { stopped = true; });
        queue.runUntil(stopped);
        (void)started;
    }
    return exitCode;
}
