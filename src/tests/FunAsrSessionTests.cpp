// The Fun-ASR realtime session through the real TLS WebSocket client against the loopback
// Model Studio fake.
#include <gtest/gtest.h>

#include <condition_variable>
#include <csignal>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <nlohmann/json.hpp>

#include "adapters/stt/fun_asr_session.h"
#include "support/dashscope_fake.h"

namespace tavq_lib::testing {
namespace {

using namespace std::chrono_literals;
using stt::RecognitionEvent;
using Kind = stt::RecognitionEventKind;
using json = nlohmann::json;

constexpr const char* kHost = "dashscope.aliyuncs.com";

std::vector<std::int16_t> tone(std::size_t samples) {
    std::vector<std::int16_t> out(samples);
    for (std::size_t i = 0; i < samples; ++i) out[i] = static_cast<std::int16_t>((i * 37) % 2000 - 1000);
    return out;
}

// A session on an io_context of its own thread; its events, and the end of its run.
class Harness {
public:
    Harness() : work_(io_.get_executor()), thread_([this] { io_.run(); }) {}
    ~Harness() {
        work_.reset();
        if (session_) session_->cancel();
        io_.stop();
        thread_.join();
    }

    void start(stt::FunAsrRequest request, stt::FunAsrLimits limits = {}) {
        session_ = stt::FunAsrSession::create(
            io_.get_executor(),
            [this](RecognitionEvent event) {
                std::lock_guard lock(mutex_);
                events_.push_back(std::move(event));
                changed_.notify_all();
            },
            limits);
        auto ended = [this](std::exception_ptr) {
            std::lock_guard lock(mutex_);
            ran_out_ = true;
            changed_.notify_all();
        };
        boost::asio::co_spawn(io_, session_->run(std::move(request)), ended);
    }

    stt::FunAsrSession& session() { return *session_; }

    // Waits (bounded) for the run to end; then every event is in.
    std::vector<RecognitionEvent> finished() {
        std::unique_lock lock(mutex_);
        EXPECT_TRUE(changed_.wait_for(lock, 30s, [this] { return ran_out_; })) << "the session never ended";
        return events_;
    }

    // Waits (bounded) for the first event of `kind`.
    bool wait_for(Kind kind) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 30s, [&] {
            for (const auto& e : events_)
                if (e.kind == kind) return true;
            return false;
        });
    }

private:
    boost::asio::io_context io_;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
    std::thread thread_;
    std::shared_ptr<stt::FunAsrSession> session_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<RecognitionEvent> events_;
    bool ran_out_ = false;
};

struct FunAsrSessionTest : ::testing::Test {
    static inline std::unique_ptr<TestPki> pki;
    static void SetUpTestSuite() {
        std::signal(SIGPIPE, SIG_IGN);
        pki = std::make_unique<TestPki>(dashscope_hosts());
    }
    static void TearDownTestSuite() { pki.reset(); }

    std::unique_ptr<DashScopeFake> fake;
    std::unique_ptr<WsTestServer> server;
    std::unique_ptr<ScopedEnv> env;

    void serve(DashScopeBehaviour behaviour) {
        fake = std::make_unique<DashScopeFake>(std::move(behaviour));
        server = std::make_unique<WsTestServer>(*pki, fake->script());
        env = std::make_unique<ScopedEnv>(std::initializer_list<std::pair<const char*, std::optional<std::string>>>{
            {"CORVANTINE_TEST_HOSTS", server->rule(kHost)},
            {"CORVANTINE_TEST_CA_FILE", pki->ca_file().string()}});
    }
    void TearDown() override {
        env.reset();
        server.reset();
        fake.reset();
    }

    stt::FunAsrRequest request(std::string key = "sk-test-dashscope") {
        return stt::FunAsrRequest{kHost, std::move(key), std::string("zh")};
    }
};

std::vector<std::pair<Kind, std::string>> summary(const std::vector<RecognitionEvent>& events) {
    std::vector<std::pair<Kind, std::string>> out;
    for (const auto& e : events) out.emplace_back(e.kind, e.text);
    return out;
}

TEST_F(FunAsrSessionTest, StreamsAudioAndReportsPartialsSentencesAndDone) {
    serve({});
    Harness h;
    h.start(request());
    // Two seconds of audio in 20 ms pieces, pushed at once: it waits for task-started.
    auto audio = tone(32000);
    for (std::size_t at = 0; at < audio.size(); at += 320)
        h.session().push_audio(std::span(audio).subspan(at, 320));
    h.session().finish();
    auto events = h.finished();

    using P = std::pair<Kind, std::string>;
    EXPECT_EQ(summary(events), (std::vector<P>{{Kind::partial, "今天"},
                                               {Kind::partial, "今天天气"},
                                               {Kind::sentence, "今天天气很好。"},
                                               {Kind::partial, "我们"},
                                               {Kind::partial, "我们去公"},
                                               {Kind::sentence, "我们去公园吧。"},
                                               {Kind::done, ""}}));
    auto record = fake->record();
    EXPECT_EQ(record.problems, std::vector<std::string>{});
    EXPECT_EQ(record.audio_before_start, 0u) << "audio went out before task-started";
    EXPECT_EQ(record.audio_bytes, 64000u);
    EXPECT_EQ(record.finish_tasks, 1u);
    ASSERT_EQ(record.run_tasks.size(), 1u);
    auto run = json::parse(record.run_tasks[0]);
    EXPECT_EQ(run["payload"]["parameters"],
              json::parse(R"({"format":"pcm","sample_rate":16000,"language_hints":["zh"]})"));
    EXPECT_EQ(run["payload"]["model"], "fun-asr-realtime");
    auto records = server->records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].headers["authorization"], "bearer sk-test-dashscope");
    EXPECT_EQ(records[0].target, "/api-ws/v1/inference");
    EXPECT_EQ(records[0].binary_frames, 20u) << "100 ms frames of 3200 bytes";
    EXPECT_EQ(h.session().frames_sent(), 20u);
}

TEST_F(FunAsrSessionTest, SentencesLeftAtTheEndFollowFinishAndAPartialFrameIsSent) {
    serve({});
    Harness h;
    h.start(request());
    auto audio = tone(4100);  // 8200 bytes: two whole frames and a part
    h.session().push_audio(audio);
    h.session().finish();
    auto events = h.finished();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().kind, Kind::done);
    std::vector<std::string> sentences;
    for (const auto& e : events)
        if (e.kind == Kind::sentence) sentences.push_back(e.text);
    EXPECT_EQ(sentences, (std::vector<std::string>{"今天天气很好。", "我们去公园吧。"}));
    EXPECT_EQ(fake->record().audio_bytes, 8200u);
    EXPECT_EQ(server->records()[0].binary_frames, 3u);
}

TEST_F(FunAsrSessionTest, FailuresEndWithOneClearEvent) {
    struct Case {
        const char* name;
        DashScopeBehaviour::Asr asr;
        std::string key;
        Kind kind;
        std::string text;
    };
    const Case cases[] = {
        {"wrong key", DashScopeBehaviour::Asr::normal, "sk-wrong", Kind::unauthorized,
         "百炼 API Key 无效或无权使用，请在设置中检查。"},
        {"403", DashScopeBehaviour::Asr::reject_403, "sk-test-dashscope", Kind::unauthorized,
         "百炼 API Key 无效或无权使用，请在设置中检查。"},
        {"task-failed", DashScopeBehaviour::Asr::fail, "sk-test-dashscope", Kind::failed,
         "云端识别失败：fake failure"},
        {"dropped mid-sentence", DashScopeBehaviour::Asr::drop_mid_sentence, "sk-test-dashscope", Kind::failed,
         "云端识别连接中断，请重新陈述。"},
        {"no task-started", DashScopeBehaviour::Asr::silent, "sk-test-dashscope", Kind::failed,
         "云端识别服务没有及时回应，请重新陈述。"},
    };
    for (const auto& c : cases) {
        DashScopeBehaviour behaviour;
        behaviour.asr = c.asr;
        serve(behaviour);
        Harness h;
        stt::FunAsrLimits limits;
        // The silent service ends at this limit; the others answer long before the default.
        if (c.asr == DashScopeBehaviour::Asr::silent) limits.task_start = 600ms;
        h.start(request(c.key), limits);
        auto audio = tone(16000);
        h.session().push_audio(audio);
        auto events = h.finished();
        ASSERT_FALSE(events.empty()) << c.name;
        EXPECT_EQ(events.back().kind, c.kind) << c.name;
        EXPECT_EQ(events.back().text, c.text) << c.name;
        for (std::size_t i = 0; i + 1 < events.size(); ++i)
            EXPECT_EQ(events[i].kind, Kind::partial) << c.name << ": only partials before the end";
        for (const auto& e : events) EXPECT_EQ(e.text.find("sk-"), std::string::npos) << c.name;
        TearDown();
    }
}

TEST_F(FunAsrSessionTest, AnUnreachableServiceFailsClearly) {
    ScopedEnv env({{"CORVANTINE_TEST_HOSTS", std::string(kHost) + "=127.0.0.1:" +
                                                 std::to_string(WsTestServer::closed_port())},
                   {"CORVANTINE_TEST_CA_FILE", pki->ca_file().string()}});
    Harness h;
    h.start(request());
    auto events = h.finished();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].kind, Kind::failed);
    EXPECT_EQ(events[0].text, "无法连接云端识别服务，请检查网络后重试。");
}

TEST_F(FunAsrSessionTest, ACancelledSessionReportsNothingMore) {
    serve({});
    Harness h;
    h.start(request());
    auto audio = tone(8000);  // one sentence's worth
    h.session().push_audio(audio);
    ASSERT_TRUE(h.wait_for(Kind::sentence));
    h.session().cancel();
    h.session().push_audio(audio);
    h.session().finish();
    auto events = h.finished();
    for (const auto& e : events) EXPECT_NE(e.kind, Kind::done);
    EXPECT_EQ(events.back().kind, Kind::sentence) << "nothing after the cancel";
}

}  // namespace
}  // namespace tavq_lib::testing
