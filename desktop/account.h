// The account client: who is signed in to the account service, the session's bearer
// token, a browser sign-in in progress, and the four account actions of the console
// ("status", "start", "cancel", "logout").
//
// Nothing is persisted: a restart signs the user out. A build without an account service
// address answers every action with the state "unavailable".
//
// Threads: `command` runs as a coroutine on any executor of the async runtime; commands
// are served one at a time in arrival order by a fair asynchronous mutex, which guards all
// of the client's state. The browser sign-in task runs on its own strand and never touches
// that state; the next "status" collects its outcome. The client must outlive its
// commands and is destroyed on no runtime thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include "account_address.h"
#include "account_records.h"
#include "adapters/net/http_client.h"
#include "browser_login.h"
#include "browser_opener.h"
#include "async_mutex.h"

namespace desktop::account {

struct AccountOptions {
    browser_login::Limits limits;
    // The current Unix time in seconds, against which a session's expiry is checked.
    std::function<std::int64_t()> now;
    // Called on the sign-in task's strand whenever a browser sign-in task has ended.
    std::function<void()> sign_in_finished;
    tavq_lib::net::HttpClientOptions http;
};

class AccountClient {
public:
    // `base`: nullopt when the build carries no address (see configured_base_address()).
    // `ex`: where browser sign-in tasks run.
    AccountClient(boost::asio::any_io_executor ex, std::optional<BaseAddress> base,
                  std::shared_ptr<browser_login::BrowserOpener> opener, AccountOptions options = {});
    ~AccountClient();
    AccountClient(const AccountClient&) = delete;
    AccountClient& operator=(const AccountClient&) = delete;

    // Whether the build carries an account service address (valid or not).
    bool configured() const { return base_.has_value(); }

    // One account action: the reply, or the Chinese error text to show.
    boost::asio::awaitable<tl::expected<AccountReply, std::string>> command(AccountAction action);

private:
    boost::asio::awaitable<tl::expected<AccountReply, std::string>> status();
    boost::asio::awaitable<tl::expected<AccountReply, std::string>> start();
    boost::asio::awaitable<tl::expected<AccountReply, std::string>> cancel();
    boost::asio::awaitable<tl::expected<AccountReply, std::string>> logout();
    void forget_session();
    std::string url(std::string_view path) const;
    // Sends a request without a body to `path` under the service address, with the
    // session's token.
    boost::asio::awaitable<tavq_lib::net::HttpResult> send_with_token(tavq_lib::net::HttpMethod method,
                                                                      std::string_view path);

    struct PendingBrowser {
        std::string login_url;
        std::shared_ptr<browser_login::SignInTask> task;
    };

    boost::asio::any_io_executor executor_;
    std::optional<BaseAddress> base_;
    std::shared_ptr<browser_login::BrowserOpener> opener_;
    AccountOptions options_;

    AsyncMutex mutex_;
    // Guarded by mutex_.
    std::optional<AccountStatus> status_;
    std::string token_;
    std::optional<PendingBrowser> pending_;
    std::shared_ptr<tavq_lib::net::HttpClient> http_;
};

// The console command "account_command": `args` is {"command": {"action": …}} (taken by
// value: the coroutine may start after the caller's temporaries are gone). Gives the
// account reply as JSON, or the error text (the shell's own for arguments that do not
// decode).
boost::asio::awaitable<tl::expected<nlohmann::json, std::string>> account_command(AccountClient& client,
                                                                                nlohmann::json args);

// The console command "account_configured": a constant of the build.
nlohmann::json account_configured(const AccountClient& client);

}  // namespace desktop::account
