#include "adapters/audio/wav.h"
#include "adapters/tts/cartesia_session.h"
#include "adapters/tts/engine_registry.h"
#include "adapters/tts/minimax_events.h"
#include "adapters/tts/minimax_service.h"
#include "adapters/tts/minimax_session.h"
#include "adapters/tts/tts_factory.h"
#include "domain/language.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <regex>

namespace tavq_lib::tts {
namespace {

using namespace minimax;

TEST(LanguageTable, ExactCodesOnly) {
    EXPECT_EQ(domain::languages().size(), 42u);
    EXPECT_EQ(domain::languages().front().code, "en");
    EXPECT_EQ(domain::languages().back().chinese, "乌尔都语");
    EXPECT_EQ(domain::by_code("zh")->english, "Chinese");
    EXPECT_EQ(domain::by_code("tl")->native, "Filipino");
    for (const char* missing : {"ZH", "zh-Hans", "yue", "", "en "}) EXPECT_FALSE(domain::by_code(missing)) << missing;
}

TEST(EngineRegistry, RowsAndFactoryMessages) {
    EXPECT_EQ(TtsEngineSpec::find("minimax-speech")->keychain_account, "TAVQ/tts/minimax/api_key");
    EXPECT_EQ(TtsEngineSpec::find("minimax-speech")->additional_credentials[0].extra_field, "GroupId");
    EXPECT_EQ(TtsEngineSpec::find("cartesia-sonic")->default_sample_rate, 24000u);
    for (const char* missing : {"MiniMax-Speech", "minimax", "cartesia"}) EXPECT_FALSE(TtsEngineSpec::find(missing));
    EXPECT_EQ(SttEngineSpec::find("fun-asr")->paired_translation_engine.value_or(""), "qwen-mt-plus");
    EXPECT_FALSE(SttEngineSpec::find("soniox")->paired_translation_engine);

    TtsBuildOptions options{"voice", "zh", std::nullopt, std::nullopt};
    EXPECT_EQ(build("nope", "k", options).error(), "未注册的 TTS 引擎：nope");
    EXPECT_EQ(build("minimax-speech", " \t", options).error(), "尚未配置 MiniMax Speech 2.6（国内首选） 的 API Key");
    EXPECT_EQ(build("cartesia-sonic", "", options).error(), "尚未配置 Cartesia Sonic 3.6（对照 / 备份） 的 API Key");
    auto minimax = build("minimax-speech", "k", options.with_host(std::string("")));
    ASSERT_TRUE(minimax);
    EXPECT_EQ((*minimax)->id(), "minimax");
    EXPECT_EQ((*minimax)->sample_rate(), 24000u);
    auto cartesia = build("cartesia-sonic", "k", options);
    ASSERT_TRUE(cartesia);
    EXPECT_EQ((*cartesia)->id(), "cartesia");

    auto sentence = TtsConfig::sentence("t", "v", "en");
    EXPECT_EQ(sentence.speed, 1.0F);
    EXPECT_FALSE(sentence.continues);
    EXPECT_TRUE(is_official_host("api.minimaxi.com"));
    EXPECT_FALSE(is_official_host("API.minimaxi.com"));
    EXPECT_EQ(call_spec(Call::voice_clone).path, "/v1/voice_clone");
}

std::string describe(const ServerEvent& event) {
    struct Visitor {
        std::string operator()(const Connected&) const { return "connected"; }
        std::string operator()(const TaskStarted&) const { return "started"; }
        std::string operator()(const Audio& a) const { return "audio[" + a.hex + "]" + (a.is_final ? " final" : ""); }
        std::string operator()(const TaskFinished&) const { return "finished"; }
        std::string operator()(const Failed& f) const { return "failed " + std::to_string(f.code) + " " + f.message; }
        std::string operator()(const Ignored&) const { return "ignored"; }
    };
    return std::visit(Visitor{}, event);
}

TEST(MiniMaxEvents, ParsesFramesAsTheServiceSendsThem) {
    const std::pair<const char*, const char*> cases[] = {
        {R"({"event":"connected_success"})", "connected"},
        {"  data: {\"event\":\"task_started\"}  ", "started"},
        {"data:   ", "ignored"},
        {"   ", "ignored"},
        {R"({"event":"task_started","base_resp":{"status_code":1004,"status_msg":"auth"}})", "failed 1004 auth"},
        {R"({"base_resp":{"status_code":2013}})", "failed 2013 "},
        {R"({"base_resp":{"status_code":2.5},"event":"task_finished"})", "finished"},
        {R"({"base_resp":{"status_code":0,"status_msg":"ok"},"event":"task_finished"})", "finished"},
        {R"({"event":"task_failed","base_resp":{"status_code":0}})", "failed -1 任务失败"},
        {R"({"event":"task_continued","data":{"audio":"0100"},"is_final":false})", "audio[0100]"},
        {R"({"event":"task_continued","data":{"audio":"ff7f","is_final":true}})", "audio[ff7f] final"},
        {R"({"event":"task_continued","data":{"audio":"00","is_final":true},"is_final":false})", "audio[00]"},
        {R"({"data":{"audio":"abcd"}})", "audio[abcd]"},
        {R"({"is_final":true})", "audio[] final"},
        {R"({"is_final":false})", "ignored"},
        {R"({"data":{"audio":5}})", "ignored"},
        {R"({"event":"task_continued","data":{"audio":5}})", "audio[]"},
        {R"({"event":"something_else"})", "ignored"},
        {R"({"event":7})", "ignored"},
        {R"([1,2])", "ignored"},
        {"not json", "ignored"},
        {"{\"event\":\"task_started\"", "ignored"},
    };
    for (const auto& [frame, expected] : cases) EXPECT_EQ(describe(parse_server_event(frame)), expected) << frame;
}

TEST(MiniMaxEvents, HexAudioDecoding) {
    struct Case {
        const char* hex;
        std::vector<std::int16_t> samples;
        const char* error;
    };
    const Case cases[] = {
        {"0100", {1}, nullptr},
        {"  ff7F0080 ", {32767, -32768}, nullptr},
        {"FF7f0080", {32767, -32768}, nullptr},
        {"", {}, nullptr},
        {"010203", {0x0201}, nullptr},  // trailing odd byte dropped
        {"abc", {}, "MiniMax 返回的音频 hex 长度不是偶数"},
        {"0g00", {}, "非法 hex 字符：g"},
        {"00中0", {}, "非法 hex 字符：中"},
    };
    for (const auto& c : cases) {
        auto decoded = decode_hex_samples(c.hex);
        if (c.error) {
            ASSERT_FALSE(decoded) << c.hex;
            EXPECT_EQ(decoded.error(), c.error);
        } else {
            ASSERT_TRUE(decoded) << c.hex;
            EXPECT_EQ(*decoded, c.samples) << c.hex;
        }
    }
}

TEST(MiniMaxSession, TaskStartFrameAndLanguageBoost) {
    EXPECT_EQ(MiniMaxSession::task_start_message("v1", 1.0F, "Chinese"),
              R"({"audio_setting":{"bitrate":128000,"channel":1,"format":"pcm","sample_rate":24000},)"
              R"("event":"task_start","language_boost":"Chinese","model":"speech-2.6-hd",)"
              R"("text_normalization_mode":"basic","voice_setting":{"pitch":0,"speed":1.0,)"
              R"("text_normalization":true,"voice_id":"v1","vol":1.0}})");
    EXPECT_EQ(MiniMaxSession::language_boost("zh"), "Chinese");
    EXPECT_EQ(MiniMaxSession::language_boost("en"), "English");
    EXPECT_EQ(MiniMaxSession::language_boost("auto"), "auto");
    EXPECT_EQ(MiniMaxSession::language_boost("Chinese,Yue"), "Chinese,Yue");
}

TEST(CartesiaSession, FrameContextIdsAndRateLimitMessages) {
    CartesiaSession blank("k", "  ", "fr");
    EXPECT_EQ(blank.voice(), CartesiaSession::kDefaultVoice);
    CartesiaSession session("k", " my-voice ", "fr");
    EXPECT_EQ(session.voice(), "my-voice");
    auto request = TtsConfig::sentence("Bonjour", "ignored", "fr");
    auto frame = nlohmann::ordered_json::parse(session.request_frame(request));
    std::vector<std::string> keys;
    for (auto& [key, value] : frame.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"model_id", "transcript", "voice", "context_id", "output_format",
                                              "language", "generation_config", "continue"}));
    EXPECT_EQ(frame["model_id"], "sonic-3.6");
    EXPECT_EQ(frame["voice"].dump(), R"({"mode":"id","id":"my-voice"})");
    EXPECT_EQ(frame["output_format"].dump(), R"({"container":"raw","encoding":"pcm_s16le","sample_rate":24000})");
    EXPECT_EQ(frame["generation_config"]["speed"], 1.0);
    EXPECT_EQ(frame["continue"], false);

    const std::regex shape("tavq-[0-9a-f]{16,}-[0-9a-f]{8,}");
    auto a = CartesiaSession::new_context_id();
    auto b = CartesiaSession::new_context_id();
    EXPECT_TRUE(std::regex_match(a, shape)) << a;
    EXPECT_NE(a, b);

    for (const char* limited : {"Concurrency limit reached", "RATE LIMIT exceeded", "too many requests"})
        EXPECT_TRUE(CartesiaSession::is_rate_limit_message(limited)) << limited;
    for (const char* other : {"invalid voice", "ratelimit", ""})
        EXPECT_FALSE(CartesiaSession::is_rate_limit_message(other)) << other;
}

TEST(Wav, HeaderBytes) {
    auto h = audio::wav_header(24000, 3);
    const std::uint8_t expected[44] = {'R', 'I', 'F', 'F', 42, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ',
                                       16, 0, 0, 0, 1, 0, 1, 0, 0xC0, 0x5D, 0, 0, 0x80, 0xBB, 0, 0,
                                       2, 0, 16, 0, 'd', 'a', 't', 'a', 6, 0, 0, 0};
    EXPECT_EQ(std::vector<std::uint8_t>(h.begin(), h.end()), std::vector<std::uint8_t>(expected, expected + 44));
}

}  // namespace
}  // namespace tavq_lib::tts
