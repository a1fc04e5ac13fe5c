// The one translation unit of the program that compiles Boost.Beast's client side (it is
// slow to compile; keep WebSocket code here).
#include "adapters/net/ws_connection.h"

#include <deque>
#include <mutex>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "adapters/net/test_seams.h"

namespace tavq_lib::net {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace ssl = boost::asio::ssl;
namespace websocket = boost::beast::websocket;
using tcp = boost::asio::ip::tcp;
using boost::system::error_code;

struct WsConnection::Impl {
    Impl(const asio::any_io_executor& executor, std::shared_ptr<ssl::context> context)
        : tls(std::move(context)), ws(executor, *tls), wake(executor) {}

    std::shared_ptr<ssl::context> tls;  // outlives the stream that refers to it
    websocket::stream<beast::ssl_stream<beast::tcp_stream>> ws;
    asio::steady_timer wake;  // cancelled by the reader whenever something arrives
    std::deque<WsMessage> queue;
    bool closed = false;
    std::optional<std::string> error;

    void shut() {
        error_code ignored;
        beast::get_lowest_layer(ws).socket().close(ignored);
    }
};

namespace {

// Shared between `open` and its time-limit handler, which may run after `open` returned.
struct OpenState {
    explicit OpenState(const asio::any_io_executor& executor) : resolver(executor) {}
    tcp::resolver resolver;
    std::weak_ptr<WsConnection::Impl> impl;
    bool timed_out = false;
    bool done = false;
};

// The TLS client context: the system's trust store (and in testing builds the test CA),
// peer verification on. Loading the store costs tens of milliseconds, so one context is
// shared by every connection while the trusted files stay the same; OpenSSL allows
// concurrent use of a context once it is set up.
tl::expected<std::shared_ptr<ssl::context>, std::string> client_context() {
    static std::mutex mutex;
    static std::shared_ptr<ssl::context> cached;
    static std::optional<std::string> cached_ca;
    auto ca = test_ca_file();
    std::lock_guard lock(mutex);
    if (cached && cached_ca == ca) return cached;
    auto tls = std::make_shared<ssl::context>(ssl::context::tls_client);
    error_code ec;
    tls->set_default_verify_paths(ec);
    if (ca) {
        tls->load_verify_file(*ca, ec);
        if (ec) return tl::unexpected("无法读取测试 CA：" + ec.message());
    }
    tls->set_verify_mode(ssl::verify_peer);
    cached = tls;
    cached_ca = ca;
    return tls;
}

bool ends_stream(const error_code& ec) {
    return ec == websocket::error::closed || ec == beast::http::error::end_of_stream ||
           ec == asio::error::eof || ec == ssl::error::stream_truncated;
}

// Keeps one read pending for the life of the connection and queues what arrives.
asio::awaitable<void> run_reader(std::shared_ptr<WsConnection::Impl> self) {
    for (;;) {
        beast::flat_buffer buffer;
        error_code ec;
        co_await self->ws.async_read(buffer, asio::redirect_error(asio::use_awaitable, ec));
        if (ec) {
            if (ends_stream(ec))
                self->closed = true;
            else
                self->error = ec.message();
            self->wake.cancel();
            co_return;
        }
        self->queue.push_back(WsMessage{self->ws.got_text(), beast::buffers_to_string(buffer.data())});
        self->wake.cancel();
    }
}

}  // namespace

WsConnection::WsConnection(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

WsConnection::~WsConnection() {
    if (impl_) impl_->shut();
}

asio::awaitable<tl::expected<std::unique_ptr<WsConnection>, WsOpenError>> WsConnection::open(
    WsEndpoint endpoint, std::chrono::milliseconds limit) {
    using Result = tl::expected<std::unique_ptr<WsConnection>, WsOpenError>;
    auto executor = co_await asio::this_coro::executor;
    error_code ec;

    auto tls = client_context();
    if (!tls) co_return Result(tl::unexpect, WsOpenError{false, tls.error()});
    auto impl = std::make_shared<Impl>(executor, std::move(*tls));
    impl->ws.next_layer().set_verify_callback(ssl::host_name_verification(endpoint.host));
    if (!SSL_set_tlsext_host_name(impl->ws.next_layer().native_handle(), endpoint.host.c_str()))
        co_return Result(tl::unexpect, WsOpenError{false, "无法设置 TLS 服务器名称"});

    auto state = std::make_shared<OpenState>(executor);
    state->impl = impl;
    asio::steady_timer deadline(executor);
    deadline.expires_after(limit);
    auto on_deadline = [state](const error_code& timer_ec) {
        if (timer_ec || state->done) return;
        state->timed_out = true;
        state->resolver.cancel();
        if (auto live = state->impl.lock()) live->shut();
    };
    deadline.async_wait(on_deadline);
    auto fail = [&](const std::string& detail) {
        state->done = true;
        deadline.cancel();
        return Result(tl::unexpect, WsOpenError{state->timed_out, state->timed_out ? "" : detail});
    };

    std::vector<tcp::endpoint> targets;
    if (auto redirect = test_host_override(endpoint.host)) {
        targets.emplace_back(asio::ip::make_address(redirect->address, ec), redirect->port);
        if (ec) co_return fail(ec.message());
    } else {
        auto found = co_await state->resolver.async_resolve(
            endpoint.host, std::to_string(endpoint.port), asio::redirect_error(asio::use_awaitable, ec));
        if (ec) co_return fail(ec.message());
        for (const auto& entry : found) targets.push_back(entry.endpoint());
    }

    co_await beast::get_lowest_layer(impl->ws).async_connect(
        targets, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return fail(ec.message());
    // Small frames (streamed audio, short commands) go out at once, not after an ACK.
    beast::get_lowest_layer(impl->ws).socket().set_option(tcp::no_delay(true), ec);
    co_await impl->ws.next_layer().async_handshake(ssl::stream_base::client,
                                                   asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return fail(ec.message());

    auto headers = endpoint.headers;
    auto decorate = [headers](websocket::request_type& request) {
        for (const auto& [name, value] : headers) request.set(name, value);
    };
    impl->ws.set_option(websocket::stream_base::decorator(decorate));
    if (endpoint.max_message != 0) impl->ws.read_message_max(endpoint.max_message);
    std::string host_header = endpoint.host;
    if (endpoint.port != 443) host_header += ":" + std::to_string(endpoint.port);
    websocket::response_type response;
    co_await impl->ws.async_handshake(response, host_header, endpoint.target,
                                      asio::redirect_error(asio::use_awaitable, ec));
    if (ec) {
        std::string detail = ec.message();
        unsigned status = response.result_int();
        if (status != 0 && status != 101) detail += "（HTTP " + std::to_string(status) + "）";
        auto failed = fail(detail);
        if (!state->timed_out && status != 101) failed.error().http_status = status;
        co_return failed;
    }
    if (state->timed_out) co_return fail("");
    state->done = true;
    deadline.cancel();

    impl->ws.text(true);
    // A speech service's message carries a stretch of audio (hex or base64): 8 MiB holds
    // over a minute of it. A larger one ends the connection with an error instead of
    // growing the buffer.
    impl->ws.read_message_max(8 * 1024 * 1024);
    asio::co_spawn(executor, run_reader(impl), asio::detached);
    co_return Result(std::unique_ptr<WsConnection>(new WsConnection(std::move(impl))));
}

asio::awaitable<tl::expected<void, std::string>> WsConnection::send_text(std::string text) {
    error_code ec;
    impl_->ws.text(true);
    co_await impl_->ws.async_write(asio::buffer(text), asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return tl::expected<void, std::string>(tl::unexpect, ec.message());
    co_return tl::expected<void, std::string>{};
}

asio::awaitable<tl::expected<void, std::string>> WsConnection::send_binary(std::string bytes) {
    error_code ec;
    impl_->ws.binary(true);
    co_await impl_->ws.async_write(asio::buffer(bytes), asio::redirect_error(asio::use_awaitable, ec));
    impl_->ws.text(true);
    if (ec) co_return tl::expected<void, std::string>(tl::unexpect, ec.message());
    co_return tl::expected<void, std::string>{};
}

void WsConnection::notify() { impl_->wake.cancel(); }

asio::awaitable<WsRead> WsConnection::read(std::chrono::milliseconds wait) {
    auto take = [this]() -> std::optional<WsRead> {
        if (!impl_->queue.empty()) {
            WsRead out{WsRead::Kind::message, std::move(impl_->queue.front()), {}};
            impl_->queue.pop_front();
            return out;
        }
        if (impl_->error) return WsRead{WsRead::Kind::error, {}, *impl_->error};
        if (impl_->closed) return WsRead{WsRead::Kind::closed, {}, {}};
        return std::nullopt;
    };
    if (auto ready = take()) co_return std::move(*ready);
    impl_->wake.expires_after(wait);
    error_code ec;
    co_await impl_->wake.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    if (auto ready = take()) co_return std::move(*ready);
    co_return WsRead{WsRead::Kind::idle, {}, {}};
}

asio::awaitable<void> WsConnection::close() {
    if (beast::get_lowest_layer(impl_->ws).socket().is_open() && !impl_->closed && !impl_->error) {
        beast::get_lowest_layer(impl_->ws).expires_after(std::chrono::seconds(1));
        error_code ec;
        co_await impl_->ws.async_close(websocket::close_code::normal,
                                       asio::redirect_error(asio::use_awaitable, ec));
    }
    impl_->shut();
}

std::optional<std::string> header_value_problem(std::string_view value) {
    for (unsigned char c : value)
        if ((c < 0x20 && c != '\t') || c == 0x7F) return std::string("包含控制字符");
    return std::nullopt;
}

std::optional<std::string> target_problem(std::string_view text) {
    if (text.empty() || text.front() != '/') return std::string("路径必须以 / 开头");
    for (unsigned char c : text)
        if (c <= 0x20 || c >= 0x7F || c == '#') return std::string("包含不允许出现在地址中的字符");
    return std::nullopt;
}

}  // namespace tavq_lib::net
