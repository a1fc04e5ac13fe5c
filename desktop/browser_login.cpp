#include "browser_login.h"

#include <fcntl.h>

#include <array>
#include <exception>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <nlohmann/json.hpp>

#include "account_address.h"
#include "account_texts.h"
#include "util/text.h"

namespace desktop::browser_login {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
namespace texts = account::texts;

void close_quietly(tcp::socket& socket) {
    boost::system::error_code ignored;
    socket.shutdown(tcp::socket::shutdown_both, ignored);
    socket.close(ignored);
}

}  // namespace

std::string answer_page(bool signed_in) {
    std::string_view status = signed_in ? "200 OK" : "400 Bad Request";
    std::string_view title = signed_in ? "登录成功" : "授权未完成";
    std::string_view paragraph = signed_in ? "可以关闭此页面，返回 Corvantine。" : "请返回 Corvantine 并重新发起登录。";
    std::string body = "<!doctype html><html lang='zh-CN'><meta charset='utf-8'><title>";
    body.append(title).append("</title><h1>").append(title).append("</h1><p>").append(paragraph).append("</p></html>");
    std::string out = "HTTP/1.1 ";
    out.append(status)
        .append("\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: ")
        .append(std::to_string(body.size()))
        .append("\r\nCache-Control: no-store\r\nReferrer-Policy: no-referrer\r\n"
                "Content-Security-Policy: default-src 'none'; frame-ancestors 'none'\r\n"
                "Connection: close\r\n\r\n")
        .append(body);
    return out;
}

// --- The sign-in ------------------------------------------------------------------------

struct SignInTask::Private {};

SignInTask::SignInTask(const Private&, asio::any_io_executor ex, Limits limits)
    : strand_(asio::make_strand(ex)), limits_(limits), acceptor_(strand_), deadline_(strand_) {}

std::optional<Outcome> SignInTask::outcome() const {
    std::lock_guard lock(outcome_mutex_);
    return outcome_;
}

void SignInTask::publish(Outcome outcome) {
    std::lock_guard lock(outcome_mutex_);
    if (!outcome_) outcome_ = std::move(outcome);
}

void SignInTask::close_all() {
    boost::system::error_code ignored;
    acceptor_.close(ignored);
    if (current_) close_quietly(*current_);
}

void SignInTask::on_deadline() {
    if (!waiting_) return;
    timed_out_ = true;
    close_all();
}

asio::awaitable<void> SignInTask::abort_on_strand(std::shared_ptr<SignInTask> self) {
    self->cancelled_ = true;
    self->abort_->store(true);
    self->deadline_.cancel();
    self->close_all();
    co_return;
}

asio::awaitable<void> SignInTask::cancel() {
    abort_->store(true);  // lets an exchange in flight give up at once
    co_await asio::co_spawn(strand_, abort_on_strand(shared_from_this()), asio::use_awaitable);
}

void SignInTask::abandon() {
    abort_->store(true);
    asio::co_spawn(strand_, abort_on_strand(shared_from_this()), asio::detached);
}

asio::awaitable<std::optional<std::string>> SignInTask::read_head(std::shared_ptr<tcp::socket> socket) {
    auto timer = std::make_shared<asio::steady_timer>(strand_, limits_.head);
    auto expire = [socket](boost::system::error_code ec) {
        if (!ec) close_quietly(*socket);
    };
    timer->async_wait(expire);

    std::string bytes;
    std::array<char, kHeadPiece> piece{};
    std::optional<std::string> head;
    while (bytes.size() < kHeadLimit) {
        boost::system::error_code ec;
        std::size_t room = std::min(kHeadPiece, kHeadLimit - bytes.size());
        std::size_t n = co_await socket->async_read_some(asio::buffer(piece.data(), room),
                                                         asio::redirect_error(asio::use_awaitable, ec));
        if (ec) break;  // closed, reset, or the time limit closed it
        bytes.append(piece.data(), n);
        if (auto end = bytes.find("\r\n\r\n"); end != std::string::npos) {
            bytes.resize(end + 4);
            if (tavq_lib::util::valid_utf8(bytes)) head = std::move(bytes);
            break;
        }
    }
    timer->cancel();
    co_return head;
}

asio::awaitable<void> SignInTask::write_page(std::shared_ptr<tcp::socket> socket, bool signed_in) {
    auto timer = std::make_shared<asio::steady_timer>(strand_, limits_.write);
    auto expire = [socket](boost::system::error_code ec) {
        if (!ec) close_quietly(*socket);
    };
    timer->async_wait(expire);
    auto page = std::make_shared<std::string>(answer_page(signed_in));
    boost::system::error_code ec;  // a failed write changes nothing
    co_await asio::async_write(*socket, asio::buffer(*page), asio::redirect_error(asio::use_awaitable, ec));
    timer->cancel();
}

asio::awaitable<Outcome> SignInTask::exchange(std::string code) {
    nlohmann::ordered_json body = {{"code", code}, {"code_verifier", verifier_}, {"redirect_uri", redirect_uri_}};
    tavq_lib::net::HttpRequest request;
    request.method = tavq_lib::net::HttpMethod::Post;
    request.url = exchange_url_;
    request.body = body.dump();
    request.abort = abort_;
    request.max_body_bytes = 64 * 1024;  // a token and a user record
    tavq_lib::net::HttpResult result = co_await http_->async_send(std::move(request), asio::use_awaitable);
    if (!result) co_return tl::unexpected(std::string(texts::kUnreachable));
    if (!result->success()) co_return tl::unexpected(std::string(account::status_text(result->status)));
    auto signed_in = account::decode_signed_in(result->body);
    if (!signed_in) co_return tl::unexpected(std::string(texts::kBadAnswer));
    co_return std::move(*signed_in);
}

asio::awaitable<void> SignInTask::run(std::shared_ptr<SignInTask> self) {
    auto weak = std::weak_ptr<SignInTask>(self);
    auto deadline = [weak](boost::system::error_code ec) {
        if (auto task = weak.lock(); task && !ec) task->on_deadline();
    };
    self->deadline_.async_wait(deadline);

    std::shared_ptr<tcp::socket> kept;
    std::string code;
    while (true) {
        auto socket = std::make_shared<tcp::socket>(self->strand_);
        boost::system::error_code ec;
        co_await self->acceptor_.async_accept(*socket, asio::redirect_error(asio::use_awaitable, ec));
        if (self->cancelled_) co_return;
        if (self->timed_out_) {
            self->publish(tl::unexpected(std::string(texts::kTimedOut)));
            co_return;
        }
        if (ec == asio::error::connection_aborted) continue;  // the client gave up before we took it
        // Asio accepts without SOCK_CLOEXEC: no child process may inherit the browser's
        // connection.
        if (!ec) ::fcntl(socket->native_handle(), F_SETFD, FD_CLOEXEC);
        if (ec) {
            self->publish(tl::unexpected(std::string(texts::kAccept)));
            co_return;
        }
        self->current_ = socket;
        std::optional<std::string> head = co_await self->read_head(socket);
        if (self->cancelled_) co_return;
        if (self->timed_out_) {
            self->publish(tl::unexpected(std::string(texts::kTimedOut)));
            co_return;
        }
        if (!head) {
            close_quietly(*socket);
            continue;
        }
        std::string_view line(*head);
        line = line.substr(0, line.find("\r\n"));
        if (auto valid = parse_callback(line, self->state_)) {
            code = std::move(*valid);
            kept = socket;
            break;
        }
        co_await self->write_page(socket, false);
        close_quietly(*socket);
        if (self->cancelled_) co_return;
        if (self->timed_out_) {
            self->publish(tl::unexpected(std::string(texts::kTimedOut)));
            co_return;
        }
    }

    // A valid callback: no more waiting, nothing more to accept.
    self->waiting_ = false;
    self->deadline_.cancel();
    boost::system::error_code ignored;
    self->acceptor_.close(ignored);

    Outcome outcome = co_await self->exchange(std::move(code));
    if (self->cancelled_) co_return;
    bool signed_in = outcome.has_value();
    self->publish(std::move(outcome));
    co_await self->write_page(kept, signed_in);
    close_quietly(*kept);
}

tl::expected<Started, std::string> start(asio::any_io_executor ex, const std::string& base,
                                         std::shared_ptr<tavq_lib::net::HttpClient> http, BrowserOpener& opener,
                                         Limits limits, std::function<void()> on_finished) {
    auto task = std::make_shared<SignInTask>(SignInTask::Private{}, ex, limits);

    // 1. The listener: IPv4 loopback, else IPv6 loopback, on a port the system picks.
    auto listen = [&task](const asio::ip::address& address) {
        boost::system::error_code ec;
        tcp::endpoint endpoint(address, 0);
        task->acceptor_.open(endpoint.protocol(), ec);
        if (!ec) task->acceptor_.bind(endpoint, ec);
        if (!ec) task->acceptor_.listen(asio::socket_base::max_listen_connections, ec);
        if (ec) {
            boost::system::error_code ignored;
            task->acceptor_.close(ignored);
        }
        return !ec;
    };
    if (!listen(asio::ip::address_v4::loopback()) && !listen(asio::ip::address_v6::loopback()))
        return tl::unexpected(std::string(texts::kListen));
    auto fail = [&task](std::string_view text) {
        boost::system::error_code ignored;
        task->acceptor_.close(ignored);
        return tl::unexpected(std::string(text));
    };

    // 2. The redirect address.
    boost::system::error_code ec;
    tcp::endpoint local = task->acceptor_.local_endpoint(ec);
    if (ec) return fail(texts::kListenAddress);
    std::string host = local.address().is_v6() ? "[" + local.address().to_string() + "]" : local.address().to_string();
    task->redirect_uri_ = "http://" + host + ":" + std::to_string(local.port()) + std::string(kCallbackPath);
    if (!account::resolve_url(task->redirect_uri_, "")) return fail(texts::kRedirect);

    // 3. The secrets.
    auto state = random_value();
    if (!state) return fail(state.error());
    auto verifier = random_value();
    if (!verifier) return fail(verifier.error());
    task->state_ = std::move(*state);
    task->verifier_ = std::move(*verifier);

    // 4. The login page address and the exchange address.
    auto login = account::resolve_url(base, "account/login");
    auto exchange = account::resolve_url(base, "v1/account/desktop/exchange");
    if (!login || !exchange) return fail(texts::kLoginAddress);
    std::string login_url = *login + "?state=" + account::form_encode(task->state_) +
                            "&code_challenge=" + account::form_encode(code_challenge(task->verifier_)) +
                            "&redirect_uri=" + account::form_encode(task->redirect_uri_);
    task->exchange_url_ = std::move(*exchange);
    task->http_ = std::move(http);
    task->on_finished_ = std::move(on_finished);

    // 5. The browser.
    if (auto opened = opener.open(login_url); !opened) return fail(opened.error());

    // 6. The task.
    task->deadline_.expires_after(limits.total);
    auto done = [task](std::exception_ptr error) {
        if (error) task->publish(tl::unexpected(std::string(texts::kSignInBroken)));
        boost::system::error_code ignored;
        task->acceptor_.close(ignored);
        task->deadline_.cancel();
        if (task->on_finished_) task->on_finished_();
    };
    asio::co_spawn(task->strand_, SignInTask::run(task), std::move(done));
    return Started{std::move(login_url), task};
}

}  // namespace desktop::browser_login
