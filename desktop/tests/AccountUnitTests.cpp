// Pure pieces of the account sign-in: the callback request line, PKCE values, the answer
// pages, the service address, the records, and the fair mutex's order.
#include <array>
#include <set>
#include <ostream>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include "account_address.h"
#include "account_records.h"
#include "account_texts.h"
#include "browser_login.h"
#include "async_mutex.h"

namespace {

using namespace desktop::browser_login;
namespace account = desktop::account;
namespace texts = desktop::account::texts;

const std::string kState = "Zm9vYmFyLXN0YXRlLTEyMzQ1Njc4OTAtYWJjZGVmZ2g";  // 43 characters
const std::string kCode = "Q29kZS0wMTIzNDU2Nzg5LWFiY2RlZmdoaWprbG1ub3A";   // 43 characters

std::string line(const std::string& target) { return "GET " + target + " HTTP/1.1"; }
std::string callback(const std::string& query) { return line("/account/callback?" + query); }

struct CallbackCase {
    const char* name;
    std::string request_line;
    bool valid;
};
void PrintTo(const CallbackCase& c, std::ostream* os) { *os << c.name; }

class CallbackParser : public ::testing::TestWithParam<CallbackCase> {};

TEST_P(CallbackParser, AcceptsOnlyTheExactCallback) {
    const CallbackCase& c = GetParam();
    ASSERT_EQ(kState.size(), 43u);
    ASSERT_EQ(kCode.size(), 43u);
    auto code = parse_callback(c.request_line, kState);
    if (c.valid) {
        ASSERT_TRUE(code.has_value());
        EXPECT_EQ(*code, kCode);
    } else {
        EXPECT_FALSE(code.has_value());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, CallbackParser,
    ::testing::Values(
        CallbackCase{"Valid", callback("code=" + kCode + "&state=" + kState), true},
        CallbackCase{"ValidStateFirst", callback("state=" + kState + "&code=" + kCode), true},
        CallbackCase{"ValidPercentEncodedLetters", callback("code=%51" + kCode.substr(1) + "&state=" + kState), true},
        CallbackCase{"Favicon", line("/favicon.ico"), false},
        CallbackCase{"NoState", callback("code=" + kCode), false},
        CallbackCase{"NoCode", callback("state=" + kState), false},
        CallbackCase{"WrongState", callback("code=" + kCode + "&state=" + kState.substr(0, 42) + "A"), false},
        CallbackCase{"StateWithSuffix", callback("code=" + kCode + "&state=" + kState + "x"), false},
        CallbackCase{"Code42", callback("code=" + kCode.substr(0, 42) + "&state=" + kState), false},
        CallbackCase{"Code44", callback("code=" + kCode + "A&state=" + kState), false},
        CallbackCase{"CodeWithPlus", callback("code=" + kCode.substr(0, 42) + "+&state=" + kState), false},
        CallbackCase{"CodeWithEncodedPlus", callback("code=" + kCode.substr(0, 42) + "%2B&state=" + kState), false},
        CallbackCase{"CodeWithSlash", callback("code=" + kCode.substr(0, 42) + "/&state=" + kState), false},
        CallbackCase{"RepeatedCode", callback("code=" + kCode + "&code=" + kCode + "&state=" + kState), false},
        CallbackCase{"RepeatedState", callback("code=" + kCode + "&state=" + kState + "&state=" + kState), false},
        CallbackCase{"ExtraMember", callback("code=" + kCode + "&state=" + kState + "&scope=all"), false},
        CallbackCase{"Fragment", callback("code=" + kCode + "&state=" + kState + "#top"), false},
        CallbackCase{"Post", "POST /account/callback?code=" + kCode + "&state=" + kState + " HTTP/1.1", false},
        CallbackCase{"Http10", "GET /account/callback?code=" + kCode + "&state=" + kState + " HTTP/1.0", false},
        CallbackCase{"TwoSpaces", "GET  /account/callback?code=" + kCode + "&state=" + kState + " HTTP/1.1", false},
        CallbackCase{"FourParts", callback("code=" + kCode + "&state=" + kState) + " extra", false},
        CallbackCase{"BarePath", line("/account/callback"), false},
        CallbackCase{"OtherPath", line("/account/callbacks?code=" + kCode + "&state=" + kState), false},
        CallbackCase{"LongerPath", line("/account/callback/x?code=" + kCode + "&state=" + kState), false},
        CallbackCase{"AbsoluteTarget",
                     line("http://127.0.0.1/account/callback?code=" + kCode + "&state=" + kState), false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Pkce, ChallengeIsTheBase64urlSha256OfTheVerifier) {
    // The worked example of the PKCE standard.
    EXPECT_EQ(code_challenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
              "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
}

TEST(Pkce, Base64urlHasNoPadding) {
    const std::array<unsigned char, 5> bytes{0xfb, 0xff, 0xfe, 0x00, 0x3e};
    std::vector<std::pair<std::size_t, std::string>> cases = {
        {0, ""}, {1, "-w"}, {2, "-_8"}, {3, "-__-"}, {5, "-__-AD4"}};
    for (const auto& [n, expected] : cases) EXPECT_EQ(base64url({bytes.data(), n}), expected) << n;
}

TEST(Pkce, RandomValuesAre43Base64urlCharactersAndDiffer) {
    std::set<std::string> seen;
    for (int i = 0; i < 64; ++i) {
        auto value = random_value();
        ASSERT_TRUE(value.has_value());
        EXPECT_EQ(value->size(), 43u);
        EXPECT_TRUE(is_base64url(*value));
        seen.insert(*value);
    }
    EXPECT_EQ(seen.size(), 64u);
}

TEST(AnswerPage, IsExactlyTheHeadAndBodyTheBrowserGets) {
    const std::string ok_body =
        "<!doctype html><html lang='zh-CN'><meta charset='utf-8'><title>登录成功</title><h1>登录成功</h1>"
        "<p>可以关闭此页面，返回 Corvantine。</p></html>";
    const std::string bad_body =
        "<!doctype html><html lang='zh-CN'><meta charset='utf-8'><title>授权未完成</title><h1>授权未完成</h1>"
        "<p>请返回 Corvantine 并重新发起登录。</p></html>";
    auto head = [](const std::string& status, const std::string& body) {
        return "HTTP/1.1 " + status +
               "\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " + std::to_string(body.size()) +
               "\r\nCache-Control: no-store\r\nReferrer-Policy: no-referrer\r\n"
               "Content-Security-Policy: default-src 'none'; frame-ancestors 'none'\r\nConnection: close\r\n\r\n";
    };
    EXPECT_EQ(answer_page(true), head("200 OK", ok_body) + ok_body);
    EXPECT_EQ(answer_page(false), head("400 Bad Request", bad_body) + bad_body);
}

TEST(BaseAddress, MustBeAnAbsoluteHttpUrlEndingInSlash) {
    struct Case {
        const char* configured;
        bool present;
        bool valid;
        std::string_view error = texts::kInvalidBase;
    };
    std::vector<Case> cases = {
        {"", false, false},
        {"https://account.example.com/", true, true},
        {"http://127.0.0.1:8080/base/", true, true},
        {"http://127.3.4.5/", true, true},
        {"http://[::1]:9/", true, true},
        {"http://localhost/", true, true},
        {"http://account.example.com/", true, false, texts::kPlainHttp},
        {"http://127.0.0.1.example.com/", true, false, texts::kPlainHttp},
        {"http://10.0.0.1/", true, false, texts::kPlainHttp},
        {"https://account.example.com", true, false},
        {"https://account.example.com/base", true, false},
        {"account.example.com/", true, false},
        {"/relative/", true, false},
        {"ftp://account.example.com/", true, false},
        {"https:///", true, false},
        {"not a url/", true, false},
    };
    for (const auto& c : cases) {
        auto base = account::parse_base_address(c.configured);
        ASSERT_EQ(base.has_value(), c.present) << c.configured;
        if (!base) continue;
        EXPECT_EQ(base->has_value(), c.valid) << c.configured;
        if (c.valid) EXPECT_EQ(**base, c.configured);
        else EXPECT_EQ(base->error(), c.error) << c.configured;
    }
}

TEST(BaseAddress, ServicePathsResolveBelowTheBase) {
    EXPECT_EQ(account::resolve_url("https://a.example/base/", "v1/account/me"), "https://a.example/base/v1/account/me");
    EXPECT_EQ(account::resolve_url("http://127.0.0.1:9/", "account/login"), "http://127.0.0.1:9/account/login");
    EXPECT_EQ(account::form_encode("http://127.0.0.1:5/account/callback"),
              "http%3A%2F%2F127.0.0.1%3A5%2Faccount%2Fcallback");
    EXPECT_EQ(account::form_encode("a b+c~-_.*"), "a+b%2Bc%7E-_.*");
}

TEST(Records, DecodeOnlyTheirShape) {
    const char* user = R"("user":{"id":"u1","email":"a@example.com"})";
    auto signed_in = account::decode_signed_in(std::string("{") + user + R"(,"expires_at":1700000000,"token":"t"})");
    ASSERT_TRUE(signed_in.has_value());
    EXPECT_EQ(signed_in->user, (account::User{"u1", "a@example.com"}));
    EXPECT_EQ(signed_in->expires_at, 1700000000);
    EXPECT_EQ(signed_in->token, "t");

    for (std::string bad : {std::string("{") + user + R"(,"expires_at":1700000000})",           // no token
                            std::string("{") + user + R"(,"expires_at":1.5,"token":"t"})",       // not integer
                            std::string("{") + user + R"(,"expires_at":"1","token":"t"})",       // a string
                            std::string(R"({"user":{"id":1,"email":"e"},"expires_at":1,"token":"t"})"),
                            std::string("[]"), std::string("not json")})
        EXPECT_FALSE(account::decode_signed_in(bad).has_value()) << bad;

    auto status = account::decode_account_status(std::string("{") + user + R"(,"expires_at":5,"extra":true})");
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(status->expires_at, 5);
    EXPECT_EQ(account::to_json(account::AccountReply{account::AccountState::SignedIn, *status}).dump(),
              R"({"account":{"expires_at":5,"user":{"email":"a@example.com","id":"u1"}},"state":"signed_in"})");
    EXPECT_EQ(account::to_json(account::AccountReply{account::AccountState::WaitingForBrowser, {}}).dump(),
              R"({"state":"waiting_for_browser"})");
}

TEST(Records, StatusCodeTexts) {
    std::vector<std::pair<long, std::string_view>> cases = {
        {401, texts::kStatus401}, {422, texts::kStatus422}, {429, texts::kStatus429},
        {503, texts::kStatus503}, {500, texts::kStatusOther}, {404, texts::kStatusOther},
        {302, texts::kStatusOther}};
    for (const auto& [status, text] : cases) EXPECT_EQ(account::status_text(status), text) << status;
}

TEST(AsyncMutex, HandsTheLockOverInArrivalOrder) {
    boost::asio::io_context io;
    desktop::AsyncMutex mutex;
    std::vector<int> order;
    int inside = 0;
    auto worker = [&](int id) -> boost::asio::awaitable<void> {
        auto guard = co_await mutex.lock();
        EXPECT_EQ(inside++, 0);
        order.push_back(id);
        // Give the others every chance to barge in while the lock is held.
        for (int i = 0; i < 3; ++i) co_await boost::asio::post(io, boost::asio::use_awaitable);
        --inside;
    };
    for (int id = 0; id < 5; ++id) boost::asio::co_spawn(io, worker(id), boost::asio::detached);
    io.run();
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
}

}  // namespace
