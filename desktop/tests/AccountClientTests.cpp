// The account client and the browser sign-in end to end on loopback: a fake account
// service (login page, code exchange, "me", logout), a scripted browser that follows the
// login page's redirect back to the program's callback listener with a real HTTP client,
// and raw sockets for requests no browser would send.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>
#include <ostream>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/thread_pool.hpp>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "account.h"
#include "account_texts.h"
#include "adapters/net/http_client.h"
#include "browser_login.h"
#include "loopback_http_server.h"

namespace {

namespace texts = desktop::account::texts;
using desktop::account::AccountAction;
using desktop::account::AccountClient;
using desktop::account::AccountOptions;
using desktop::account::AccountReply;
using desktop::account::AccountState;
using tavq_lib::net::HttpClient;
using tavq_lib::net::HttpRequest;
using tavq_lib::net::HttpResult;
using tavq_lib::testing::CannedResponse;
using tavq_lib::testing::LoopbackHttpServer;
using tavq_lib::testing::RecordedRequest;
using Reply = tl::expected<AccountReply, std::string>;

const std::string kCode = "AuthCode-0123456789_abcdefghijklmnopqrstuvw";  // 43 characters
const std::string kToken = "session-token-7f3a9c1e5b";

std::string percent_decode(std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%' && i + 2 < s.size()) {
            out.push_back(static_cast<char>(std::stoi(std::string(s.substr(i + 1, 2)), nullptr, 16)));
            i += 2;
        } else {
            out.push_back(s[i] == '+' ? ' ' : s[i]);
        }
    }
    return out;
}

// The members of a URL's query, in order.
std::vector<std::pair<std::string, std::string>> query_members(std::string_view url) {
    std::vector<std::pair<std::string, std::string>> out;
    auto q = url.find('?');
    if (q == std::string_view::npos) return out;
    std::string_view query = url.substr(q + 1);
    while (!query.empty()) {
        auto amp = query.find('&');
        std::string_view piece = query.substr(0, amp);
        query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
        auto eq = piece.find('=');
        out.emplace_back(percent_decode(piece.substr(0, eq)), percent_decode(piece.substr(eq + 1)));
    }
    return out;
}

std::string member(std::string_view url, std::string_view name) {
    for (auto& [n, v] : query_members(url))
        if (n == name) return v;
    return {};
}

// The account service: its login page sends the browser back to the redirect address with
// a code; the exchange checks the code, the verifier against the challenge and the
// redirect address. Answers of the exchange, "me" and logout are set by the test.
class FakeAccountService {
public:
    FakeAccountService()
        : server_([this](const RecordedRequest& r) { return handle(r); }) {}

    std::string base_url() const { return server_.base_url(); }
    std::vector<RecordedRequest> requests() const { return server_.requests(); }
    std::size_t count(const std::string& path) const {
        std::size_t n = 0;
        for (const auto& r : server_.requests()) n += r.path() == path;
        return n;
    }
    std::string last_verifier() const {
        std::lock_guard lock(m_);
        return verifier_;
    }
    void stop() { server_.stop(); }

    void set_exchange(CannedResponse r) { set(exchange_, std::move(r)); }
    void set_me(CannedResponse r) { set(me_, std::move(r)); }
    void set_logout(CannedResponse r) { set(logout_, std::move(r)); }

    static std::string signed_in_body(std::int64_t expires_at, const std::string& email = "ada@example.com") {
        return nlohmann::json{{"user", {{"id", "u-1"}, {"email", email}}}, {"expires_at", expires_at}, {"token", kToken}}
            .dump();
    }
    static std::string status_body(std::int64_t expires_at, const std::string& email) {
        return nlohmann::json{{"user", {{"id", "u-1"}, {"email", email}}}, {"expires_at", expires_at}}.dump();
    }

private:
    void set(CannedResponse& slot, CannedResponse r) {
        std::lock_guard lock(m_);
        slot = std::move(r);
    }

    CannedResponse handle(const RecordedRequest& r) {
        std::lock_guard lock(m_);
        const std::string path = r.path();
        if (r.method == "GET" && path == "/account/login") {
            state_ = member(r.target, "state");
            challenge_ = member(r.target, "code_challenge");
            redirect_ = member(r.target, "redirect_uri");
            std::string location = redirect_ + "?code=" + kCode + "&state=" + state_;
            return {302, "Found", {{"Location", location}}, ""};
        }
        if (r.method == "POST" && path == "/v1/account/desktop/exchange") {
            auto body = nlohmann::json::parse(r.body, nullptr, false);
            verifier_ = body.value("code_verifier", "");
            bool pkce_ok = body.value("code", "") == kCode && body.value("redirect_uri", "") == redirect_ &&
                           desktop::browser_login::code_challenge(verifier_) == challenge_ &&
                           r.header("Content-Type") == "application/json";
            if (!pkce_ok) return {400, "Bad Request", {}, "pkce mismatch"};
            return exchange_;
        }
        if (r.method == "GET" && path == "/v1/account/me") {
            if (r.header("Authorization") != "Bearer " + kToken) return {401, "Unauthorized"};
            return me_;
        }
        if (r.method == "POST" && path == "/v1/account/logout") {
            if (r.header("Authorization") != "Bearer " + kToken || !r.body.empty()) return {400, "Bad Request"};
            return logout_;
        }
        return {404, "Not Found"};
    }

    mutable std::mutex m_;
    std::string state_, challenge_, redirect_, verifier_;
    CannedResponse exchange_{200, "OK", {{"Content-Type", "application/json"}}, signed_in_body(4102444800)};
    CannedResponse me_{200, "OK", {}, status_body(4102444800, "ada@example.com")};
    CannedResponse logout_{204, "No Content"};
    LoopbackHttpServer server_;  // last: stops before the state above goes
};

// The browser: records the pages it is asked to open; `visit` loads one the way a
// browser would, following the login page's redirect to the callback listener.
class ScriptedBrowser final : public desktop::browser_login::BrowserOpener {
public:
    tl::expected<void, std::string> open(const std::string& url) override {
        std::lock_guard lock(m_);
        if (fail_) return tl::unexpected(std::string(texts::kBrowser));
        opened_.push_back(url);
        return {};
    }
    std::vector<std::string> opened() const {
        std::lock_guard lock(m_);
        return opened_;
    }
    void fail_to_open(bool fail) {
        std::lock_guard lock(m_);
        fail_ = fail;
    }

    // Loads the last opened page, without following where it sends the browser.
    HttpResult load_login_page() {
        HttpRequest login;
        login.url = opened().back();
        return http_.perform(login);
    }

    // Loads the last opened page and follows its redirect; the callback's answer.
    HttpResult visit() {
        HttpResult first = load_login_page();
        if (!first || first->status != 302) return first;
        HttpRequest callback;
        callback.url = *first->header("Location");
        return http_.perform(callback);
    }

private:
    mutable std::mutex m_;
    std::vector<std::string> opened_;
    bool fail_ = false;
    HttpClient http_{{}};
};

// A raw TCP client on the loopback interface.
class RawClient {
public:
    explicit RawClient(std::uint16_t port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(port);
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    }
    ~RawClient() { ::close(fd_); }
    bool connected() const { return connected_; }
    void send(std::string_view bytes) { (void)::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL); }
    // Everything until the peer closes (or resets) the connection.
    std::string read_all() {
        std::string out;
        char buf[4096];
        long n;
        while ((n = ::recv(fd_, buf, sizeof buf, 0)) > 0) out.append(buf, static_cast<std::size_t>(n));
        return out;
    }

private:
    int fd_ = -1;
    bool connected_ = false;
};

std::uint16_t port_of(const std::string& redirect_uri) {
    auto colon = redirect_uri.rfind(':');
    return static_cast<std::uint16_t>(std::stoi(redirect_uri.substr(colon + 1)));
}

class AccountFlow : public ::testing::Test {
protected:
    // A client for the fake service with the given limits and clock.
    void make_client(desktop::browser_login::Limits limits = {}) {
        AccountOptions options;
        options.limits = limits;
        options.now = [this] { return now_.load(); };
        options.sign_in_finished = [this] {
            std::lock_guard lock(m_);
            if (!finished_set_) {
                finished_set_ = true;
                finished_.set_value();
            }
        };
        client_ = std::make_unique<AccountClient>(runtime_.get_executor(),
                                                  desktop::account::BaseAddress(service_.base_url()), browser_,
                                                  options);
    }

    Reply run(AccountAction action) {
        std::promise<Reply> done;
        auto finish = [&done](std::exception_ptr e, Reply r) {
            if (e) done.set_exception(e);
            else done.set_value(std::move(r));
        };
        boost::asio::co_spawn(runtime_, client_->command(action), finish);
        Reply reply = done.get_future().get();
        // No reply or error ever carries a secret.
        std::string shown = reply ? desktop::account::to_json(*reply).dump() : reply.error();
        EXPECT_EQ(shown.find(kToken), std::string::npos);
        EXPECT_EQ(shown.find(kCode), std::string::npos);
        if (auto v = service_.last_verifier(); !v.empty()) {
            EXPECT_EQ(shown.find(v), std::string::npos);
        }
        return reply;
    }

    AccountState state(AccountAction action) {
        Reply reply = run(action);
        EXPECT_TRUE(reply.has_value()) << reply.error();
        return reply ? reply->state : AccountState::Unavailable;
    }

    std::string error(AccountAction action) {
        Reply reply = run(action);
        EXPECT_FALSE(reply.has_value());
        return reply ? std::string() : reply.error();
    }

    void wait_finished() {
        ASSERT_EQ(finished_future_.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    }

    std::string redirect_uri() const { return member(browser_->opened().back(), "redirect_uri"); }
    std::string sign_in_state() const { return member(browser_->opened().back(), "state"); }

    void sign_in() {
        ASSERT_EQ(state(AccountAction::Start), AccountState::WaitingForBrowser);
        HttpResult page = browser_->visit();
        ASSERT_TRUE(page.has_value()) << page.error().detail;
        ASSERT_EQ(page->status, 200);
        ASSERT_EQ(state(AccountAction::Status), AccountState::SignedIn);
    }

    std::atomic<std::int64_t> now_{1'700'000'000};
    FakeAccountService service_;
    std::shared_ptr<ScriptedBrowser> browser_ = std::make_shared<ScriptedBrowser>();
    boost::asio::thread_pool runtime_{2};
    std::mutex m_;
    bool finished_set_ = false;
    std::promise<void> finished_;
    std::future<void> finished_future_ = finished_.get_future();
    std::unique_ptr<AccountClient> client_;

    void TearDown() override {
        client_.reset();
        runtime_.stop();
        runtime_.join();
    }
};

TEST_F(AccountFlow, SignsInThroughTheBrowserAndKeepsTheAccountFresh) {
    make_client();
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();

    ASSERT_EQ(state(AccountAction::Start), AccountState::WaitingForBrowser);
    ASSERT_EQ(browser_->opened().size(), 1u);
    const std::string login = browser_->opened()[0];
    EXPECT_TRUE(login.starts_with(service_.base_url() + "account/login?state=")) << login;
    auto members = query_members(login);
    ASSERT_EQ(members.size(), 3u);
    EXPECT_EQ(members[0].first, "state");
    EXPECT_EQ(members[1].first, "code_challenge");
    EXPECT_EQ(members[2].first, "redirect_uri");
    EXPECT_EQ(members[0].second.size(), 43u);
    EXPECT_EQ(members[1].second.size(), 43u);
    EXPECT_EQ(members[2].second, "http://127.0.0.1:" + std::to_string(port_of(members[2].second)) + "/account/callback");
    EXPECT_EQ(state(AccountAction::Status), AccountState::WaitingForBrowser);

    HttpResult page = browser_->visit();
    ASSERT_TRUE(page.has_value()) << page.error().detail;
    EXPECT_EQ(page->status, 200);
    EXPECT_EQ(page->body, desktop::browser_login::answer_page(true).substr(
                              desktop::browser_login::answer_page(true).find("\r\n\r\n") + 4));
    EXPECT_EQ(page->header("Cache-Control"), "no-store");

    Reply signed_in = run(AccountAction::Status);
    ASSERT_TRUE(signed_in.has_value()) << signed_in.error();
    EXPECT_EQ(desktop::account::to_json(*signed_in),
              nlohmann::json::parse(R"({"state":"signed_in","account":{"user":{"id":"u-1","email":"ada@example.com"},
                                     "expires_at":4102444800}})"));
    std::string verifier = service_.last_verifier();
    EXPECT_EQ(verifier.size(), 43u);
    EXPECT_EQ(service_.count("/v1/account/me"), 0u);

    // The next status asks the service with the token and takes its answer.
    service_.set_me({200, "OK", {}, FakeAccountService::status_body(4102444900, "ada@new.example.com")});
    Reply fresh = run(AccountAction::Status);
    ASSERT_TRUE(fresh.has_value()) << fresh.error();
    EXPECT_EQ(fresh->account->user.email, "ada@new.example.com");
    EXPECT_EQ(fresh->account->expires_at, 4102444900);
    EXPECT_EQ(service_.count("/v1/account/me"), 1u);

    // Signed in: "start" shows the account and opens nothing.
    EXPECT_EQ(state(AccountAction::Start), AccountState::SignedIn);
    EXPECT_EQ(browser_->opened().size(), 1u);

    std::string out = ::testing::internal::GetCapturedStdout() + ::testing::internal::GetCapturedStderr();
    for (const std::string& secret : {kToken, kCode, verifier}) EXPECT_EQ(out.find(secret), std::string::npos);
}

TEST_F(AccountFlow, StartWhileWaitingReopensTheSamePage) {
    make_client();
    ASSERT_EQ(state(AccountAction::Start), AccountState::WaitingForBrowser);
    ASSERT_EQ(state(AccountAction::Start), AccountState::WaitingForBrowser);
    auto opened = browser_->opened();
    ASSERT_EQ(opened.size(), 2u);
    EXPECT_EQ(opened[0], opened[1]);  // same state, challenge and listener

    browser_->fail_to_open(true);
    EXPECT_EQ(error(AccountAction::Start), texts::kBrowser);
    browser_->fail_to_open(false);

    // The one listener still completes the sign-in.
    HttpResult page = browser_->visit();
    ASSERT_TRUE(page.has_value());
    EXPECT_EQ(page->status, 200);
    EXPECT_EQ(state(AccountAction::Status), AccountState::SignedIn);
    EXPECT_EQ(service_.count("/v1/account/desktop/exchange"), 1u);
}

TEST_F(AccountFlow, StartAfterTheSignInEndedAsksForStatusFirst) {
    make_client();
    ASSERT_EQ(state(AccountAction::Start), AccountState::WaitingForBrowser);
    HttpResult page = browser_->visit();
    ASSERT_TRUE(page.has_value());
    ASSERT_EQ(page->status, 200);
    EXPECT_EQ(error(AccountAction::Start), texts::kRefreshFirst);
    EXPECT_EQ(state(AccountAction::Status), AccountState::SignedIn);
}

TEST_F(AccountFlow, BrowserThatCannotOpenLeavesNothingBehind) {
    make_client();
    browser_->fail_to_open(true);
    EXPECT_EQ(error(AccountAction::Start), texts::kBrowser);
    EXPECT_EQ(state(AccountAction::Status), AccountState::SignedOut);
}

struct ExchangeCase {
    const char* name;
    int status;
    std::string body;
    std::string_view text;
};
void PrintTo(const ExchangeCase& c, std::ostream* os) { *os << c.name; }

class ExchangeFailure : public AccountFlow, public ::testing::WithParamInterface<ExchangeCase> {};

TEST_P(ExchangeFailure, ShowsTheFailurePageAndTheTextAtTheNextStatus) {
    const ExchangeCase& c = GetParam();
    make_client();
    service_.set_exchange({c.status, "Status", {}, c.body});
    ASSERT_EQ(state(AccountAction::Start), AccountState::WaitingForBrowser);
    HttpResult page = browser_->visit();
    ASSERT_TRUE(page.has_value());
    EXPECT_EQ(page->status, 400);
    EXPECT_NE(page->body.find("授权未完成"), std::string::npos);
    EXPECT_EQ(error(AccountAction::Status), c.text);
    EXPECT_EQ(state(AccountAction::Status), AccountState::SignedOut);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ExchangeFailure,
    ::testing::Values(ExchangeCase{"Unauthorized", 401, "", texts::kStatus401},
                      ExchangeCase{"Unprocessable", 422, "", texts::kStatus422},
                      ExchangeCase{"TooManyRequests", 429, "", texts::kStatus429},
                      ExchangeCase{"Unavailable", 503, "", texts::kStatus503},
                      ExchangeCase{"ServerError", 500, "", texts::kStatusOther},
                      ExchangeCase{"Redirect", 302, "", texts::kStatusOther},
                      ExchangeCase{"UndecodableSuccess", 200, R"({"user":{}})", texts::kBadAnswer}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(AccountFlow, ExchangeWithTheServiceGoneIsAConnectionFailure) {
    make_client();
    ASSERT_EQ(state(AccountAction::Start), AccountState::WaitingForBrowser);
    // The browser comes back straight to the listener; the service has gone meanwhile.
    std::string callback = redirect_uri() + "?code=" + kCode + "&state=" + sign_in_state();
    service_.stop();
    HttpRequest request;
    request.url = callback;
    HttpResult page = HttpClient({}).perform(request);
    ASSERT_TRUE(page.has_value());
    EXPECT_EQ(page->status, 400);
    EXPECT_EQ(error(AccountAction::Status), texts::kUnreachable);
}

TEST_F(AccountFlow, FailuresOfMeKeepTheSessionUnless401) {
    make_client();
    sign_in();
    service_.set_me({500, "Internal Server Error"});
    EXPECT_EQ(error(AccountAction::Status), texts::kStatusOther);
    service_.set_me({429, "Too Many Requests"});
    EXPECT_EQ(error(AccountAction::Status), texts::kStatus429);
    service_.set_me({200, "OK", {}, "{}"});
    EXPECT_EQ(error(AccountAction::Status), texts::kBadAnswer);
    service_.set_me({200, "OK", {}, FakeAccountService::status_body(4102444800, "ada@example.com")});
    EXPECT_EQ(state(AccountAction::Status), AccountState::SignedIn);
    service_.set_me({401, "Unauthorized"});
    EXPECT_EQ(state(AccountAction::Status), AccountState::SignedOut);
    std::size_t asked = service_.count("/v1/account/me");
    EXPECT_EQ(state(AccountAction::Status), AccountState::SignedOut);
    EXPECT_EQ(service_.count("/v1/account/me"), asked);
}

TEST_F(AccountFlow, UnreachableServiceKeepsTheSession) {
    make_client();
    sign_in();
    service_.stop();
    EXPECT_EQ(error(AccountAction::Status), texts::kUnreachable);
    EXPECT_EQ(error(AccountAction::Logout), texts::kUnreachable);
    EXPECT_EQ(state(AccountAction::Start), AccountState::SignedIn);  // still signed in
}

TEST_F(AccountFlow, ExpiredSessionSignsOutWithoutAskingTheService) {
    make_client();
    service_.set_exchange({200, "OK", {}, FakeAccountService::signed_in_body(now_ + 60)});
    sign_in();
    service_.set_me({200, "OK", {}, FakeAccountService::status_body(now_ + 60, "ada@example.com")});
    now_ += 59;
    EXPECT_EQ(state(AccountAction::Status), AccountState::SignedIn);
    EXPECT_EQ(service_.count("/v1/account/me"), 1u);
    now_ += 1;  // at expires_at
    EXPECT_EQ(state(AccountAction::Status), AccountState::SignedOut);
    EXPECT_EQ(service_.count("/v1/account/me"), 1u);
    EXPECT_EQ(state(AccountAction::Logout), AccountState::SignedOut);
    EXPECT_EQ(service_.count("/v1/account/logout"), 0u);
}

TEST_F(AccountFlow, LogoutEndsTheSessionOnlyOn204) {
    make_client();
    sign_in();
    service_.set_logout({200, "OK"});
    EXPECT_EQ(error(AccountAction::Logout), texts::kStatusOther);
    service_.set_logout({503, "Service Unavailable"});
    EXPECT_EQ(error(AccountAction::Logout), texts::kStatus503);
    EXPECT_EQ(state(AccountAction::Start), AccountState::SignedIn);

    service_.set_logout({204, "No Content"});
    EXPECT_EQ(state(AccountAction::Logout), AccountState::SignedOut);
    EXPECT_EQ(service_.count("/v1/account/logout"), 3u);
    std::size_t asked = service_.count("/v1/account/me");
    EXPECT_EQ(state(AccountAction::Status), AccountState::SignedOut);
    EXPECT_EQ(state(AccountAction::Logout), AccountState::SignedOut);
    EXPECT_EQ(service_.count("/v1/account/me"), asked);
    EXPECT_EQ(service_.count("/v1/account/logout"), 3u);
}

TEST_F(AccountFlow, CancelClosesTheListenerAtOnce) {
    make_client();
    ASSERT_EQ(state(AccountAction::Start), AccountState::WaitingForBrowser);
    std::uint16_t port = port_of(redirect_uri());
    ASSERT_TRUE(RawClient(port).connected());  // waiting in the listener's queue
    EXPECT_EQ(state(AccountAction::Cancel), AccountState::SignedOut);
    EXPECT_FALSE(RawClient(port).connected());
    wait_finished();
    EXPECT_EQ(state(AccountAction::Status), AccountState::SignedOut);
    EXPECT_EQ(state(AccountAction::Cancel), AccountState::SignedOut);
    EXPECT_EQ(service_.count("/v1/account/desktop/exchange"), 0u);

    // A new sign-in starts afresh.
    ASSERT_EQ(state(AccountAction::Start), AccountState::WaitingForBrowser);
    EXPECT_NE(browser_->opened()[0], browser_->opened()[1]);
}

TEST_F(AccountFlow, TimesOutWhenNoCallbackComes) {
    desktop::browser_login::Limits limits;
    limits.total = std::chrono::milliseconds(150);
    make_client(limits);
    ASSERT_EQ(state(AccountAction::Start), AccountState::WaitingForBrowser);
    wait_finished();
    EXPECT_FALSE(RawClient(port_of(redirect_uri())).connected());
    EXPECT_EQ(error(AccountAction::Status), texts::kTimedOut);
    EXPECT_EQ(state(AccountAction::Status), AccountState::SignedOut);
}

TEST_F(AccountFlow, HalfAHeadDoesNotHoldUpTheRealCallback) {
    desktop::browser_login::Limits limits;
    limits.head = std::chrono::milliseconds(150);
    make_client(limits);
    ASSERT_EQ(state(AccountAction::Start), AccountState::WaitingForBrowser);
    RawClient slow(port_of(redirect_uri()));
    ASSERT_TRUE(slow.connected());
    slow.send("GET /account/callback?code=");
    HttpResult page = browser_->visit();
    ASSERT_TRUE(page.has_value()) << page.error().detail;
    EXPECT_EQ(page->status, 200);
    EXPECT_EQ(slow.read_all(), "");  // closed without an answer
    EXPECT_EQ(state(AccountAction::Status), AccountState::SignedIn);
}

// Requests that are not the callback, sent one after another to one waiting sign-in: each
// gets the failure page or is closed unanswered, and the sign-in goes on waiting.
TEST_F(AccountFlow, ListenerAnswersEveryOtherRequestAndKeepsWaiting) {
    make_client();
    ASSERT_EQ(state(AccountAction::Start), AccountState::WaitingForBrowser);
    const std::uint16_t port = port_of(redirect_uri());
    const std::string st = sign_in_state();
    const std::string failure = desktop::browser_login::answer_page(false);
    auto get = [](const std::string& target, const std::string& version = "HTTP/1.1") {
        return "GET " + target + " " + version + "\r\nHost: 127.0.0.1\r\n\r\n";
    };
    struct Case {
        const char* name;
        std::string request;
        bool answered;  // the failure page, else closed without a byte
    };
    std::vector<Case> cases = {
        {"favicon", get("/favicon.ico"), true},
        {"no state", get("/account/callback?code=" + kCode), true},
        {"wrong state", get("/account/callback?code=" + kCode + "&state=" + std::string(43, 'A')), true},
        {"code 42", get("/account/callback?code=" + kCode.substr(0, 42) + "&state=" + st), true},
        {"code 44", get("/account/callback?code=" + kCode + "A&state=" + st), true},
        {"extra member", get("/account/callback?code=" + kCode + "&state=" + st + "&x=1"), true},
        {"POST", "POST /account/callback?code=" + kCode + "&state=" + st + " HTTP/1.1\r\n\r\n", true},
        {"HTTP/1.0", get("/account/callback?code=" + kCode + "&state=" + st, "HTTP/1.0"), true},
        {"head over 8192", "GET /account/callback?code=" + kCode + "&state=" + st + " HTTP/1.1\r\nX: " +
                               std::string(8200, 'a') + "\r\n\r\n",
         false},
        {"not UTF-8", "GET /account/callback?code=" + kCode + "&state=" + st + " HTTP/1.1\r\nX: \xff\xfe\r\n\r\n",
         false},
    };
    for (const Case& c : cases) {
        RawClient client(port);
        ASSERT_TRUE(client.connected()) << c.name;
        client.send(c.request);
        EXPECT_EQ(client.read_all(), c.answered ? failure : std::string()) << c.name;
        EXPECT_EQ(state(AccountAction::Status), AccountState::WaitingForBrowser) << c.name;
    }

    HttpResult login = browser_->load_login_page();
    ASSERT_TRUE(login.has_value());
    ASSERT_EQ(login->status, 302);
    RawClient valid(port);
    valid.send(get("/account/callback?code=" + kCode + "&state=" + st));
    EXPECT_EQ(valid.read_all(), desktop::browser_login::answer_page(true));
    EXPECT_EQ(state(AccountAction::Status), AccountState::SignedIn);
}

TEST(AccountWithoutService, EveryActionIsUnavailable) {
    boost::asio::thread_pool runtime(1);
    auto browser = std::make_shared<ScriptedBrowser>();
    AccountClient client(runtime.get_executor(), std::nullopt, browser);
    EXPECT_EQ(desktop::account::account_configured(client), nlohmann::json(false));
    auto run = [&](nlohmann::json args) {
        std::promise<tl::expected<nlohmann::json, std::string>> done;
        auto finish = [&done](std::exception_ptr, tl::expected<nlohmann::json, std::string> r) {
            done.set_value(std::move(r));
        };
        boost::asio::co_spawn(runtime, desktop::account::account_command(client, args), finish);
        return done.get_future().get();
    };
    for (const char* action : {"status", "start", "cancel", "logout"}) {
        auto reply = run({{"command", {{"action", action}}}});
        ASSERT_TRUE(reply.has_value()) << action;
        EXPECT_EQ(*reply, nlohmann::json({{"state", "unavailable"}})) << action;
    }
    EXPECT_TRUE(browser->opened().empty());
    for (nlohmann::json bad : {nlohmann::json::object(), nlohmann::json{{"command", {{"action", "login"}}}},
                               nlohmann::json{{"command", "status"}}, nlohmann::json{{"action", "status"}}}) {
        auto reply = run(bad);
        ASSERT_FALSE(reply.has_value()) << bad.dump();
        EXPECT_EQ(reply.error(), texts::kBadArguments);
    }

    // An address that is not usable is the build's error for every action.
    AccountClient broken(runtime.get_executor(), desktop::account::parse_base_address("https://a.example"), browser);
    EXPECT_EQ(desktop::account::account_configured(broken), nlohmann::json(true));
    for (const char* action : {"status", "start", "cancel", "logout"}) {
        std::promise<tl::expected<nlohmann::json, std::string>> done;
        auto finish = [&done](std::exception_ptr, tl::expected<nlohmann::json, std::string> r) {
            done.set_value(std::move(r));
        };
        boost::asio::co_spawn(runtime, desktop::account::account_command(broken, {{"command", {{"action", action}}}}),
                              finish);
        auto reply = done.get_future().get();
        ASSERT_FALSE(reply.has_value()) << action;
        EXPECT_EQ(reply.error(), texts::kInvalidBase);
    }
    runtime.join();
}

}  // namespace
