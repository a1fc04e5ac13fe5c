// A WebSocket client connection over TLS, shared by the streaming speech clients.
//
// TLS verifies the server's certificate for the host name asked for (SNI included)
// against the system's trust store. In testing builds the host may be redirected to a
// loopback address (CORVANTINE_TEST_HOSTS) and a test CA trusted in addition
// (CORVANTINE_TEST_CA_FILE); see test_seams.h.
//
// Thread: every operation runs on the executor it is awaited on, which must be
// single-threaded (an io_context run by one thread). A background reader keeps one read
// pending and queues the messages, so `read` can wait a bounded time without breaking
// the stream. Dropping the connection closes its socket at once.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <string>
#include <utility>
#include <vector>

#include <utility>  // boost/asio/awaitable.hpp uses std::exchange without it

#include <boost/asio/awaitable.hpp>
#include <tl/expected.hpp>

namespace tavq_lib::net {

struct WsEndpoint {
    std::string host;  // the name TLS verifies; also the Host header
    std::uint16_t port = 443;
    std::string target;  // path and query, e.g. "/ws/v1/t2a_v2?GroupId=1"
    std::vector<std::pair<std::string, std::string>> headers;  // extra handshake headers
    // Largest message accepted from the peer, in bytes (a larger one fails the read);
    // 0 keeps the WebSocket layer's default (16 MiB).
    std::size_t max_message = 0;
};

struct WsOpenError {
    bool timed_out = false;  // the limit expired; otherwise the detail says what failed
    std::string detail;
    // The HTTP status the server answered the upgrade with instead of 101 (e.g. 401);
    // 0 when the failure came before an answer.
    unsigned http_status = 0;
};

struct WsMessage {
    bool text = true;  // a text frame; otherwise binary
    std::string data;
};

struct WsRead {
    enum class Kind { message, idle, closed, error };
    Kind kind = Kind::idle;
    WsMessage message;   // for message
    std::string error;   // for error: the transport's text
};

class WsConnection {
public:
    // TCP connect, TLS handshake and WebSocket upgrade, all within `limit`.
    static boost::asio::awaitable<tl::expected<std::unique_ptr<WsConnection>, WsOpenError>> open(
        WsEndpoint endpoint, std::chrono::milliseconds limit);

    ~WsConnection();
    WsConnection(const WsConnection&) = delete;
    WsConnection& operator=(const WsConnection&) = delete;

    // One text frame, written whole. Error: the transport's text.
    boost::asio::awaitable<tl::expected<void, std::string>> send_text(std::string text);

    // One binary frame, written whole. Error: the transport's text. One write at a time:
    // a send must complete before the next one starts (reads may be pending meanwhile).
    boost::asio::awaitable<tl::expected<void, std::string>> send_binary(std::string bytes);

    // Ends a `read` that is waiting now: it returns idle at once (or what has arrived).
    // Call on the connection's executor; a call while no read waits does nothing.
    void notify();

    // The next queued message, waiting at most `wait` for one: idle when none came; closed
    // once the peer closed or the stream ended (and ever after); error on a read failure.
    // Control frames never show up here (pings are answered by the WebSocket layer).
    boost::asio::awaitable<WsRead> read(std::chrono::milliseconds wait);

    // A polite close, bounded to one second; then the socket is shut.
    boost::asio::awaitable<void> close();

    struct Impl;

private:
    explicit WsConnection(std::shared_ptr<Impl> impl);
    std::shared_ptr<Impl> impl_;
};

// True when `value` may stand in an HTTP header (no CR, LF, NUL or other control
// character but tab); otherwise the reason.
std::optional<std::string> header_value_problem(std::string_view value);

// True when `text` may stand in a request target (visible ASCII, no space, no '#').
std::optional<std::string> target_problem(std::string_view text);

}  // namespace tavq_lib::net
