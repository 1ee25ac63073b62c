// Fuzz entry for the local proxy's reading of heads. Any text read as a client's request head
// must give a request whose line and kept headers, as the proxy writes them on, cannot start a
// line of the client's choosing nor carry a hop-by-hop header, and that reads back the same.
// The same text read as a gateway's answer (the service's own, trusted to end its lines with CR
// LF) must give a status or none, and lose only its hop-by-hop lines.
#include "proxy/local_proxy_head.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

using vantrel::RequestHead;

void require(bool condition) {
    if (!condition) std::abort();
}

bool hasControlOrBlank(std::string_view s) {
    for (char c : s)
        if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f) return true;
    return false;
}

std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// Whether a line names a hop-by-hop header, as a reader that trims blanks around the name sees it.
bool namesHopHeader(std::string_view line) {
    std::string_view name = line.substr(0, line.find(':'));
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; };
    while (!name.empty() && blank(name.front())) name.remove_prefix(1);
    while (!name.empty() && blank(name.back())) name.remove_suffix(1);
    const std::string n = lower(name);
    return n == "proxy-authorization" || n == "proxy-connection" || n == "proxy-authenticate" || n == "connection" ||
           n == "keep-alive";
}

void checkRequest(std::string_view text) {
    const RequestHead head = vantrel::parseRequestHead(text);
    if (head.shape != RequestHead::Shape::ok) {
        require(head.headers.empty());
        return;
    }
    require(!hasControlOrBlank(head.method) && !hasControlOrBlank(head.target) && !hasControlOrBlank(head.version));
    std::string again = head.method + " " + head.target + " " + head.version;
    for (const auto& line : head.headers) {
        // A bare CR or LF (or a NUL) would end the line early for many readers: what follows
        // it is a header the client chose, hop-by-hop ones included.
        require(!line.empty());
        require(line.find_first_of(std::string_view("\r\n\0", 3)) == std::string::npos);
        require(!namesHopHeader(line));
        again += "\r\n" + line;
    }
    const RequestHead reread = vantrel::parseRequestHead(again);
    require(reread.shape == RequestHead::Shape::ok && reread.method == head.method && reread.target == head.target &&
            reread.version == head.version && reread.headers == head.headers);

    if (head.isConnect()) {
        require(lower(head.method) == "connect");
        const auto hp = vantrel::_splitHostPort(head.target);
        if (hp.host) {
            require(!hp.host->empty());
            require(hp.port >= 1 && hp.port <= 65535);
            require(head.target.find(*hp.host) != std::string::npos);
        }
        return;
    }
    const auto uri = vantrel::parseAbsoluteUri(head.target);
    if (!uri) return;
    require(!uri->host.empty() && !hasControlOrBlank(uri->host) && lower(uri->host) == uri->host);
    require(!uri->port || *uri->port >= 0);
    require(uri->path.empty() || uri->path.front() == '/');
    require(!hasControlOrBlank(uri->path) && (!uri->query || !hasControlOrBlank(*uri->query)));
    require(uri->path.find('#') == std::string::npos && (!uri->query || uri->query->find('#') == std::string::npos));
}

void checkAnswer(const std::string& text) {
    (void)vantrel::_status(text);
    const std::string stripped = vantrel::_stripHopHeaders(text);
    require(stripped.size() <= text.size());
    const std::string_view first = std::string_view(text).substr(0, text.find("\r\n"));
    require(std::string_view(stripped).substr(0, first.size()) == first);
    std::size_t from = stripped.find("\r\n");
    while (from != std::string::npos) {
        const std::size_t next = stripped.find("\r\n", from + 2);
        const std::string_view line = std::string_view(stripped).substr(
            from + 2, next == std::string::npos ? std::string::npos : next - from - 2);
        require(!namesHopHeader(line));
        from = next;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    checkRequest(text);
    checkAnswer(text);
    return 0;
}
