// The MiniMax session against a loopback TLS server that speaks the service's events.
#include "adapters/tts/minimax_session.h"

#include <gtest/gtest.h>

#include "support/minimax_fake.h"
#include "support/runner.h"
#include "support/session_drive.h"

namespace tavq_lib::tts {
namespace {

using namespace tavq_lib::testing;
using namespace std::chrono_literals;

constexpr const char* kKey = "sk-MiniMaxSessionTestKey";
const SessionLimits kShort{300ms, 300ms, 300ms};

class MiniMaxSessionTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { pki_ = new TestPki(cloud_hosts_without_io()); }
    static void TearDownTestSuite() { delete pki_; }
    // api.minimax.io is left out of the certificate: a connection to it must fail
    // verification even though the server is the same.
    static std::vector<std::string> cloud_hosts_without_io() {
        auto hosts = cloud_hosts();
        std::erase(hosts, "api.minimax.io");
        return hosts;
    }
    static std::unique_ptr<MiniMaxSession> session(std::vector<std::string> hosts, std::string key = kKey,
                                                   std::string group = "") {
        TtsBuildOptions options{"voice-1", "zh", std::nullopt, std::nullopt};
        return std::make_unique<MiniMaxSession>(std::move(key), std::move(group), options, std::move(hosts),
                                                kShort);
    }
    static TestPki* pki_;
};
TestPki* MiniMaxSessionTest::pki_ = nullptr;

// One sentence through the session: the first error, or "" and the samples.
boost::asio::awaitable<SessionOutcome> drive(MiniMaxSession& session) {
    return drive_session(session, TtsConfig::sentence("你好", "voice-1", "zh"));
}

TEST_F(MiniMaxSessionTest, FirstHostRefusesSecondServesAndTheRequestIsAsSpecified) {
    const std::vector<std::int16_t> first = {0, 1, -1, 32767}, second = {-32768, 12345};
    MiniMaxBehaviour b;
    b.after_text = {audio_frame(first), Frame::binary("\x01\x02"), R"({"event":"unknown"})",
                    "data: " + audio_frame(second), kTaskFinished};
    WsTestServer server(*pki_, minimax_script(b));
    ScopedEnv env{{"CORVANTINE_TEST_HOSTS", "api-bj.minimaxi.com=127.0.0.1:" +
                                                std::to_string(WsTestServer::closed_port()) + "," +
                                                server.rule("api.minimaxi.com")},
                  {"CORVANTINE_TEST_CA_FILE", pki_->ca_file().string()}};
    Runner runner;
    auto s = session({}, kKey, " g-42 ");  // the built-in host list
    auto out = runner.run(drive(*s));
    EXPECT_EQ(out.error, "");
    EXPECT_EQ(s->current_host(), "api.minimaxi.com");
    EXPECT_EQ(s->task_state(), MiniMaxSession::TaskState::finished);
    std::vector<std::int16_t> expected = first;
    expected.insert(expected.end(), second.begin(), second.end());
    EXPECT_EQ(out.samples, expected);

    auto records = server.records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].target, "/ws/v1/t2a_v2?GroupId=g-42");
    EXPECT_EQ(records[0].headers["authorization"], std::string("Bearer ") + kKey);
    EXPECT_EQ(records[0].headers["content-type"], "application/json");
    EXPECT_EQ(records[0].headers["host"].rfind("api.minimaxi.com", 0), 0u);
    // The task ended with task_finished, so finish sends nothing more.
    EXPECT_EQ(records[0].received,
              (std::vector<std::string>{MiniMaxSession::task_start_message("voice-1", 1.0F, "Chinese"),
                                        R"({"event":"task_continue","text":"你好"})"}));
}

TEST_F(MiniMaxSessionTest, EveryFailureHasItsMessage) {
    struct Case {
        const char* name;
        MiniMaxBehaviour behaviour;
        const char* error;
        std::vector<std::string> hosts = {"api.minimaxi.com"};
        std::string key = kKey;
    };
    auto with = [](auto change) {
        MiniMaxBehaviour b;
        change(b);
        return b;
    };
    const std::vector<Case> cases = {
        {"TLS never completes", with([](auto& b) { b.stall = true; }), "MiniMax 连接失败：连接超时"},
        {"upgrade refused", with([](auto& b) { b.reject_status = 401; }), "MiniMax 连接失败：握手失败："},
        {"certificate for another name", {}, "MiniMax 连接失败：握手失败：certificate verify failed",
         {"api.minimax.io"}},
        {"no greeting", with([](auto& b) { b.greeting.reset(); }),
         "MiniMax 连接失败：等待 connected_success 超时"},
        {"greeting is a failure",
         with([](auto& b) { b.greeting = R"({"base_resp":{"status_code":1004,"status_msg":"bad key"}})"; }),
         "MiniMax 连接失败：1004: bad key"},
        {"closed instead of greeting", with([](auto& b) { b.greeting = R"({"event":"x"})"; b.close_after_greeting = true; }),
         "MiniMax 连接失败：MiniMax 连接已关闭"},
        {"key unusable in a header", {}, "MiniMax 连接失败：MiniMax 鉴权头非法：", {"api.minimaxi.com"},
         "sk-bad\r\nX: y"},
        {"host unusable in an address", {}, "MiniMax 连接失败：MiniMax 地址构造失败：", {"api.minimaxi.com/x"}},
        {"only the last host's error", with([](auto& b) { b.greeting.reset(); }),
         "MiniMax 连接失败：等待 connected_success 超时", {"api.minimax.io", "api.minimaxi.com"}},
        {"task start refused", with([](auto& b) { b.after_start = {R"({"base_resp":{"status_code":2054,"status_msg":"voice"}})"}; }),
         "MiniMax 任务启动失败（2054）：voice"},
        {"task failed at start", with([](auto& b) { b.after_start = {R"({"event":"task_failed"})"}; }),
         "MiniMax 任务启动失败（-1）：任务失败"},
        {"no task_started", with([](auto& b) { b.after_start = {audio_frame(std::vector<std::int16_t>{1})}; b.silent_after_start = true; }),
         "等待 task_started 超时"},
        {"closed before task_started", with([](auto& b) { b.after_start = {}; b.close_after_start = true; }),
         "MiniMax 连接已关闭"},
        {"task failed mid-stream", with([](auto& b) { b.after_text = {audio_frame(std::vector<std::int16_t>{1}), R"({"event":"task_failed"})"}; }),
         "MiniMax 任务失败（-1）：任务失败"},
        {"service error mid-stream", with([](auto& b) { b.after_text = {R"({"base_resp":{"status_code":1002,"status_msg":"rate"}})"}; }),
         "MiniMax 任务失败（1002）：rate"},
        {"service text on one line", with([](auto& b) { b.after_text = {R"({"base_resp":{"status_code":1001,"status_msg":"a\r\nb"}})"}; }),
         "MiniMax 任务失败（1001）：a b"},
        // A message over the 8 MiB limit ends the connection instead of growing the buffer.
        {"oversized message", with([](auto& b) { b.after_text = {std::string(9 * 1024 * 1024, ' ')}; b.end = MiniMaxBehaviour::End::close; }),
         "MiniMax 传输失败："},
        {"odd hex", with([](auto& b) { b.after_text = {R"({"data":{"audio":"012"}})"}; }),
         "MiniMax 返回的音频 hex 长度不是偶数"},
        {"bad hex digit", with([](auto& b) { b.after_text = {R"({"data":{"audio":"01zz"}})"}; }), "非法 hex 字符：z"},
        {"closed mid-stream", with([](auto& b) { b.after_text = {audio_frame(std::vector<std::int16_t>{1})}; b.end = MiniMaxBehaviour::End::close; }),
         "MiniMax 连接已关闭"},
        {"dropped mid-stream", with([](auto& b) { b.after_text = {audio_frame(std::vector<std::int16_t>{1})}; b.end = MiniMaxBehaviour::End::drop; }),
         "MiniMax "},
    };
    for (const auto& c : cases) {
        WsTestServer server(*pki_, minimax_script(c.behaviour));
        ScopedEnv env{{"CORVANTINE_TEST_HOSTS", server.rule("api.minimaxi.com") + "," + server.rule("api.minimax.io")},
                      {"CORVANTINE_TEST_CA_FILE", pki_->ca_file().string()}};
        Runner runner;
        auto s = session(c.hosts, c.key);
        auto out = runner.run(drive(*s));
        EXPECT_EQ(out.error.rfind(c.error, 0), 0u) << c.name << ": " << out.error;
        EXPECT_EQ(out.error.find(kKey), std::string::npos) << c.name;
    }
}

TEST_F(MiniMaxSessionTest, WithoutConnectionNothingIsSent) {
    Runner runner;
    auto s = session({"api.minimaxi.com"});
    EXPECT_TRUE(runner.run(s->finish()));
    auto unconnected = session({"api.minimaxi.com"});
    auto sent = runner.run(unconnected->synthesize(TtsConfig::sentence("x", "", "en")));
    ASSERT_FALSE(sent);
    EXPECT_EQ(sent.error(), "MiniMax 会话尚未连接");
    auto chunk = runner.run(unconnected->next_chunk());
    ASSERT_FALSE(chunk);
    EXPECT_EQ(chunk.error(), "MiniMax 会话尚未连接");
}

TEST_F(MiniMaxSessionTest, NonTextFramesArePrintedOnlyWhenDebugging) {
    MiniMaxBehaviour b;
    b.after_text = {Frame::binary(std::string("\x00\xff", 2)), audio_frame(std::vector<std::int16_t>{7}, true)};
    for (bool debug : {false, true}) {
        WsTestServer server(*pki_, minimax_script(b));
        ScopedEnv env{{"CORVANTINE_TEST_HOSTS", server.rule("api.minimaxi.com")},
                      {"CORVANTINE_TEST_CA_FILE", pki_->ca_file().string()},
                      {"TAVQ_DEBUG_TTS", debug ? std::optional<std::string>("") : std::nullopt}};
        Runner runner;
        auto s = session({"api.minimaxi.com"});
        ::testing::internal::CaptureStderr();
        auto out = runner.run(drive(*s));
        auto printed = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(out.error, "");
        EXPECT_EQ(out.samples, std::vector<std::int16_t>{7});
        EXPECT_EQ(printed, debug ? "[tts] 非文本帧：Binary(2 bytes: 00ff)\n" : "") << debug;
        EXPECT_EQ(printed.find(kKey), std::string::npos);
        // A final audio chunk without task_finished: finish ends the task itself.
        auto received = server.records().at(0).received;
        EXPECT_EQ(received.back(), R"({"event":"task_finish"})");
    }
}

}  // namespace
}  // namespace tavq_lib::tts
