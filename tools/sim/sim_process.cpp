/*
 * Starts the vantrel-sim binary as a child process whose standard output and error go into a pipe,
 * collects its "name=value" lines into `_values` until it prints "ready", and then closes the
 * pipe. Every control helper goes through request(), which opens a fresh TLS client to the port
 * taken from the printed "api" value and trusts the printed "ca" file. `_controlRequests` counts
 * those requests so that tlsHandshakes() can leave them out. stop() is idempotent; both the
 * destructor and a failed start call it.
 */
#include "sim_process.h"

#include <httplib.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <stdexcept>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace vantrel::test {

namespace {

// Polls every 10 ms without blocking; true once the child is reaped or waitpid fails (for instance
// when there is no such child), false when the limit passes first.
bool waitExit(int pid, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        const int r = waitpid(pid, &status, WNOHANG);
        if (r == pid || r < 0) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

}  // namespace

// A fixture file takes precedence over --demo; the demo flag is on by default.
SimProcess::SimProcess(Options options) {
    std::vector<std::string> args{VANTREL_SIM_BINARY};
    if (options.fixture) args.insert(args.end(), {"--fixture", *options.fixture});
    else if (options.demo) args.emplace_back("--demo");
    if (options.stateDir) args.insert(args.end(), {"--state-dir", *options.stateDir});
    if (options.feedDir) args.insert(args.end(), {"--feed-dir", *options.feedDir});
    std::vector<char*> argv;
    // argv points into the strings of `args`, so `args` must stay alive until execv.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    int fds[2];
    // Both ends are close-on-exec; dup2 clears that flag on its copies, so the simulator inherits
    // the write end only as its stdout and stderr.
    if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    // Taken before fork so the child can tell whether the parent already died before the death
    // signal was set.
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid < 0) {
        close(fds[0]);
        close(fds[1]);
        throw std::runtime_error("fork failed");
    }
    if (pid == 0) {
        // Dies with the test process even when the test crashes.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        // If the parent exited between fork and prctl, no death signal would ever arrive, so the
        // child gives up.
        if (getppid() != parent) _exit(1);
        dup2(fds[1], STDOUT_FILENO);
        dup2(fds[1], STDERR_FILENO);
        execv(argv[0], argv.data());
        // execv returns only on failure; _exit skips the parent's exit handlers and stdio buffers
        // copied into the child.
        _exit(127);
    }
    // Without closing the parent's write end, read would never see end of file when the child
    // dies, and the loop would wait out the whole 20 s.
    close(fds[1]);
    _pid = pid;

    std::string output;
    std::string line;
    bool ready = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!ready) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd pfd{fds[0], POLLIN, 0};
        // A poll timeout or error ends the wait, as does end of file below.
        if (poll(&pfd, 1, static_cast<int>(left.count())) <= 0) break;
        char buf[1024];
        const ssize_t n = read(fds[0], buf, sizeof buf);
        if (n <= 0) break;
        // Keys are split at the first '=', so "a=b=c" stores "b=c" under "a"; other lines stay
        // only in `output`, and bytes after "ready" in the same read are dropped.
        for (ssize_t i = 0; i < n && !ready; ++i) {
            output += buf[i];
            if (buf[i] != '\n') {
                line += buf[i];
                continue;
            }
            if (line == "ready") ready = true;
            else if (auto eq = line.find('='); eq != std::string::npos)
                _values[line.substr(0, eq)] = line.substr(eq + 1);
            line.clear();
        }
    }
    // The simulator prints nothing more after "ready"; later writes get EPIPE, not a block.
    close(fds[0]);
    if (!ready) {
        // Kills the half-started child before the error, which carries everything it printed.
        stop();
        throw std::runtime_error("vantrel-sim did not start: " + output);
    }
}

SimProcess::~SimProcess() { stop(); }

void SimProcess::stop() {
    // `_pid` at -1 marks "not running", which makes repeated calls do nothing.
    if (_pid <= 0) return;
    kill(_pid, SIGTERM);
    // SIGTERM gets 5 s, then SIGKILL another 5 s; `_pid` is reset even if the second wait also
    // runs out.
    if (!waitExit(_pid, std::chrono::seconds(5))) {
        kill(_pid, SIGKILL);
        waitExit(_pid, std::chrono::seconds(5));
    }
    _pid = -1;
}

std::string SimProcess::value(const std::string& name) const {
    auto it = _values.find(name);
    return it == _values.end() ? std::string() : it->second;
}

std::pair<int, std::string> SimProcess::request(const std::string& method, const std::string& path,
                                                const nlohmann::ordered_json& body,
                                                const std::map<std::string, std::string>& headers) const {
    const std::string url = api();
    const auto colon = url.rfind(':');
    if (colon == std::string::npos) throw std::runtime_error("simulator printed no api address");
    // A new client per call means each request does its own TLS handshake, which is what
    // `_controlRequests` counts.
    httplib::SSLClient client("127.0.0.1", std::stoi(url.substr(colon + 1)));
    client.set_ca_cert_path(caPath().c_str());
    client.enable_server_certificate_verification(true);
    client.set_connection_timeout(5);
    client.set_read_timeout(10);
    httplib::Headers h(headers.begin(), headers.end());
    // A null body is sent as empty text; GET and DELETE send none.
    const std::string text = body.is_null() ? std::string() : body.dump();
    auto send = [&]() -> httplib::Result {
        if (method == "GET") return client.Get(path.c_str(), h);
        if (method == "POST") return client.Post(path.c_str(), h, text, "application/json");
        if (method == "PUT") return client.Put(path.c_str(), h, text, "application/json");
        if (method == "DELETE") return client.Delete(path.c_str(), h);
        throw std::runtime_error("unsupported method " + method);
    };
    // Counted before sending, so a stats query also counts its own handshake.
    ++_controlRequests;
    httplib::Result res = send();
    // Only a transport failure throws; HTTP error statuses are returned to the caller.
    if (!res) throw std::runtime_error("request to vantrel-sim failed: " + httplib::to_string(res.error()));
    return {res->status, res->body};
}

void SimProcess::fault(const nlohmann::ordered_json& wanted) const {
    if (request("POST", "/_sim/fault", wanted).first != 200) throw std::runtime_error("fault rejected");
}

void SimProcess::clearFaults() const { request("DELETE", "/_sim/fault"); }

int SimProcess::requestCount(const std::string& path) const {
    const auto stats = nlohmann::ordered_json::parse(request("GET", "/_sim/stats").second);
    // Paths never requested count as 0.
    return stats["requests"].value(path, 0);
}

void SimProcess::resetStats() const { request("DELETE", "/_sim/stats"); }

int SimProcess::tlsHandshakes() const {
    const auto stats = nlohmann::ordered_json::parse(request("GET", "/_sim/stats").second);
    // Example: the simulator reports 7 handshakes and this object has made 3 control requests,
    // this one included, so 4 are returned.
    return stats.value("tls_handshakes", 0) - _controlRequests;
}

void SimProcess::setOutOfTraffic(const std::string& membershipId, bool out) const {
    const auto r = request("POST", "/_sim/plan", {{"hash", membershipId}, {"out_of_traffic", out}});
    // The simulator answers other than 200 when the membership has no usage entry.
    if (r.first != 200) throw std::runtime_error("no usage entry for " + membershipId);
}

void SimProcess::setFixture(const nlohmann::ordered_json& fixture) const {
    if (request("PUT", "/_sim/fixture", fixture).first != 200) throw std::runtime_error("fixture rejected");
}

}  // namespace vantrel::test
