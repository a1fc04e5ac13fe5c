// Account sign-in on loopback: checking one callback request line, a whole browser
// sign-in (listener, secrets, login page, callback, code exchange, answer page, status)
// against a fake account service, and one "status" that asks the service.
#include <benchmark/benchmark.h>

#include <future>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/thread_pool.hpp>
#include <nlohmann/json.hpp>

#include "account.h"
#include "browser_login.h"
#include "loopback_http_server.h"

namespace {

using desktop::account::AccountAction;
using desktop::account::AccountClient;
using tavq_lib::testing::CannedResponse;
using tavq_lib::testing::LoopbackHttpServer;
using tavq_lib::testing::RecordedRequest;

const std::string kCode = "AuthCode-0123456789_abcdefghijklmnopqrstuvw";

// Returns the decoded value of a query parameter, or an empty string if it is absent. "%3A"
// becomes ":", while "+" is kept as it is.
std::string query_value(const std::string& target, const std::string& name) {
    auto at = target.find(name + "=");
    if (at == std::string::npos) return {};
    auto start = at + name.size() + 1;
    // For the last parameter find returns npos; the length is then larger than what is left, and
    // substr stops at the end.
    std::string raw = target.substr(start, target.find('&', start) - start);
    std::string out;
    for (std::size_t i = 0; i < raw.size(); ++i) {
        // Two characters must follow the percent sign; a cut-off escape at the end is copied
        // literally.
        if (raw[i] == '%' && i + 2 < raw.size()) {
            out.push_back(static_cast<char>(std::stoi(raw.substr(i + 1, 2), nullptr, 16)));
            i += 2;
        } else {
            out.push_back(raw[i]);
        }
    }
    return out;
}

// Plays both the login page and the account API, and keeps no state between requests. The login
// page redirects straight back with the caller's own state value, which the client needs to
// recognise its callback.
CannedResponse service(const RecordedRequest& r) {
    nlohmann::json user = {{"id", "u-1"}, {"email", "ada@example.com"}};
    if (r.path() == "/account/login") {
        std::string location =
            query_value(r.target, "redirect_uri") + "?code=" + kCode + "&state=" + query_value(r.target, "state");
        return {302, "Found", {{"Location", location}}, ""};
    }
    if (r.path() == "/v1/account/desktop/exchange")
        return {200, "OK", {}, nlohmann::json{{"user", user}, {"expires_at", 4102444800}, {"token", "t"}}.dump()};
    if (r.path() == "/v1/account/me")
        return {200, "OK", {}, nlohmann::json{{"user", user}, {"expires_at", 4102444800}}.dump()};
    if (r.path() == "/v1/account/logout") return {204, "No Content"};
    return {404, "Not Found"};
}

// Opening only notes the address; visit then plays the user. It must therefore follow a completed
// Start.
class Browser final : public desktop::browser_login::BrowserOpener {
public:
    tl::expected<void, std::string> open(const std::string& url) override {
        last = url;
        return {};
    }
    bool visit() {
        tavq_lib::net::HttpRequest login;
        login.url = last;
        auto first = http.perform(login);
        // The redirect has to arrive here as a 302, because the next request is built by hand from
        // its Location header.
        if (!first || first->status != 302) return false;
        tavq_lib::net::HttpRequest callback;
        callback.url = *first->header("Location");
        auto page = http.perform(callback);
        return page && page->status == 200;
    }
    std::string last;
    tavq_lib::net::HttpClient http{{}};
};

// Members are destroyed in reverse order: the client goes before the pool it runs on, and the
// server last.
struct Fixture {
    LoopbackHttpServer server{service};
    std::shared_ptr<Browser> browser = std::make_shared<Browser>();
    boost::asio::thread_pool runtime{2};
    AccountClient client{runtime.get_executor(), desktop::account::BaseAddress(server.base_url()), browser};

    // Starts the command on the pool and blocks until it has finished. A failed command is
    // reported as Unavailable, so callers compare a single state.
    desktop::account::AccountState run(AccountAction action) {
        std::promise<desktop::account::AccountState> done;
        auto finish = [&done](std::exception_ptr, tl::expected<desktop::account::AccountReply, std::string> r) {
            done.set_value(r ? r->state : desktop::account::AccountState::Unavailable);
        };
        boost::asio::co_spawn(runtime, client.command(action), finish);
        return done.get_future().get();
    }
};

void BM_ParseCallback(benchmark::State& state) {
    // The same value goes into the request line, so the timed path is the one where the states
    // agree.
    const std::string st = "Zm9vYmFyLXN0YXRlLTEyMzQ1Njc4OTAtYWJjZGVmZ2g";
    const std::string line = "GET /account/callback?code=" + kCode + "&state=" + st + " HTTP/1.1";
    for (auto _ : state) benchmark::DoNotOptimize(desktop::browser_login::parse_callback(line, st));
}
BENCHMARK(BM_ParseCallback);

void BM_BrowserSignIn(benchmark::State& state) {
    Fixture f;
    for (auto _ : state) {
        // The order is essential: Start supplies the address, visit delivers the callback, and
        // Status then sees the sign-in.
        bool ok = f.run(AccountAction::Start) == desktop::account::AccountState::WaitingForBrowser && f.browser->visit() &&
                  f.run(AccountAction::Status) == desktop::account::AccountState::SignedIn;
        state.PauseTiming();
        // Signing out lets the next iteration start afresh; it is left out of the measured time.
        ok = ok && f.run(AccountAction::Logout) == desktop::account::AccountState::SignedOut;
        state.ResumeTiming();
        if (!ok) state.SkipWithError("sign-in failed");
    }
}
// Most of the work happens on other threads, so wall-clock time is measured, not this thread's CPU
// time.
BENCHMARK(BM_BrowserSignIn)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_StatusAsksTheService(benchmark::State& state) {
    Fixture f;
    // One sign-in before the loop, so that only the status requests are timed.
    if (f.run(AccountAction::Start) != desktop::account::AccountState::WaitingForBrowser || !f.browser->visit() ||
        f.run(AccountAction::Status) != desktop::account::AccountState::SignedIn) {
        state.SkipWithError("sign-in failed");
        return;
    }
    for (auto _ : state)
        if (f.run(AccountAction::Status) != desktop::account::AccountState::SignedIn) state.SkipWithError("status");
}
BENCHMARK(BM_StatusAsksTheService)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
