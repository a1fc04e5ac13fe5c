// The Cartesia session against a loopback TLS server that answers in contexts.
#include "adapters/tts/cartesia_session.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/minimax_fake.h"
#include "support/runner.h"
#include "support/session_drive.h"

namespace tavq_lib::tts {
namespace {

using namespace tavq_lib::testing;
using namespace std::chrono_literals;
using json = nlohmann::json;

constexpr const char* kKey = "sk-CartesiaTestKey";

// Answers the n-th request with plan[n]; "{ctx}" in an answer becomes that request's
// context id.
boost::asio::awaitable<void> answer(WsPeer& peer, std::shared_ptr<const std::vector<std::vector<std::string>>> plan) {
    bool upgraded = co_await peer.read_upgrade();
    if (!upgraded) co_return;
    bool accepted = co_await peer.accept();
    if (!accepted) co_return;
    for (const auto& answers : *plan) {
        auto request = co_await peer.receive();
        if (!request) co_return;
        auto ctx = json::parse(*request)["context_id"].get<std::string>();
        for (auto text : answers) {
            for (auto at = text.find("{ctx}"); at != std::string::npos; at = text.find("{ctx}"))
                text.replace(at, 5, ctx);
            co_await peer.send_text(text);
        }
    }
    co_await peer.wait_gone();
}

WsTestServer::Script cartesia_script(std::vector<std::vector<std::string>> plan) {
    auto shared = std::make_shared<const std::vector<std::vector<std::string>>>(std::move(plan));
    return [shared](WsPeer& peer) { return answer(peer, shared); };
}

class CartesiaSessionTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { pki_ = new TestPki(cloud_hosts()); }
    static void TearDownTestSuite() { delete pki_; }
    SessionOutcome run(const WsTestServer& server) {
        ScopedEnv env{{"CORVANTINE_TEST_HOSTS", server.rule("api.cartesia.ai")},
                      {"CORVANTINE_TEST_CA_FILE", pki_->ca_file().string()}};
        Runner runner;
        CartesiaSession session(kKey, "", "es", SessionLimits{2s, 2s, 2s});
        return runner.run(drive_session(session, TtsConfig::sentence("Hola", "", "es")));
    }
    static TestPki* pki_;
};
TestPki* CartesiaSessionTest::pki_ = nullptr;

const char* kChunk01 = R"({"type":"chunk","context_id":"{ctx}","data":"AQD/fw=="})";  // 1, 32767
const char* kDone = R"({"type":"done","context_id":"{ctx}"})";

TEST_F(CartesiaSessionTest, StreamsChunksOfItsContext) {
    WsTestServer server(*pki_, cartesia_script({{
        R"({"type":"chunk","context_id":"someone-else","data":"////"})",
        kChunk01,
        R"({"type":"timestamps","context_id":"{ctx}"})",
        R"({"type":"chunk","context_id":"{ctx}","data":"AIAA"})",  // -32768 and a dropped odd byte
        kDone,
    }}));
    auto out = run(server);
    EXPECT_EQ(out.error, "");
    EXPECT_EQ(out.samples, (std::vector<std::int16_t>{1, 32767, -32768}));
    auto records = server.records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].target, std::string("/tts/websocket?api_key=") + kKey + "&cartesia_version=2025-04-16");
    auto request = json::parse(records[0].received.at(0));
    EXPECT_EQ(request["voice"]["id"], CartesiaSession::kDefaultVoice);
    EXPECT_EQ(request["transcript"], "Hola");
    EXPECT_EQ(request["language"], "es");
}

TEST_F(CartesiaSessionTest, RateLimitedRequestsAreRetriedUnderNewContexts) {
    const std::string limited = R"({"type":"error","context_id":"{ctx}","status_code":429,"title":"busy"})";
    WsTestServer server(*pki_, cartesia_script({{limited}, {limited}, {limited}, {limited}}));
    auto out = run(server);
    EXPECT_EQ(out.error, "Cartesia 合成失败（429）：busy");
    auto records = server.records();
    ASSERT_EQ(records.size(), 1u);
    const auto& received = records[0].received;
    ASSERT_EQ(received.size(), 4u);
    std::set<std::string> contexts;
    for (const auto& r : received) contexts.insert(json::parse(r)["context_id"].get<std::string>());
    EXPECT_EQ(contexts.size(), 4u);
    const std::chrono::milliseconds delays[] = {250ms, 600ms, 1200ms};
    for (std::size_t i = 0; i < 3; ++i)
        EXPECT_GE(records[0].received_at[i + 1] - records[0].received_at[i], delays[i]) << i;
}

TEST_F(CartesiaSessionTest, RetryThenAudio_AndErrorsAfterAudioAreReportedAtOnce) {
    WsTestServer retried(*pki_, cartesia_script({
        {R"({"type":"error","context_id":"{ctx}","message":"Too Many concurrent requests"})"},
        {kChunk01, kDone},
    }));
    auto out = run(retried);
    EXPECT_EQ(out.error, "");
    EXPECT_EQ(out.samples, (std::vector<std::int16_t>{1, 32767}));
    EXPECT_EQ(retried.records()[0].received.size(), 2u);

    WsTestServer late(*pki_, cartesia_script({
        {kChunk01, R"({"type":"error","context_id":"{ctx}","status_code":429,"message":"rate limit"})"},
    }));
    auto failed = run(late);
    EXPECT_EQ(failed.error, "Cartesia 合成失败（429）：rate limit");
    EXPECT_EQ(late.records()[0].received.size(), 1u);
}

TEST_F(CartesiaSessionTest, MalformedAnswersHaveTheirMessages) {
    const std::pair<const char*, const char*> cases[] = {
        {"not json", "Cartesia 响应不是合法 JSON："},
        {R"({"type":"chunk","context_id":"{ctx}"})", "Cartesia 音频块缺少 data"},
        {R"({"type":"chunk","context_id":"{ctx}","data":"AQ="})", "Cartesia 音频解码失败："},
        {R"({"type":"chunk","context_id":"{ctx}","data":"A Q=="})", "Cartesia 音频解码失败："},
        {R"({"type":"error","context_id":"{ctx}","status_code":500})", "Cartesia 合成失败（500）：未知错误"},
        {R"({"type":"error","error":"bad voice","status_code":"400"})", "Cartesia 合成失败（0）：bad voice"},
    };
    for (const auto& [answer_text, error] : cases) {
        WsTestServer server(*pki_, cartesia_script({{answer_text}}));
        auto out = run(server);
        EXPECT_EQ(out.error.rfind(error, 0), 0u) << answer_text << " → " << out.error;
        EXPECT_EQ(out.error.find(kKey), std::string::npos);
    }
}

TEST_F(CartesiaSessionTest, ClosedAndUnconnectedSessions) {
    WsTestServer closing(*pki_, [](WsPeer& peer) -> boost::asio::awaitable<void> {
        bool upgraded = co_await peer.read_upgrade();
        if (!upgraded) co_return;
        bool accepted = co_await peer.accept();
        if (!accepted) co_return;
        co_await peer.receive();
        co_await peer.close();
    });
    EXPECT_EQ(run(closing).error, "Cartesia 连接已关闭");

    Runner runner;
    CartesiaSession session(kKey, "v", "es");
    auto sent = runner.run(session.synthesize(TtsConfig::sentence("x", "", "es")));
    ASSERT_FALSE(sent);
    EXPECT_EQ(sent.error(), "会话尚未连接");
    EXPECT_TRUE(runner.run(session.finish()));
}

}  // namespace
}  // namespace tavq_lib::tts
