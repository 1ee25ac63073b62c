#pragma once
// Reading the text of HTTP heads for the local proxy: the client's request head, CONNECT
// targets, absolute URIs and the status of a gateway's answer. Pure functions, no sockets, so
// that they can be checked on any input.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantrel {

/// A client's request head as the proxy reads it.
struct RequestHead {
    enum class Shape {
        ok,
        /// Answered 400: fewer than three parts in the request line, a control character or
        /// blank inside one of them, or a CR, LF or NUL inside a header line.
        malformed,
        /// Closed without an answer: more than three parts in the request line.
        dropped,
    };
    Shape shape = Shape::malformed;
    std::string method;
    std::string target;
    std::string version;
    /// The header lines in order, without empty and hop-by-hop ones.
    std::vector<std::string> headers;

    /// The method is CONNECT, in any case.
    bool isConnect() const;
};
/// Reads a request head given without its blank line.
RequestHead parseRequestHead(std::string_view head);

/// Host and port (443 by default) of a CONNECT target; "[::1]:8443" gives "::1" and 8443.
/// No host for a target that is empty, has an empty host, or a port that is not 1 to 65535
/// in decimal digits.
struct HostPort {
    std::optional<std::string> host;
    long long port = 443;
};
HostPort _splitHostPort(const std::string& target);

/// The parts of an absolute URI that the proxy needs.
struct AbsoluteUri {
    /// Lower case, never empty, without controls or blanks.
    std::string host;
    /// As written, when the authority names one (decimal digits only).
    std::optional<long long> port;
    std::string path;
    std::optional<std::string> query;
};
/// None unless the text has a scheme, "//" and a host; a fragment is dropped.
std::optional<AbsoluteUri> parseAbsoluteUri(std::string_view s);

/// The status code of a response head ("HTTP/1.1 407 ..."), or none when the second
/// space-separated piece is not a number.
std::optional<int> _status(const std::string& head);
/// The head without hop-by-hop header lines (names compared without case).
std::string _stripHopHeaders(const std::string& head);

}  // namespace vantrel
