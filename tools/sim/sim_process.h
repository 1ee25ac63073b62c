#pragma once
// Starts the built vantrel-sim as a child process for tests, reads the addresses it prints,
// and stops it again. Also drives its control endpoints (faults, plan state, stats).
#include <nlohmann/json.hpp>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vantrel::test {

class SimProcess {
public:
    struct Options {
        bool demo = true;
        std::optional<std::string> fixture;  ///< a fixture file instead of the demo account
        std::optional<std::string> stateDir;
        std::optional<std::string> feedDir;
    };

    /// Starts the simulator and waits (at most 20 s) for "ready". Throws std::runtime_error
    /// with what the simulator printed when it fails to start.
    explicit SimProcess(Options options);
    SimProcess() : SimProcess(Options{}) {}
    /// Stops it (SIGTERM, then SIGKILL after 5 s).
    ~SimProcess();
    SimProcess(const SimProcess&) = delete;
    SimProcess& operator=(const SimProcess&) = delete;

    /// A printed value ("api", "ca", "demo_key", "gateway", ...); empty when not printed.
    std::string value(const std::string& name) const;
    std::string api() const { return value("api"); }
    std::string caPath() const { return value("ca"); }
    std::string demoKey() const { return value("demo_key"); }
    std::string gateway() const { return value("gateway"); }
    std::string ipInfo() const { return value("ipinfo"); }

    /// Sends a request to the simulator's API port over its TLS; returns the status and the
    /// body. Throws std::runtime_error when the request cannot be made.
    std::pair<int, std::string> request(const std::string& method, const std::string& path,
                                        const nlohmann::ordered_json& body = nullptr,
                                        const std::map<std::string, std::string>& headers = {}) const;
    /// Adds a fault (see the simulator's control endpoints).
    void fault(const nlohmann::ordered_json& wanted) const;
    void clearFaults() const;
    /// Requests per path since the last reset.
    int requestCount(const std::string& path) const;
    void resetStats() const;
    /// TLS handshakes the API port has completed since the simulator started, not counting
    /// those of this object's own control requests (this query's included).
    int tlsHandshakes() const;
    void setOutOfTraffic(const std::string& membershipId, bool out) const;
    void setFixture(const nlohmann::ordered_json& fixture) const;

    /// Stops the simulator now; idempotent.
    void stop();
    int pid() const { return _pid; }

private:
    int _pid = -1;
    mutable int _controlRequests = 0;  // each on a connection of its own
    std::map<std::string, std::string> _values;
};

}  // namespace vantrel::test
