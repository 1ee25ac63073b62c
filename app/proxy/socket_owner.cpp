/*
 * Finds the user id that owns a local IPv4 TCP socket by sending one inet_diag request over the
 * netlink socket opened in the constructor, then reading the kernel's reply without blocking. Each
 * request carries a new sequence number, so replies left over from earlier requests are skipped.
 */
#include "proxy/socket_owner.h"

#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace vantrel {

// If the netlink socket cannot be opened, _fd stays negative and every ownerOf call answers none.
SocketOwners::SocketOwners() : _fd(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_SOCK_DIAG)) {}

SocketOwners::~SocketOwners() {
    if (_fd >= 0) ::close(_fd);
}

std::optional<uid_t> SocketOwners::ownerOf(const sockaddr_in& address, const sockaddr_in& remote) {
    if (_fd < 0) return std::nullopt;
    // One socket by its exact address pair (no dump): the kernel looks it up as it would for
    // an arriving packet and answers before sendto returns.
    struct {
        nlmsghdr header;
        inet_diag_req_v2 request;
    } message{};
    message.header.nlmsg_len = sizeof message;
    message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    message.header.nlmsg_flags = NLM_F_REQUEST;
    // Incremented before each request, so any reply still queued from an earlier request carries a
    // different number and is skipped below.
    message.header.nlmsg_seq = ++_sequence;
    message.request.sdiag_family = AF_INET;
    message.request.sdiag_protocol = IPPROTO_TCP;
    // All bits set: the socket matches in any TCP state, not only in the established state.
    message.request.idiag_states = ~0u;
    // Ports and addresses are copied unchanged: sockaddr_in and inet_diag both hold them in
    // network byte order. For IPv4 only the first word of each address array is used.
    message.request.id.idiag_sport = address.sin_port;
    message.request.id.idiag_dport = remote.sin_port;
    message.request.id.idiag_src[0] = address.sin_addr.s_addr;
    message.request.id.idiag_dst[0] = remote.sin_addr.s_addr;
    // No cookie is known, so the kernel finds the socket by the address pair alone.
    message.request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    message.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;

    // A zero nl_pid addresses the kernel.
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    ssize_t sent;
    do sent = ::sendto(_fd, &message, sizeof message, 0, reinterpret_cast<const sockaddr*>(&kernel), sizeof kernel);
    while (sent < 0 && errno == EINTR);
    if (sent != static_cast<ssize_t>(sizeof message)) return std::nullopt;

    alignas(nlmsghdr) char buffer[8192];
    for (;;) {
        // MSG_DONTWAIT: the answer is expected to be queued already, so an empty queue fails with
        // EAGAIN and answers none instead of hanging.
        const ssize_t got = ::recv(_fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return std::nullopt;
        auto left = static_cast<unsigned>(got);
        // If no message in this datagram has the current sequence number, the outer loop reads the
        // next datagram.
        for (auto* h = reinterpret_cast<nlmsghdr*>(buffer); NLMSG_OK(h, left); h = NLMSG_NEXT(h, left)) {
            if (h->nlmsg_seq != _sequence) continue;  // the answer to an earlier, abandoned question
            if (h->nlmsg_type != SOCK_DIAG_BY_FAMILY || h->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg)))
                return std::nullopt;  // NLMSG_ERROR: no such socket
            const auto* found = static_cast<const inet_diag_msg*>(NLMSG_DATA(h));
            return static_cast<uid_t>(found->idiag_uid);
        }
    }
}

}  // namespace vantrel
