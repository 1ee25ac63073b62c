// vantrel-sim: the simulated service for tests and the demo.
//   vantrel-sim [--demo] [--fixture FILE] [--state-dir DIR] [--feed-dir DIR]
// Prints "key=value" lines (api, ca, demo_key, gateway, ipinfo, feed_host, feed_key), then
// "ready", and serves until SIGINT or SIGTERM. Every port is chosen by the system.
#include "feed.h"
#include "gateway.h"
#include "sim_api.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>

#include <pthread.h>

namespace fs = std::filesystem;
using namespace vantrel::sim;

namespace {

// Command-line choices; an unset optional means the option was not given.
struct Args {
    bool demo = false;
    std::optional<std::string> fixture;
    std::optional<std::string> stateDir;
    std::optional<std::string> feedDir;
};

// Prints the problem and the usage line, then exits with status 2, so it never returns.
[[noreturn]] void usage(const std::string& problem) {
    std::cerr << "vantrel-sim: " << problem << "\n"
              << "usage: vantrel-sim [--demo] [--fixture FILE] [--state-dir DIR] [--feed-dir DIR]\n";
    std::exit(2);
}

Args parseArgs(int argc, char** argv) {
    Args args;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Consumes the next argument as this option's value and moves i past it; an option in last
        // position has no value and ends the program.
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) usage(a + " needs a value");
            return argv[++i];
        };
        if (a == "--demo") args.demo = true;
        else if (a == "--fixture") args.fixture = value();
        else if (a == "--state-dir") args.stateDir = value();
        else if (a == "--feed-dir") args.feedDir = value();
        else usage("unknown argument " + a);
    }
    return args;
}

// Parsing with exceptions disabled returns a discarded value for bad text, which becomes an error
// that names the file.
nlohmann::ordered_json readJsonFile(const std::string& path) {
    std::ifstream in(path);
    if (!in) throw std::runtime_error("cannot read " + path);
    std::stringstream text;
    text << in.rdbuf();
    auto value = nlohmann::ordered_json::parse(text.str(), nullptr, false);
    if (value.is_discarded()) throw std::runtime_error(path + " is not valid JSON");
    return value;
}

void writePrivateFile(const fs::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::trunc);
    // Truncates any existing file; a failure to open or to write throws.
    if (!out || !(out << text)) throw std::runtime_error("cannot write " + path.string());
}

}  // namespace

int main(int argc, char** argv) {
    const Args args = parseArgs(argc, argv);

    // Every thread inherits the blocked signals; the main thread takes them with sigwait.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    // The mask is blocked here, before any server starts a thread, so every later thread inherits
    // it.
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    // Ignoring SIGPIPE keeps a write to a closed connection from ending the process.
    std::signal(SIGPIPE, SIG_IGN);

    std::optional<fs::path> ownStateDir;
    try {
        // With neither --fixture nor --demo, the API starts with no accounts; --fixture wins when
        // both are given.
        nlohmann::ordered_json fixture = nlohmann::ordered_json{{"accounts", nlohmann::ordered_json::array()}};
        if (args.fixture) fixture = readJsonFile(*args.fixture);
        else if (args.demo) fixture = readJsonFile(VANTREL_SIM_DEMO_FIXTURE);

        fs::path stateDir;
        if (args.stateDir) {
            stateDir = *args.stateDir;
            fs::create_directories(stateDir);
        } else {
            std::string pattern = (fs::temp_directory_path() / "vantrel-sim-XXXXXX").string();
            // mkdtemp replaces the XXXXXX in place, so pattern then holds the created path; only a
            // folder made this way is removed on exit.
            if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot create a state folder");
            stateDir = pattern;
            ownStateDir = stateDir;
        }

        const PemPair ca = makeCertificateAuthority("Vantrel Simulated Service CA");
        // The API serves with this certificate, which the authority above signs.
        const PemPair server = issueServerCertificate(ca);
        const fs::path caPath = stateDir / "ca.pem";
        // Only the authority's certificate is written out; its key stays in memory.
        writePrivateFile(caPath, ca.cert);

        // The gateway asks the API's accounts; it starts first because plans name its port.
        std::atomic<ApiServer*> api{nullptr};
        GatewayOptions gatewayOptions;
        gatewayOptions.authorize = [&api](const GatewayLogin& login, const std::string& password) {
            Admission admission;
            ApiServer* service = api.load();
            // A login that arrives before the API exists gets a default Admission.
            if (!service) return admission;
            const LoginDecision decision = service->authorize(login.base, password);
            admission.allowed = decision.allowed;
            // A login bound to a fixed ISP proxy pins the gateway's exit to that proxy's address
            // and country.
            if (decision.exitIp) admission.fixedExit = Exit{*decision.exitIp, decision.exitCountry};
            return admission;
        };
        gatewayOptions.countTraffic = [&api](const std::string& base, std::uint64_t bytes) {
            if (ApiServer* service = api.load()) service->countTraffic(base, bytes);
        };
        Gateway gateway(gatewayOptions);

        ApiOptions apiOptions;
        apiOptions.fixture = std::move(fixture);
        apiOptions.certPem = server.cert;
        apiOptions.keyPem = server.key;
        apiOptions.gatewayPort = gateway.port();
        ApiServer apiServer(std::move(apiOptions));
        // From here on, the gateway callbacks reach the API.
        api.store(&apiServer);

        IpInfoOptions ipInfoOptions;
        ipInfoOptions.gateway = &gateway;
        ipInfoOptions.ca = ca;
        IpInfoServer ipInfo(ipInfoOptions);

        std::cout << "api=" << apiServer.url() << "\n"
                  << "ca=" << fs::absolute(caPath).string() << "\n";
        // demo_key is printed only when the first account has a non-empty key.
        if (const auto key = apiServer.firstKey(); !key.empty()) std::cout << "demo_key=" << key << "\n";
        std::cout << "gateway=127.0.0.1:" << gateway.port() << "\n"
                  << "ipinfo=" << ipInfo.url() << "\n";

        std::unique_ptr<FeedServer> feed;
        if (args.feedDir) {
            FeedOptions feedOptions;
            feedOptions.directory = *args.feedDir;
            feedOptions.ca = ca;
            feed = std::make_unique<FeedServer>(feedOptions);
            std::cout << "feed_host=127.0.0.1:" << feed->port() << "\n";
            if (const auto key = feed->publicKeyBase64(); !key.empty()) std::cout << "feed_key=" << key << "\n";
        }
        // std::endl flushes, so a parent reading the output sees every address before "ready".
        std::cout << "ready" << std::endl;

        int signal = 0;
        // Blocks until SIGINT or SIGTERM while the servers keep running on their own threads.
        sigwait(&stopSignals, &signal);
    } catch (const std::exception& e) {
        std::cerr << "vantrel-sim: " << e.what() << "\n";
        // On failure, a temporary state folder is removed before the program returns 1.
        if (ownStateDir) fs::remove_all(*ownStateDir);
        return 1;
    }
    if (ownStateDir) {
        std::error_code ignored;
        // The non-throwing overload keeps a cleanup error from changing the exit status.
        fs::remove_all(*ownStateDir, ignored);
    }
    return 0;
}
