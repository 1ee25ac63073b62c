// vantrel-floor-relay: the least a local relay can do per CONNECT tunnel, as a yardstick for
// the sequential set-up rate (seq-floor.sh). One thread serves one connection at a time with
// blocking sockets, from accept to the end of both directions: no event loop, no deadlines, no
// hand-over between threads, nothing but the system calls a relay cannot avoid. Not a proxy
// for anything but that test: it serves no second tunnel while one is open.
//
//   VANTREL_GATEWAY_PASSWORD=... vantrel-floor-relay --port N --gateway HOST:PORT --user NAME
//
// Whatever this relay adds over the harness's `direct` path is the cost of the extra hop itself
// on the machine at hand (one more TCP connection, four more relayed messages).
#include "data/models.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

using vantrel::GatewayEndpoint;

namespace {

constexpr char kEstablished[] = "HTTP/1.1 200 Connection Established\r\n\r\n";
constexpr char kBadGateway[] = "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";

sockaddr_in gatewayAddress;
std::string authLine;

bool sendAll(int fd, const char* p, std::size_t n) {
    while (n > 0) {
        ssize_t k = ::send(fd, p, n, MSG_NOSIGNAL);
        if (k <= 0) return false;
        p += k;
        n -= static_cast<std::size_t>(k);
    }
    return true;
}
bool sendAll(int fd, const std::string& s) { return sendAll(fd, s.data(), s.size()); }

// The head up to the blank line, and what followed it in the same reads.
bool readHead(int fd, std::string& head, std::string& rest) {
    char buf[16384];
    std::string got;
    while (got.size() < 65536) {
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) return false;
        got.append(buf, static_cast<std::size_t>(n));
        auto at = got.find("\r\n\r\n");
        if (at != std::string::npos) {
            head = got.substr(0, at);
            rest = got.substr(at + 4);
            return true;
        }
    }
    return false;
}

// Copies both ways until both sides have ended; an end of stream travels on as a shutdown.
void relay(int a, int b) {
    char buf[65536];
    pollfd fds[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
    int open = 2;
    while (open > 0) {
        if (::poll(fds, 2, -1) < 0) return;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            int to = i == 0 ? b : a;
            ssize_t n = ::recv(fds[i].fd, buf, sizeof buf, 0);
            if (n < 0) return;
            if (n == 0) {
                ::shutdown(to, SHUT_WR);
                fds[i].fd = -1;
                --open;
                continue;
            }
            if (!sendAll(to, buf, static_cast<std::size_t>(n))) return;
        }
    }
}

void serve(int client) {
    int one = 1;
    ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    std::string head, rest;
    if (!readHead(client, head, rest)) return;
    auto lineEnd = head.find("\r\n");
    std::string line = head.substr(0, lineEnd);
    auto sp1 = line.find(' '), sp2 = line.rfind(' ');
    if (sp1 == std::string::npos || sp2 <= sp1) return;
    std::string method = line.substr(0, sp1), target = line.substr(sp1 + 1, sp2 - sp1 - 1);

    int gw = ::socket(AF_INET, SOCK_STREAM, 0);
    ::setsockopt(gw, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (::connect(gw, reinterpret_cast<sockaddr*>(&gatewayAddress), sizeof gatewayAddress) != 0) {
        sendAll(client, kBadGateway);
        ::close(gw);
        return;
    }
    std::string request = "CONNECT " + target + " HTTP/1.1\r\nHost: " + target + "\r\n" + authLine + "\r\n";
    std::string answer, early;
    if (method != "CONNECT" || !sendAll(gw, request) || !readHead(gw, answer, early) ||
        answer.compare(0, 12, "HTTP/1.1 200") != 0) {
        sendAll(client, kBadGateway);
    } else if (sendAll(client, kEstablished + early) && sendAll(gw, rest)) {
        relay(client, gw);
    }
    ::close(gw);
}

}  // namespace

int main(int argc, char** argv) {
    int port = 0;
    std::string gateway, user;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string arg = argv[i];
        if (arg == "--port") port = std::atoi(argv[i + 1]);
        else if (arg == "--gateway") gateway = argv[i + 1];
        else if (arg == "--user") user = argv[i + 1];
    }
    const char* password = std::getenv("VANTREL_GATEWAY_PASSWORD");
    auto colon = gateway.rfind(':');
    if (colon == std::string::npos || user.empty() || !password) {
        std::fprintf(stderr, "usage: VANTREL_GATEWAY_PASSWORD=... %s --port N --gateway HOST:PORT --user NAME\n",
                     argv[0]);
        return 2;
    }
    gatewayAddress.sin_family = AF_INET;
    gatewayAddress.sin_port = htons(static_cast<std::uint16_t>(std::atoi(gateway.c_str() + colon + 1)));
    if (::inet_pton(AF_INET, gateway.substr(0, colon).c_str(), &gatewayAddress.sin_addr) != 1) {
        std::fprintf(stderr, "the gateway must be an IPv4 address\n");
        return 2;
    }
    GatewayEndpoint credentials;
    credentials.username = user;
    credentials.password = password;
    authLine = "Proxy-Authorization: " + credentials._auth() + "\r\n";

    int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in where{};
    where.sin_family = AF_INET;
    where.sin_port = htons(static_cast<std::uint16_t>(port));
    where.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listener, reinterpret_cast<sockaddr*>(&where), sizeof where) != 0 || ::listen(listener, 1024) != 0) {
        std::perror("listen");
        return 1;
    }
    socklen_t len = sizeof where;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&where), &len);
    std::printf("port=%d\n", ntohs(where.sin_port));
    std::fflush(stdout);
    while (true) {
        int client = ::accept(listener, nullptr, nullptr);
        if (client < 0) continue;
        serve(client);
        ::close(client);
    }
}
