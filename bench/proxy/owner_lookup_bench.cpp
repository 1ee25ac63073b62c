// Prints what the same-user check costs per accepted connection (finding the peer's owner in
// the kernel's socket table) beside the bare loopback connect, accept and close that every
// tunnel set-up starts with, measured in the same run. A real set-up (CONNECT, the gateway's
// answer, the first bytes) costs several times that floor, so the share of the floor bounds the
// check's share of a set-up from above. Given the sequential set-up rate that seq-floor.sh
// measured, it also prints the check's share of one set-up; the target is under 5 %.
// Usage: vantrel_owner_lookup_bench [connections] [set-ups per second]
#include "proxy/socket_owner.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

using Clock = std::chrono::steady_clock;

namespace {

int listener(sockaddr_in& address) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 1024) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        std::perror("listen");
        std::exit(1);
    }
    return fd;
}

// One loopback connection: connect, accept, and, when `lookup` is given, the check on the
// accepted end. Returns false when the check found no owner.
bool connection(int server, const sockaddr_in& address, vantrel::SocketOwners* lookup) {
    const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (client < 0 || ::connect(client, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        std::perror("connect");
        std::exit(1);
    }
    const int accepted = ::accept4(server, nullptr, nullptr, SOCK_CLOEXEC);
    bool found = true;
    if (lookup) {
        sockaddr_in remote{};
        sockaddr_in local{};
        socklen_t remoteSize = sizeof remote;
        socklen_t localSize = sizeof local;
        ::getpeername(accepted, reinterpret_cast<sockaddr*>(&remote), &remoteSize);
        ::getsockname(accepted, reinterpret_cast<sockaddr*>(&local), &localSize);
        found = lookup->ownerOf(remote, local) == ::geteuid();
    }
    // The accepting end closes first, so the client's port does not linger in TIME_WAIT.
    ::close(accepted);
    ::close(client);
    return found;
}

double microsecondsPer(int count, int server, const sockaddr_in& address, vantrel::SocketOwners* lookup, bool& ok) {
    const auto start = Clock::now();
    for (int i = 0; i < count; ++i) ok = connection(server, address, lookup) && ok;
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count() / count;
}

}  // namespace

int main(int argc, char** argv) {
    const int count = argc > 1 ? std::max(100, std::atoi(argv[1])) : 20000;
    const double rate = argc > 2 ? std::atof(argv[2]) : 0;
    sockaddr_in address{};
    const int server = listener(address);
    vantrel::SocketOwners owners;
    bool ok = true;
    // Interleaved blocks, so that both see the same machine state; medians of the blocks.
    std::vector<double> bare, checked;
    for (int block = 0; block < 10; ++block) {
        bare.push_back(microsecondsPer(count / 10, server, address, nullptr, ok));
        checked.push_back(microsecondsPer(count / 10, server, address, &owners, ok));
    }
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
    };
    const double floor = median(bare);
    const double withCheck = median(checked);
    std::printf("loopback connect + accept + close: %.2f us\n", floor);
    std::printf("the same with the owner check:     %.2f us\n", withCheck);
    const double cost = withCheck - floor;
    std::printf("check: %.2f us per connection, %.1f %% of the bare floor (an upper bound)\n", cost,
                cost / floor * 100);
    if (rate > 0) {
        std::printf("at %.0f set-ups/s (%.1f us each) the check is %.2f %% of a set-up: target under 5 %%: %s\n", rate,
                    1e6 / rate, cost * rate / 1e4, cost * rate / 1e4 < 5 ? "met" : "MISSED");
    }
    if (!ok) std::printf("the owner of a connection was not found\n");
    return ok ? 0 : 1;
}
