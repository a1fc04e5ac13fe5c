// render_wav end to end: the configuration file, a key, the fake MiniMax service on a
// loopback TLS server, and the WAV file it leaves (or does not).
#include "voice.h"
#include "voice_stream.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <mutex>
#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "adapters/audio/wav.h"
#include "config/config_location.h"
#include "support/memory_key_store.h"
#include "support/minimax_fake.h"

namespace desktop::voice {
namespace {

namespace fs = std::filesystem;
using namespace tavq_lib::testing;
using namespace std::chrono_literals;

// Distinctive, so that any leak into a message, a log line or a file shows.
constexpr const char* kKey = "sk-CORVANTINE-DISTINCTIVE-7f3a9c";

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class RenderWav : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        pki_ = new TestPki(cloud_hosts());
        std::string pattern = (fs::temp_directory_path() / "corvantine-render.XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        root_ = new fs::path(pattern);
        fs::create_directories(*root_ / "shell");
        std::ofstream(*root_ / "shell" / "config.json") << "{}";
        // The chosen file is the shell folder's, whatever the working folder holds.
        ::setenv("TAVQ_CONFIG", (*root_ / "shell" / "config.json").c_str(), 1);
        tavq_lib::config::init_config(*root_ / "shell");
    }
    static void TearDownTestSuite() {
        fs::remove_all(*root_);
        delete root_;
        delete pki_;
    }
    void SetUp() override {
        out_ = *root_ / ::testing::UnitTest::GetInstance()->current_test_info()->name();
        fs::create_directories(out_);
        config(R"({"credentials": {"minimax-speech": {"GroupId": "g1"}}})");
        store_.items = {{"TAVQ/tts/minimax/api_key", kKey}};
    }
    void config(const std::string& text) { std::ofstream(*root_ / "shell" / "config.json") << text; }

    RenderOptions options(std::chrono::milliseconds overall = 10s) {
        RenderOptions o;
        o.overall = overall;
        o.session = {2s, 2s, 2s};
        o.store = &store_;
        return o;
    }
    Status render(const WsTestServer* server, const std::string& text, const std::string& language,
                  const std::string& voice, const fs::path& path, RenderOptions o) {
        ScopedEnv env{{"CORVANTINE_TEST_HOSTS",
                       server ? std::optional(server->rule("api.minimaxi.com")) : std::nullopt},
                      {"CORVANTINE_TEST_CA_FILE", pki_->ca_file().string()},
                      {"TAVQ_DEBUG_TTS", "1"}};
        ::testing::internal::CaptureStderr();
        auto result = render_wav(text, language, voice, path.string(), o);
        auto printed = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(printed.find(kKey), std::string::npos);
        if (!result) {
            EXPECT_EQ(result.error().find(kKey), std::string::npos) << result.error();
        }
        return result;
    }
    // Only the finished file, never a temporary one, and never the key.
    void expect_folder_holds(const std::vector<std::string>& names) {
        std::vector<std::string> found;
        for (const auto& entry : fs::directory_iterator(out_)) {
            found.push_back(entry.path().filename().string());
            EXPECT_EQ(read_file(entry.path()).find(kKey), std::string::npos);
        }
        std::sort(found.begin(), found.end());
        EXPECT_EQ(found, names);
    }

    static TestPki* pki_;
    static fs::path* root_;
    fs::path out_;
    MemoryKeyStore store_;
};
TestPki* RenderWav::pki_ = nullptr;
fs::path* RenderWav::root_ = nullptr;

TEST_F(RenderWav, WritesExactlyTheSamplesSent) {
    std::vector<std::int16_t> a = {0, 1, -1, 32767, -32768}, b(1000);
    for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<std::int16_t>(i * 37 - 20000);
    MiniMaxBehaviour behaviour;
    behaviour.after_text = {audio_frame(a), audio_frame(b), audio_frame(std::vector<std::int16_t>{}, true)};
    WsTestServer server(*pki_, minimax_script(behaviour));

    auto path = out_ / "speech.wav";
    auto done = render(&server, "  你好，世界  ", "yue-Hant-HK", "minimax:voice (1)", path, options());
    ASSERT_TRUE(done) << done.error();
    std::vector<std::int16_t> all = a;
    all.insert(all.end(), b.begin(), b.end());
    auto header = tavq_lib::audio::wav_header(24000, static_cast<std::uint32_t>(all.size()));
    std::string expected(header.begin(), header.end());
    for (auto s : all) {
        expected += static_cast<char>(static_cast<std::uint16_t>(s) & 0xFF);
        expected += static_cast<char>(static_cast<std::uint16_t>(s) >> 8);
    }
    EXPECT_EQ(read_file(path), expected);
    expect_folder_holds({"speech.wav"});

    auto records = server.records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].target, "/ws/v1/t2a_v2?GroupId=g1");
    auto start = nlohmann::json::parse(records[0].received.at(0));
    EXPECT_EQ(start["voice_setting"]["voice_id"], "voice (1)");  // the prefix removed once
    EXPECT_EQ(start["language_boost"], "Chinese,Yue");
    EXPECT_EQ(nlohmann::json::parse(records[0].received.at(1))["text"], "你好，世界");  // trimmed

    // The same output path again: refused before any connection.
    auto again = render(&server, "再来", "zh", "voice", path, options());
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), "合成结果需要新的 WAV 文件路径");
    EXPECT_EQ(server.records().size(), 1u);
}

TEST_F(RenderWav, LanguageHints) {
    const std::pair<const char*, const char*> cases[] = {
        {"yue", "Chinese,Yue"}, {"yue-Hant", "Chinese,Yue"}, {"zh_CN", "zh"}, {"zh-Hans", "zh"},
        {"en", "en"}, {"xx-YY", "auto"}, {"", "auto"}, {"ZH", "auto"}, {"fil", "auto"},
    };
    for (const auto& [tag, hint] : cases) EXPECT_EQ(language_hint(tag), hint) << tag;
}

TEST_F(RenderWav, InputRulesComeFirst) {
    fs::path existing = out_ / "taken.wav";
    std::ofstream(existing) << "keep";
    fs::create_symlink(out_ / "nowhere", out_ / "dangling.wav");
    const std::string ten_thousand = [] {
        std::string s;
        for (int i = 0; i < 10000; ++i) s += "语";
        return s;
    }();
    struct Case {
        std::string text, voice;
        fs::path path;
        const char* error;
    };
    const Case cases[] = {
        {"hi", "", out_ / "a.wav", "MiniMax 音色 ID 无效"},
        {"hi", "minimax:", out_ / "a.wav", "MiniMax 音色 ID 无效"},
        {"hi", "minimax:minimax:v", out_ / "a.wav", "MiniMax 音色 ID 无效"},
        {"hi", " v", out_ / "a.wav", "MiniMax 音色 ID 无效"},
        {"hi", "v\xC3\xA9", out_ / "a.wav", "MiniMax 音色 ID 无效"},
        {"hi", std::string(257, 'v'), out_ / "a.wav", "MiniMax 音色 ID 无效"},
        {" \n\u3000", "v", out_ / "a.wav", "合成文本长度无效"},
        {ten_thousand + "语", "v", out_ / "a.wav", "合成文本长度无效"},
        {ten_thousand, "v", "relative.wav", "合成结果需要新的 WAV 文件路径"},  // length accepted
        {"hi", std::string(256, 'v'), out_ / "a.WAV", "合成结果需要新的 WAV 文件路径"},
        {"hi", "v", out_ / "a.wav.tmp", "合成结果需要新的 WAV 文件路径"},
        {"hi", "v", existing, "合成结果需要新的 WAV 文件路径"},
        {"hi", "v", out_ / "dangling.wav", "合成结果需要新的 WAV 文件路径"},
        {"hi", "v", out_ / "missing-folder" / "a.wav", "No such file or directory"},
    };
    for (const auto& c : cases) {
        auto result = render(nullptr, c.text, "en", c.voice, c.path, options());
        ASSERT_FALSE(result) << c.path;
        EXPECT_EQ(result.error(), c.error) << c.voice.substr(0, 20) << " " << c.path;
    }
    EXPECT_EQ(read_file(existing), "keep");
    expect_folder_holds({"dangling.wav", "taken.wav"});
}

TEST_F(RenderWav, ConfigurationAndKeyFailures) {
    struct Case {
        const char* config;
        bool key_saved;
        const char* error;
    };
    const Case cases[] = {
        {R"({"credentials": {"minimax-speech": {"host": "https://api.minimaxi.com"}}})", true,
         "MiniMax host 必须是官方 API 域名"},
        {R"({"credentials": {"minimax-speech": {"host": "api.minimaxi.com/"}}})", true,
         "MiniMax host 必须是官方 API 域名"},
        {R"({"credentials": {"minimax-speech": {"host": "evil.example"}}})", true,
         "MiniMax host 必须是官方 API 域名"},
        {R"({"credentials": {"minimax-speech": {"GroupId": 1}}})", true, "config.json 解析失败："},
        {"{}", false, "请先保存 MiniMax 合成 API Key"},
    };
    for (const auto& c : cases) {
        config(c.config);
        if (!c.key_saved) store_.items.clear();
        auto result = render(nullptr, "hi", "en", "v", out_ / "a.wav", options());
        ASSERT_FALSE(result) << c.config;
        EXPECT_EQ(result.error().rfind(c.error, 0), 0u) << result.error();
    }
    expect_folder_holds({});
}

TEST_F(RenderWav, ServiceFailuresLeaveNoFile) {
    auto with = [](auto change) {
        MiniMaxBehaviour b;
        change(b);
        return b;
    };
    struct Case {
        const char* name;
        MiniMaxBehaviour behaviour;
        const char* error;
        std::chrono::milliseconds overall = 10s;
    };
    const std::vector<std::int16_t> some = {1, 2, 3};
    const std::vector<Case> cases = {
        {"empty audio", with([](auto& b) { b.after_text = {kTaskFinished}; }), "MiniMax 返回了空音频"},
        {"refused upgrade", with([](auto& b) { b.reject_status = 403; }), "MiniMax 连接失败：握手失败："},
        {"task failed after audio", with([&](auto& b) { b.after_text = {audio_frame(some), R"({"event":"task_failed"})"}; }),
         "MiniMax 任务失败（-1）：任务失败"},
        {"closed mid-stream", with([&](auto& b) { b.after_text = {audio_frame(some)}; b.end = MiniMaxBehaviour::End::close; }),
         "MiniMax 连接已关闭"},
        {"silence past the overall limit", with([&](auto& b) { b.after_text = {audio_frame(some)}; }),
         "MiniMax 合成超时", 400ms},
    };
    for (const auto& c : cases) {
        WsTestServer server(*pki_, minimax_script(c.behaviour));
        auto result = render(&server, "hi", "en", "v", out_ / "a.wav", options(c.overall));
        ASSERT_FALSE(result) << c.name;
        EXPECT_EQ(result.error().rfind(c.error, 0), 0u) << c.name << ": " << result.error();
        expect_folder_holds({});
    }
}

TEST_F(RenderWav, AudioBeyondFiveMinutesIsRefused) {
    // 7,200,001 samples in four frames.
    std::vector<std::int16_t> quarter(1'800'000, 5);
    MiniMaxBehaviour b;
    b.after_text = {audio_frame(quarter), audio_frame(quarter), audio_frame(quarter), audio_frame(quarter),
                    audio_frame(std::vector<std::int16_t>{1}, true)};
    WsTestServer server(*pki_, minimax_script(b));
    auto result = render(&server, "hi", "en", "v", out_ / "long.wav", options(30s));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "合成音频过长");
    expect_folder_holds({});
}

// The streamed render as the library sees it: pieces as they arrive, then one end.
struct StreamLog {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::int16_t> samples;
    std::vector<std::uint32_t> rates;
    std::vector<std::int32_t> kinds;
    std::string message;

    static void received(void* context, std::int32_t kind, const std::int16_t* samples, std::int64_t count,
                         std::uint32_t rate, const char* message) {
        auto* self = static_cast<StreamLog*>(context);
        std::lock_guard lock(self->mutex);
        self->kinds.push_back(kind);
        if (kind == CORVANTINE_SPEECH_AUDIO) {
            self->samples.insert(self->samples.end(), samples, samples + count);
            self->rates.push_back(rate);
        }
        if (message != nullptr) self->message = message;
        self->changed.notify_all();
    }
    bool ended() const { return !kinds.empty() && kinds.back() != CORVANTINE_SPEECH_AUDIO; }
    void wait_end() {
        std::unique_lock lock(mutex);
        changed.wait_for(lock, 10s, [&] { return ended(); });
    }
};

TEST_F(RenderWav, StreamedLinesDeliverEachPieceThenOneEnd) {
    const std::vector<std::int16_t> a = {1, -2, 3}, b(2400, 7);
    struct Case {
        const char* name;
        std::vector<Frame> frames;
        MiniMaxBehaviour::End end;
        std::string voice;
        std::int32_t last;
        const char* message;
        std::size_t samples;
    };
    const std::vector<Case> cases = {
        {"complete", {audio_frame(a), audio_frame(std::vector<std::int16_t>{}), audio_frame(b, true)},
         MiniMaxBehaviour::End::wait, "v", CORVANTINE_SPEECH_DONE, "", a.size() + b.size()},
        {"closed after audio", {audio_frame(a)}, MiniMaxBehaviour::End::close, "v", CORVANTINE_SPEECH_FAILED,
         "MiniMax 连接已关闭", a.size()},
        {"empty", {kTaskFinished}, MiniMaxBehaviour::End::wait, "v", CORVANTINE_SPEECH_FAILED, "MiniMax 返回了空音频", 0},
        {"bad voice, no connection", {}, MiniMaxBehaviour::End::wait, "minimax:minimax:v", CORVANTINE_SPEECH_FAILED,
         "MiniMax 音色 ID 无效", 0},
    };
    for (const auto& c : cases) {
        MiniMaxBehaviour behaviour;
        behaviour.after_text = c.frames;
        behaviour.end = c.end;
        WsTestServer server(*pki_, minimax_script(behaviour));
        ScopedEnv env{{"CORVANTINE_TEST_HOSTS", server.rule("api.minimaxi.com")},
                      {"CORVANTINE_TEST_CA_FILE", pki_->ca_file().string()}};
        StreamLog log;
        auto* task = voice_stream::open("你好", "zh-Hans", c.voice, std::nullopt, &StreamLog::received, &log, options());
        ASSERT_NE(task, nullptr);
        log.wait_end();
        voice_stream::close(task);
        std::lock_guard lock(log.mutex);
        ASSERT_TRUE(log.ended()) << c.name;
        EXPECT_EQ(log.kinds.back(), c.last) << c.name;
        EXPECT_EQ(std::count(log.kinds.begin(), log.kinds.end(), CORVANTINE_SPEECH_AUDIO),
                  static_cast<long>(log.rates.size())) << c.name;
        EXPECT_EQ(log.message, c.message) << c.name;
        EXPECT_EQ(log.samples.size(), c.samples) << c.name;
        for (auto rate : log.rates) EXPECT_EQ(rate, 24000u) << c.name;
        EXPECT_EQ(server.records().size(), c.voice == "v" ? 1u : 0u) << c.name;
        expect_folder_holds({});  // nothing written anywhere
    }
}

TEST_F(RenderWav, AClosedStreamStopsAtOnceAndSaysNothingMore) {
    MiniMaxBehaviour behaviour;
    behaviour.after_text = {audio_frame(std::vector<std::int16_t>(480, 3))};  // then silence
    WsTestServer server(*pki_, minimax_script(behaviour));
    ScopedEnv env{{"CORVANTINE_TEST_HOSTS", server.rule("api.minimaxi.com")},
                  {"CORVANTINE_TEST_CA_FILE", pki_->ca_file().string()}};
    StreamLog log;
    auto* task = voice_stream::open("hi", "en", "v", std::nullopt, &StreamLog::received, &log, options(30s));
    {
        std::unique_lock lock(log.mutex);
        log.changed.wait_for(lock, 10s, [&] { return !log.kinds.empty(); });
        ASSERT_EQ(log.kinds, std::vector<std::int32_t>{CORVANTINE_SPEECH_AUDIO});
    }
    // Closed while the service is silent: no end follows, now or when the stopped
    // render's thread finishes (its events are dropped under the task's lock).
    voice_stream::close(task);
    std::lock_guard lock(log.mutex);
    EXPECT_EQ(log.kinds.size(), 1u);

    // Arguments the program could not read are the line's failure, from the task's thread.
    StreamLog refused;
    auto* failing = voice_stream::open("", "", "", std::string("参数 text 不是有效的 UTF-8 文本（第 0 字节）。"),
                                       &StreamLog::received, &refused, options());
    refused.wait_end();
    voice_stream::close(failing);
    std::lock_guard lock2(refused.mutex);
    EXPECT_EQ(refused.kinds, std::vector<std::int32_t>{CORVANTINE_SPEECH_FAILED});
}

}  // namespace
}  // namespace desktop::voice
