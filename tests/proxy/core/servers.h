#pragma once
// Small real peers for the local proxy's tests, each on its own threads and on loopback only:
// an origin (HTTP and echo), and a gateway that checks Basic proxy auth and forwards.
#include <asio.hpp>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace vantrel::test {

using tcp = asio::ip::tcp;

/// Accepts on `address`:0 and runs `handler` for each connection on a thread of its own.
/// The destructor closes everything and joins every thread.
class TcpServer {
public:
    using Handler = std::function<void(tcp::socket&)>;
    TcpServer(const std::string& address, Handler handler);
    ~TcpServer();
    int port() const { return _port; }

private:
    asio::io_context _io;
    tcp::acceptor _acceptor;
    Handler _handler;
    int _port = 0;
    std::mutex _mutex;
    std::list<tcp::socket*> _open;
    std::vector<std::thread> _threads;
    std::thread _acceptThread;
    std::atomic<bool> _stopping{false};
};

/// Reads up to and including the blank line; the head without it, or none on close.
std::optional<std::string> readHeadBlocking(tcp::socket& s, std::string& extra);
/// Copies both ways until both sides have ended, passing half-closes on.
void relay(tcp::socket& a, tcp::socket& b);
/// Writes everything, ignoring errors.
void writeAll(tcp::socket& s, const std::string& data);
/// Byte `i` of the streamed test body.
inline char patternByte(std::uint64_t i) { return static_cast<char>('a' + (i * 7 + i / 65536) % 26); }

/// An HTTP origin: "/hello" answers "hello", "/stream?n=N" streams N pattern bytes, anything
/// else is echoed back as the body. A connection that starts with "ECHO" is a raw echo.
/// Records every request head.
class Origin {
public:
    explicit Origin(const std::string& address = "127.0.0.2");
    int port() const { return _server.port(); }
    std::vector<std::string> heads();

private:
    void serve(tcp::socket& s);
    std::mutex _mutex;
    std::vector<std::string> _heads;
    TcpServer _server;
};

/// A raw echo server: writes back everything, and shuts down its side on end of stream.
class Echo {
public:
    explicit Echo(const std::string& address = "127.0.0.2");
    int port() const { return _server.port(); }

private:
    TcpServer _server;
};

/// The gateway as the proxy meets it: Basic proxy auth with one user, 407 otherwise; forwards
/// CONNECT and absolute-URI requests. `answer` replaces the whole reply when set; `stall` keeps
/// the connection open without answering. Records every request head.
class TestGateway {
public:
    TestGateway(std::string user, std::string password);
    int port() const { return _server.port(); }
    std::vector<std::string> heads();
    std::atomic<bool> stall{false};
    std::optional<std::string> answer;  // set before use

private:
    void serve(tcp::socket& s);
    std::string _expected;
    std::mutex _mutex;
    std::vector<std::string> _heads;
    TcpServer _server;
};

/// A blocking client socket connected to 127.0.0.1:port.
tcp::socket connectTo(asio::io_context& io, int port, const std::string& address = "127.0.0.1");
/// Reads until the peer closes (or `limit` bytes, or a receive time-out of `seconds`).
std::string readAll(tcp::socket& s, std::size_t limit = std::size_t(-1), int seconds = 10);
/// Standard Base64, for the expected Proxy-Authorization value.
std::string base64Of(const std::string& text);

struct CurlResult {
    int exitCode = -1;
    std::string output;
};
/// Runs the real curl without a shell; never goes through a proxy from the environment. With
/// `asUser`, curl runs as that user id (and the group of the same number, no other groups).
CurlResult curl(std::vector<std::string> args, std::optional<unsigned> asUser = std::nullopt);

}  // namespace vantrel::test
