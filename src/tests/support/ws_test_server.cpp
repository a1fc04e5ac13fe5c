// The tests' one translation unit with Boost.Beast's server side.
#include "ws_test_server.h"

#include <cstdlib>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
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

namespace tavq_lib::testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
namespace ssl = boost::asio::ssl;
namespace websocket = boost::beast::websocket;
using tcp = boost::asio::ip::tcp;
using boost::system::error_code;

struct WsTestServer::Impl {
    Impl() : tls(ssl::context::tls_server), acceptor(io) {}
    asio::io_context io;
    ssl::context tls;
    tcp::acceptor acceptor;
    Script script;
    std::thread thread;
    mutable std::mutex mutex;
    std::vector<ServerRecord> records;

    template <typename F>
    void update(int connection, F&& change) {
        std::lock_guard lock(mutex);
        change(records[static_cast<std::size_t>(connection - 1)]);
    }
};

namespace {

class Peer final : public WsPeer {
public:
    Peer(tcp::socket socket, WsTestServer::Impl& server, int connection)
        : ws_(std::move(socket), server.tls), server_(server), connection_(connection) {}

    asio::awaitable<bool> read_upgrade() override {
        error_code ec;
        // (co_await stands alone in its statement throughout: GCC 12 mishandles awaited
        // temporaries in conditions.)
        co_await ws_.next_layer().async_handshake(ssl::stream_base::server,
                                                  asio::redirect_error(asio::use_awaitable, ec));
        if (ec) co_return false;
        bool read = co_await read_request();
        co_return read;
    }

    asio::awaitable<bool> read_request() override {
        error_code ec;
        request_ = {};
        headers.clear();
        co_await http::async_read(ws_.next_layer(), buffer_, request_,
                                  asio::redirect_error(asio::use_awaitable, ec));
        if (ec) co_return false;
        target = std::string(request_.target());
        method = std::string(request_.method_string());
        body = request_.body();
        upgrade = websocket::is_upgrade(request_);
        for (const auto& field : request_) {
            std::string name(field.name_string());
            for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            headers[name] = std::string(field.value());
        }
        auto copy_target = target;
        auto copy_headers = headers;
        auto copy_body = body;
        auto record = [&](ServerRecord& r) {
            r.target = copy_target;
            r.headers = copy_headers;
            if (!copy_body.empty()) r.received.push_back(copy_body);
        };
        server_.update(connection_, record);
        co_return true;
    }

    asio::awaitable<bool> accept() override {
        error_code ec;
        co_await ws_.async_accept(request_, asio::redirect_error(asio::use_awaitable, ec));
        co_return !ec;
    }

    asio::awaitable<void> reject(unsigned status) override {
        http::response<http::string_body> response{static_cast<http::status>(status), 11};
        response.body() = "refused";
        response.prepare_payload();
        error_code ec;
        co_await http::async_write(ws_.next_layer(), response,
                                   asio::redirect_error(asio::use_awaitable, ec));
        drop();
    }

    asio::awaitable<void> respond(unsigned status, std::string content_type, std::string text) override {
        http::response<http::string_body> response{static_cast<http::status>(status), 11};
        response.set(http::field::content_type, content_type);
        response.set(http::field::connection, "close");
        response.body() = std::move(text);
        response.prepare_payload();
        error_code ec;
        co_await http::async_write(ws_.next_layer(), response,
                                   asio::redirect_error(asio::use_awaitable, ec));
        co_await ws_.next_layer().async_shutdown(asio::redirect_error(asio::use_awaitable, ec));
        drop();
    }

    asio::awaitable<void> respond_kept(unsigned status, std::string content_type, std::string text) override {
        http::response<http::string_body> response{static_cast<http::status>(status), 11};
        response.set(http::field::content_type, content_type);
        response.keep_alive(true);
        response.body() = std::move(text);
        response.prepare_payload();
        error_code ec;
        co_await http::async_write(ws_.next_layer(), response,
                                   asio::redirect_error(asio::use_awaitable, ec));
    }

    asio::awaitable<void> send_text(std::string text) override {
        error_code ec;
        ws_.text(true);
        co_await ws_.async_write(asio::buffer(text), asio::redirect_error(asio::use_awaitable, ec));
        mark_sent();
    }

    asio::awaitable<void> send_binary(std::string bytes) override {
        error_code ec;
        ws_.binary(true);
        co_await ws_.async_write(asio::buffer(bytes), asio::redirect_error(asio::use_awaitable, ec));
        ws_.text(true);
        mark_sent();
    }

    asio::awaitable<std::optional<std::string>> receive() override {
        beast::flat_buffer buffer;
        error_code ec;
        co_await ws_.async_read(buffer, asio::redirect_error(asio::use_awaitable, ec));
        if (ec) co_return std::nullopt;
        std::string data = beast::buffers_to_string(buffer.data());
        last_binary = !ws_.got_text();
        if (last_binary) {
            auto size = data.size();
            auto record = [size](ServerRecord& r) {
                ++r.binary_frames;
                r.binary_bytes += size;
            };
            server_.update(connection_, record);
        }
        if (ws_.got_text()) {
            auto now = std::chrono::steady_clock::now();
            auto record = [&](ServerRecord& r) {
                r.received.push_back(data);
                r.received_at.push_back(now);
            };
            server_.update(connection_, record);
        }
        co_return data;
    }

    asio::awaitable<void> close() override {
        error_code ec;
        co_await ws_.async_close(websocket::close_code::normal,
                                 asio::redirect_error(asio::use_awaitable, ec));
    }

    void drop() override {
        error_code ignored;
        beast::get_lowest_layer(ws_).socket().close(ignored);
    }

    asio::awaitable<void> wait_gone() override {
        for (;;) {
            auto message = co_await receive();
            if (!message) break;
        }
    }

    asio::awaitable<void> stall() override {
        asio::steady_timer forever(ws_.get_executor());
        forever.expires_after(std::chrono::hours(1));
        error_code ec;
        co_await forever.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    }

private:
    void mark_sent() {
        auto now = std::chrono::steady_clock::now();
        auto record = [now](ServerRecord& r) { r.last_sent_at = now; };
        server_.update(connection_, record);
    }

    websocket::stream<beast::ssl_stream<beast::tcp_stream>> ws_;
    WsTestServer::Impl& server_;
    int connection_;
    beast::flat_buffer buffer_;
    http::request<http::string_body> request_;
};

// The coroutines hold the server by plain pointer: their frames live in its io_context,
// which destroys them with itself (a shared pointer in a frame would keep both alive).
asio::awaitable<void> serve(WsTestServer::Impl* server, tcp::socket socket,
                            int connection) {
    Peer peer(std::move(socket), *server, connection);
    co_await server->script(peer);
}

asio::awaitable<void> accept_loop(WsTestServer::Impl* server) {
    for (;;) {
        error_code ec;
        tcp::socket socket = co_await server->acceptor.async_accept(
            asio::redirect_error(asio::use_awaitable, ec));
        if (ec) co_return;
        socket.set_option(tcp::no_delay(true), ec);  // frames go out as written, like a real service
        int connection = 0;
        {
            std::lock_guard lock(server->mutex);
            server->records.emplace_back();
            connection = static_cast<int>(server->records.size());
            server->records.back().connection = connection;
            server->records.back().accepted_at = std::chrono::steady_clock::now();
        }
        asio::co_spawn(server->io, serve(server, std::move(socket), connection), asio::detached);
    }
}

}  // namespace

WsTestServer::WsTestServer(const TestPki& pki, Script script) : impl_(std::make_shared<Impl>()) {
    impl_->script = std::move(script);
    impl_->tls.use_certificate_chain(asio::buffer(pki.cert_pem()));
    impl_->tls.use_private_key(asio::buffer(pki.key_pem()), ssl::context::pem);
    tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
    impl_->acceptor.open(endpoint.protocol());
    impl_->acceptor.set_option(tcp::acceptor::reuse_address(true));
    impl_->acceptor.bind(endpoint);
    impl_->acceptor.listen();
    port_ = impl_->acceptor.local_endpoint().port();
    asio::co_spawn(impl_->io, accept_loop(impl_.get()), asio::detached);
    impl_->thread = std::thread([impl = impl_] { impl->io.run(); });
}

WsTestServer::~WsTestServer() {
    impl_->io.stop();
    impl_->thread.join();
}

std::string WsTestServer::rule(const std::string& host) const {
    return host + "=127.0.0.1:" + std::to_string(port_);
}

std::vector<ServerRecord> WsTestServer::records() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->records;
}

std::uint16_t WsTestServer::closed_port() {
    asio::io_context io;
    tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    auto port = acceptor.local_endpoint().port();
    acceptor.close();
    return port;
}

ScopedEnv::ScopedEnv(
    std::initializer_list<std::pair<const char*, std::optional<std::string>>> values) {
    for (const auto& [name, value] : values) {
        const char* old = std::getenv(name);
        saved_.emplace_back(name, old != nullptr ? std::optional<std::string>(old) : std::nullopt);
        if (value)
            ::setenv(name, value->c_str(), 1);
        else
            ::unsetenv(name);
    }
}

ScopedEnv::~ScopedEnv() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
        if (it->second)
            ::setenv(it->first.c_str(), it->second->c_str(), 1);
        else
            ::unsetenv(it->first.c_str());
    }
}

}  // namespace tavq_lib::testing
