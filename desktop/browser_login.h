// Signing in through the user's default browser with PKCE.
//
// `start` opens a one-shot HTTP listener on the loopback interface, opens the account
// service's login page with a random state and the S256 challenge of a random verifier,
// and runs the sign-in task: it waits (at most `Limits::total`) for the browser to come
// back to "/account/callback" with an authorisation code, exchanges the code and the
// verifier for a session at the service, answers the browser with a small Chinese page
// and ends with the `SignedIn` record or an error text. Browser requests that are not a
// valid callback never end the task: they get the failure page or are closed.
//
// The state, the verifier, the code and the token are secrets: they appear in no log and
// no error text. The state travels only in the login page address and the callback.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <tl/expected.hpp>

#include "account_records.h"
#include "adapters/net/http_client.h"
#include "browser_login_request.h"
#include "browser_opener.h"

namespace desktop::browser_login {

// Time limits of a sign-in. Tests shorten them; the product uses the defaults.
struct Limits {
    std::chrono::steady_clock::duration total = std::chrono::seconds(600);  // waiting for the callback
    std::chrono::steady_clock::duration head = std::chrono::seconds(2);     // one request head
    std::chrono::steady_clock::duration write = std::chrono::seconds(2);    // one answer page
};

inline constexpr std::size_t kHeadPiece = 512;   // bytes read at a time
inline constexpr std::size_t kHeadLimit = 8192;  // bytes a request head may take

// The complete HTTP answer (head and body) sent to the browser: "200 OK" and
// "登录成功" when `signed_in`, else "400 Bad Request" and "授权未完成".
std::string answer_page(bool signed_in);

// --- The sign-in ------------------------------------------------------------------------

using Outcome = tl::expected<account::SignedIn, std::string>;
struct Started;
class SignInTask;

// One sign-in, shared by the running task and its owner (the account client).
// `finished`/`outcome` may be called from any thread; `cancel` from a coroutine on any
// executor. Everything else runs on the task's strand.
class SignInTask : public std::enable_shared_from_this<SignInTask> {
public:
    // The task's result once it has one (the browser may still be receiving its page);
    // nullopt while it runs. A task that ended abnormally gives "无法完成浏览器登录。".
    std::optional<Outcome> outcome() const;
    bool finished() const { return outcome().has_value(); }

    // Aborts the sign-in: the listener and any browser connection are closed before this
    // completes, an exchange in flight is abandoned, the browser gets no answer.
    boost::asio::awaitable<void> cancel();
    // The same without waiting for it: for owners that go away (any thread).
    void abandon();

    const std::string& redirect_uri() const { return redirect_uri_; }

    // Internal: use `start`.
    struct Private;
    SignInTask(const Private&, boost::asio::any_io_executor ex, Limits limits);

private:
    friend tl::expected<Started, std::string> start(boost::asio::any_io_executor,
                                                    const std::string&,
                                                    std::shared_ptr<tavq_lib::net::HttpClient>, BrowserOpener&,
                                                    Limits, std::function<void()>);
    using tcp = boost::asio::ip::tcp;

    static boost::asio::awaitable<void> run(std::shared_ptr<SignInTask> self);
    static boost::asio::awaitable<void> abort_on_strand(std::shared_ptr<SignInTask> self);
    boost::asio::awaitable<std::optional<std::string>> read_head(std::shared_ptr<tcp::socket> socket);
    boost::asio::awaitable<void> write_page(std::shared_ptr<tcp::socket> socket, bool signed_in);
    boost::asio::awaitable<Outcome> exchange(std::string code);
    void publish(Outcome outcome);
    void on_deadline();
    void close_all();

    boost::asio::strand<boost::asio::any_io_executor> strand_;
    Limits limits_;
    tcp::acceptor acceptor_;
    boost::asio::steady_timer deadline_;
    std::shared_ptr<tcp::socket> current_;  // the browser connection being handled
    bool waiting_ = true;                   // still waiting for a valid callback
    bool timed_out_ = false;
    bool cancelled_ = false;
    std::shared_ptr<std::atomic<bool>> abort_ = std::make_shared<std::atomic<bool>>(false);

    std::string redirect_uri_;
    std::string state_;
    std::string verifier_;
    std::string exchange_url_;
    std::shared_ptr<tavq_lib::net::HttpClient> http_;
    std::function<void()> on_finished_;

    mutable std::mutex outcome_mutex_;
    std::optional<Outcome> outcome_;
};

struct Started {
    std::string login_url;
    std::shared_ptr<SignInTask> task;
};

// Starts a sign-in against the service at `base` (an absolute URL ending in "/"): binds
// the listener, draws the state and verifier, opens the login page with `opener` and
// spawns the sign-in task on a strand of `ex`. `on_finished`, when given, is called on
// that strand once the task has ended. Fails with the user message of the step that
// failed (nothing is left running then).
tl::expected<Started, std::string> start(boost::asio::any_io_executor ex, const std::string& base,
                                         std::shared_ptr<tavq_lib::net::HttpClient> http, BrowserOpener& opener,
                                         Limits limits = {}, std::function<void()> on_finished = {});

}  // namespace desktop::browser_login
