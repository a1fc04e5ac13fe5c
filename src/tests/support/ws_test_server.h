// A loopback TLS WebSocket server that plays a script against each connection, for tests
// of the streaming speech clients. It runs on its own thread; scripts are coroutines on
// that thread. What the clients sent is recorded and readable from any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "test_pki.h"

namespace tavq_lib::testing {

// One accepted connection, as its script sees it.
class WsPeer {
public:
    virtual ~WsPeer() = default;
    // TLS handshake and the upgrade request; false when the client gave up.
    virtual boost::asio::awaitable<bool> read_upgrade() = 0;
    virtual boost::asio::awaitable<bool> accept() = 0;         // completes the upgrade
    virtual boost::asio::awaitable<void> reject(unsigned status) = 0;  // HTTP answer instead
    // A plain HTTP answer to a request that is no upgrade; the connection then closes.
    virtual boost::asio::awaitable<void> respond(unsigned status, std::string content_type, std::string body) = 0;
    // The same answer on a connection that stays open for the client's next request.
    virtual boost::asio::awaitable<void> respond_kept(unsigned status, std::string content_type,
                                                      std::string body) = 0;
    // The next request on a kept connection (method, target, headers and body as after
    // read_upgrade); false when the client closed it or went away.
    virtual boost::asio::awaitable<bool> read_request() = 0;
    virtual boost::asio::awaitable<void> send_text(std::string text) = 0;
    virtual boost::asio::awaitable<void> send_binary(std::string bytes) = 0;
    // The next text or binary message; nothing once the client closed or went away.
    virtual boost::asio::awaitable<std::optional<std::string>> receive() = 0;
    virtual boost::asio::awaitable<void> close() = 0;  // a WebSocket close
    virtual void drop() = 0;                            // the TCP connection, at once
    // Reads and drops messages until the client leaves (silence).
    virtual boost::asio::awaitable<void> wait_gone() = 0;
    // Does nothing at all, not even the TLS handshake, until the server stops.
    virtual boost::asio::awaitable<void> stall() = 0;

    // Valid after read_upgrade.
    std::string method;  // "GET", "POST", …
    std::string target;
    std::map<std::string, std::string> headers;  // names in lower case
    std::string body;        // the request's body
    bool upgrade = false;    // the request asks for a WebSocket upgrade
    bool last_binary = false;  // the message receive() returned last was binary
};

struct ServerRecord {
    int connection = 0;             // 1, 2, … in accept order
    std::string target;             // the upgrade request's target
    std::map<std::string, std::string> headers;
    std::vector<std::string> received;  // text messages, in order
    std::size_t binary_frames = 0;      // binary messages received
    std::size_t binary_bytes = 0;
    std::vector<std::chrono::steady_clock::time_point> received_at;
    std::chrono::steady_clock::time_point accepted_at;   // TCP connection accepted
    std::chrono::steady_clock::time_point last_sent_at;  // last message written
};

class WsTestServer {
public:
    using Script = std::function<boost::asio::awaitable<void>(WsPeer&)>;

    WsTestServer(const TestPki& pki, Script script);
    ~WsTestServer();
    WsTestServer(const WsTestServer&) = delete;
    WsTestServer& operator=(const WsTestServer&) = delete;

    std::uint16_t port() const { return port_; }
    // "host=127.0.0.1:port" for CORVANTINE_TEST_HOSTS.
    std::string rule(const std::string& host) const;
    std::vector<ServerRecord> records() const;

    // A loopback port on which nothing listens (connections are refused).
    static std::uint16_t closed_port();

    struct Impl;

private:
    std::shared_ptr<Impl> impl_;
    std::uint16_t port_ = 0;
};

// Sets environment variables for the life of the object and restores them after.
class ScopedEnv {
public:
    ScopedEnv(std::initializer_list<std::pair<const char*, std::optional<std::string>>> values);
    ~ScopedEnv();

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

}  // namespace tavq_lib::testing
