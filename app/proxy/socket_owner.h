#pragma once
// Which user owns the other end of a TCP connection on this machine, from the kernel's socket
// diagnostics (NETLINK_SOCK_DIAG, inet_diag). Linux only; no Qt.
#include <netinet/in.h>
#include <sys/types.h>

#include <cstdint>
#include <optional>

namespace vantrel {

/// Asks the kernel, over one netlink socket kept open, for the owner of a local TCP socket
/// found by its address pair. Not thread-safe: one per event loop.
class SocketOwners {
public:
    SocketOwners();
    ~SocketOwners();
    SocketOwners(const SocketOwners&) = delete;
    SocketOwners& operator=(const SocketOwners&) = delete;

    /// The user id of the IPv4 TCP socket whose own address is `address` and whose remote
    /// address is `remote` (for an accepted connection: its remote end and its local end, in
    /// that order). None when there is no such socket or the kernel cannot be asked.
    std::optional<uid_t> ownerOf(const sockaddr_in& address, const sockaddr_in& remote);

private:
    int _fd = -1;
    std::uint32_t _sequence = 0;
};

}  // namespace vantrel
