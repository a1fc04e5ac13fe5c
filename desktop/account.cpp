#include "account.h"

#include <chrono>

#include <boost/asio/use_awaitable.hpp>

#include "account_texts.h"

namespace desktop::account {
namespace {

namespace asio = boost::asio;
using Reply = tl::expected<AccountReply, std::string>;

tl::unexpected<std::string> error(std::string_view text) { return tl::unexpected(std::string(text)); }

AccountReply reply(AccountState state) { return AccountReply{state, std::nullopt}; }

// The account service's answers are a few small JSON objects.
constexpr std::size_t kMaxAnswerBytes = 64 * 1024;

std::int64_t system_now() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

}  // namespace

AccountClient::AccountClient(asio::any_io_executor ex, std::optional<BaseAddress> base,
                             std::shared_ptr<browser_login::BrowserOpener> opener, AccountOptions options)
    : executor_(std::move(ex)), base_(std::move(base)), opener_(std::move(opener)), options_(std::move(options)) {
    if (!options_.now) options_.now = system_now;
}

AccountClient::~AccountClient() {
    // A sign-in in progress has nobody left to collect it.
    if (pending_) pending_->task->abandon();
}

std::string AccountClient::url(std::string_view path) const {
    return resolve_url(**base_, path).value_or(std::string());
}

asio::awaitable<tavq_lib::net::HttpResult> AccountClient::send_with_token(tavq_lib::net::HttpMethod method,
                                                                         std::string_view path) {
    tavq_lib::net::HttpRequest request;
    request.method = method;
    request.url = url(path);
    request.bearer = token_;
    request.max_body_bytes = kMaxAnswerBytes;
    co_return co_await http_->async_send(std::move(request), asio::use_awaitable);
}

void AccountClient::forget_session() {
    status_.reset();
    token_.clear();
}

asio::awaitable<Reply> AccountClient::command(AccountAction action) {
    AsyncMutex::Guard guard = co_await mutex_.lock();
    if (!base_) co_return reply(AccountState::Unavailable);
    if (!*base_) co_return error(base_->error());
    if (!http_) {
        auto created = tavq_lib::net::HttpClient::create(options_.http);
        if (!created) co_return error(texts::kClientInit);
        http_ = std::move(*created);
    }
    switch (action) {
    case AccountAction::Status: co_return co_await status();
    case AccountAction::Start: co_return co_await start();
    case AccountAction::Cancel: co_return co_await cancel();
    case AccountAction::Logout: co_return co_await logout();
    }
    co_return reply(AccountState::SignedOut);
}

asio::awaitable<Reply> AccountClient::status() {
    if (pending_) {
        std::optional<browser_login::Outcome> outcome = pending_->task->outcome();
        if (!outcome) co_return reply(AccountState::WaitingForBrowser);
        pending_.reset();
        if (!*outcome) co_return error(outcome->error());
        SignedIn& signed_in = **outcome;
        status_ = AccountStatus{std::move(signed_in.user), signed_in.expires_at};
        token_ = std::move(signed_in.token);
        co_return AccountReply{AccountState::SignedIn, status_};
    }
    if (!status_) co_return reply(AccountState::SignedOut);
    if (options_.now() >= status_->expires_at) {
        forget_session();
        co_return reply(AccountState::SignedOut);
    }
    tavq_lib::net::HttpResult result = co_await send_with_token(tavq_lib::net::HttpMethod::Get, "v1/account/me");
    if (!result) co_return error(texts::kUnreachable);
    if (result->status == 401) {
        forget_session();
        co_return reply(AccountState::SignedOut);
    }
    if (!result->success()) co_return error(status_text(result->status));
    auto fresh = decode_account_status(result->body);
    if (!fresh) co_return error(texts::kBadAnswer);
    status_ = std::move(*fresh);
    co_return AccountReply{AccountState::SignedIn, status_};
}

asio::awaitable<Reply> AccountClient::start() {
    if (status_) co_return AccountReply{AccountState::SignedIn, status_};
    if (pending_) {
        if (pending_->task->finished()) co_return error(texts::kRefreshFirst);
        if (auto opened = opener_->open(pending_->login_url); !opened) co_return error(texts::kBrowser);
        co_return reply(AccountState::WaitingForBrowser);
    }
    auto started = browser_login::start(executor_, **base_, http_, *opener_, options_.limits,
                                        options_.sign_in_finished);
    if (!started) co_return error(started.error());
    pending_ = PendingBrowser{std::move(started->login_url), std::move(started->task)};
    co_return reply(AccountState::WaitingForBrowser);
}

asio::awaitable<Reply> AccountClient::cancel() {
    if (pending_) {
        std::shared_ptr<browser_login::SignInTask> task = pending_->task;
        pending_.reset();
        co_await task->cancel();
    }
    co_return reply(AccountState::SignedOut);
}

asio::awaitable<Reply> AccountClient::logout() {
    if (!status_) co_return reply(AccountState::SignedOut);
    tavq_lib::net::HttpResult result = co_await send_with_token(tavq_lib::net::HttpMethod::Post, "v1/account/logout");
    if (!result) co_return error(texts::kUnreachable);
    if (result->status != 204) co_return error(status_text(result->status));
    forget_session();
    co_return reply(AccountState::SignedOut);
}

asio::awaitable<tl::expected<nlohmann::json, std::string>> account_command(AccountClient& client,
                                                                         nlohmann::json args) {
    std::optional<AccountAction> action;
    if (args.is_object()) {
        auto command = args.find("command");
        if (command != args.end() && command->is_object()) {
            auto name = command->find("action");
            if (name != command->end() && name->is_string()) action = parse_action(name->get<std::string>());
        }
    }
    if (!action) co_return tl::unexpected(std::string(texts::kBadArguments));
    Reply result = co_await client.command(*action);
    if (!result) co_return tl::unexpected(std::move(result.error()));
    co_return to_json(*result);
}

nlohmann::json account_configured(const AccountClient& client) { return client.configured(); }

}  // namespace desktop::account
