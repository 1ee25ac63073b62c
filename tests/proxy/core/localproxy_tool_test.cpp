// The standalone tool as scripts drive it: its command line, its first line and its signals.
#include "servers.h"

#include <gtest/gtest.h>

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

using namespace vantrel::test;
using namespace std::chrono_literals;

namespace {

struct Tool {
    pid_t pid = -1;
    FILE* out = nullptr;
    std::string firstLine;
    Tool() = default;
    Tool(const Tool&) = delete;
    Tool& operator=(const Tool&) = delete;
    // A failed assertion must not leave the tool running (it would hold the test's output open).
    ~Tool() {
        if (pid > 0 && ::waitpid(pid, nullptr, WNOHANG) == 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
        if (out) std::fclose(out);
    }
};

// Starts the tool with the given arguments and environment (no shell) and reads its first line.
void startTool(Tool& tool, std::vector<std::string> args, std::vector<std::string> env) {
    args.insert(args.begin(), VANTREL_LOCALPROXY);
    std::vector<char*> argv, envp;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    int fds[2];
    if (::pipe(fds) != 0) return;
    tool.pid = ::fork();
    if (tool.pid == 0) {
        ::dup2(fds[1], 1);
        ::close(fds[0]);
        ::close(fds[1]);
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    ::close(fds[1]);
    tool.out = ::fdopen(fds[0], "r");
    char line[256] = {};
    if (std::fgets(line, sizeof line, tool.out)) tool.firstLine = line;
}

// Sends the signal and returns the exit status (-1 when it did not end within 5 seconds).
int stopTool(Tool& tool, int signal) {
    if (signal) ::kill(tool.pid, signal);
    int status = 0;
    for (int i = 0; i < 500; ++i) {
        if (::waitpid(tool.pid, &status, WNOHANG) == tool.pid) {
            tool.pid = -1;
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        std::this_thread::sleep_for(10ms);
    }
    return -1;
}

int portOf(const std::string& line) { return line.starts_with("port=") ? std::stoi(line.substr(5)) : 0; }

}  // namespace

TEST(LocalProxyTool, ForwardsThroughTheGatewayAndStopsOnSignals) {
    Origin origin;
    TestGateway gateway("u1-bench", "s3cret");
    const std::string url = "http://127.0.0.2:" + std::to_string(origin.port()) + "/hello";
    for (int signal : {SIGTERM, SIGINT}) {
        Tool tool;
        startTool(tool,
                  {"--gateway", "127.0.0.1:" + std::to_string(gateway.port()), "--user", "u1-bench", "--bypass",
                   "Example.org"},
                  {"VANTREL_GATEWAY_PASSWORD=s3cret"});
        const int port = portOf(tool.firstLine);
        ASSERT_GT(port, 0) << tool.firstLine;
        auto before = gateway.heads().size();
        auto result = curl({"-p", "-x", "http://127.0.0.1:" + std::to_string(port), url});
        EXPECT_EQ(result.output, "hello");
        EXPECT_EQ(gateway.heads().size(), before + 1);
        EXPECT_EQ(stopTool(tool, signal), 0);
    }
}

TEST(LocalProxyTool, ListensOnTheGivenPortAndGoesDirectWithoutGateway) {
    Origin origin;
    asio::io_context io;
    tcp::acceptor probe(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
    const int wanted = probe.local_endpoint().port();
    probe.close();
    Tool tool;
    startTool(tool, {"--port", std::to_string(wanted)}, {});
    ASSERT_EQ(tool.firstLine, "port=" + std::to_string(wanted) + "\n");
    auto result = curl({"-x", "http://127.0.0.1:" + std::to_string(wanted),
                        "http://127.0.0.2:" + std::to_string(origin.port()) + "/hello"});
    EXPECT_EQ(result.output, "hello");
    EXPECT_EQ(stopTool(tool, SIGTERM), 0);
}

TEST(LocalProxyTool, RefusesBadCommandLines) {
    const std::vector<std::vector<std::string>> cases = {
        {"--gateway", "127.0.0.1:1", "--user", "u"},  // no password in the environment
        {"--gateway", "127.0.0.1:1"},                 // no user
        {"--gateway", "nohost", "--user", "u"},
        {"--port", "70000"},
        {"--bypass", "not a rule"},
        {"--password", "x"},  // the password never comes from the command line
    };
    for (const auto& args : cases) {
        Tool tool;
        startTool(tool, args, {});
        EXPECT_EQ(tool.firstLine, "");
        EXPECT_EQ(stopTool(tool, 0), 2) << args[0];
    }
}
