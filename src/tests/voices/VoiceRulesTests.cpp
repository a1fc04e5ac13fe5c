#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "adapters/tts/voices/base_resp.h"
#include "adapters/tts/voices/mime.h"
#include "adapters/tts/voices/voice_info.h"

namespace tavq_lib::tts::voices {
namespace {

using nlohmann::json;

TEST(BaseResp, EnvelopeAndExplanations) {
    struct Case {
        std::string document;
        std::optional<std::string> error;  // nothing: success
    };
    const Case cases[] = {
        {R"({"base_resp":{"status_code":0,"status_msg":"success"}})", std::nullopt},
        {R"({"base_resp":{"status_code":2056,"status_msg":"usage limit"}})",
         "MiniMax 错误 2056：**Token Plan 用量已达上限**：克隆不走订阅额度，需要按量付费的 API Key"},
        {R"({"base_resp":{"status_code":1004,"status_msg":"auth"}})",
         "MiniMax 错误 1004：鉴权失败：Key 无效，或域名与账号区域不匹配（国内 Key 不能打海外域名）"},
        {R"({"base_resp":{"status_code":1002}})", "MiniMax 错误 1002：触发 RPM 限流（每分钟请求数超限），稍后重试"},
        {R"({"base_resp":{"status_code":1008}})", "MiniMax 错误 1008：账户余额不足"},
        {R"({"base_resp":{"status_code":1039}})", "MiniMax 错误 1039：触发 TPM 限流（每分钟 token 超限）"},
        {R"({"base_resp":{"status_code":1043}})",
         "MiniMax 错误 1043：样本录音与预期文本的相似度不足：提高 accuracy，或换一段更清晰的样本"},
        {R"({"base_resp":{"status_code":2013}})", "MiniMax 错误 2013：请求参数非法"},
        {R"({"base_resp":{"status_code":2038}})", "MiniMax 错误 2038：**账号没有克隆权限**：需先在开放平台完成实名认证"},
        {R"({"base_resp":{"status_code":2049}})", "MiniMax 错误 2049：API Key 无效"},
        // unlisted codes carry the service's own message, or nothing
        {R"({"base_resp":{"status_code":9999,"status_msg":"服务繁忙"}})", "MiniMax 错误 9999：服务繁忙"},
        {R"({"base_resp":{"status_code":-5,"status_msg":42}})", "MiniMax 错误 -5："},
        // the service's message on one line, without control characters, cut
        {R"({"base_resp":{"status_code":9998,"status_msg":"bad\r\n\u0085 request\u2028x\u001b[31m"}})",
         "MiniMax 错误 9998：bad request x [31m"},
        {R"({"base_resp":{"status_code":9997,"status_msg":")" + std::string(300, 'y') + "\"}}",
         "MiniMax 错误 9997：" + std::string(120, 'y') + "…"},
        // no usable status code
        {R"({"voices":[]})", "MiniMax 响应缺少状态码"},
        {R"({"base_resp":{"status_code":"0"}})", "MiniMax 响应缺少状态码"},
        {R"({"base_resp":{"status_code":0.0}})", "MiniMax 响应缺少状态码"},
        {R"({"base_resp":{"status_code":18446744073709551615}})", "MiniMax 响应缺少状态码"},
        {R"({"base_resp":null})", "MiniMax 响应缺少状态码"},
        {"null", "MiniMax 响应缺少状态码"},
        {"[1,2]", "MiniMax 响应缺少状态码"},
    };
    for (const auto& c : cases) {
        auto result = check_base_resp(json::parse(c.document));
        if (c.error) {
            ASSERT_FALSE(result) << c.document;
            EXPECT_EQ(result.error(), *c.error) << c.document;
        } else {
            EXPECT_TRUE(result) << c.document;
        }
    }
}

TEST(GuessMime, ByEndingIgnoringCase) {
    const std::pair<const char*, const char*> cases[] = {
        {"sample.wav", "audio/wav"}, {"SAMPLE.WAV", "audio/wav"}, {"a.b.Wav", "audio/wav"},
        {"voice.m4a", "audio/mp4"},  {"voice.M4A", "audio/mp4"},  {"voice.mp3", "audio/mpeg"},
        {"wav", "audio/mpeg"},       {"", "audio/mpeg"},          {"sample.wav.txt", "audio/mpeg"},
    };
    for (const auto& [name, mime] : cases) EXPECT_EQ(guess_mime(name), mime) << name;
}

TEST(ParseVoiceList, RealisticAnswerInArrayOrderWithDuplicates) {
    const auto document = json::parse(R"({
      "system_voice": [
        {"voice_id": "male-qn-qingse", "voice_name": "青涩青年音色", "description": ["清澈"],
         "created_time": "1970-01-01"},
        {"voice_id": "Wise_Woman", "description": ["沉稳的女声", "第二段"]},
        {"voice_id": "", "voice_name": "空 id"},
        {"voice_name": "没有 id"},
        {"voice_id": 42},
        "not an object"
      ],
      "voice_cloning": [
        {"voice_id": "corvantine-0123", "description": "我的声音", "create_time": 1732300000000,
         "preview_audio": "https://example.invalid/a.mp3"}
      ],
      "voice_generation": [
        {"voice_id": "gen-1", "voice_type": "custom", "description": [7], "create_time": "soon"}
      ],
      "voices": [
        {"voice_id": "male-qn-qingse", "voice_name": "青涩青年（重复）"}
      ],
      "music": [{"voice_id": "ignored"}],
      "base_resp": {"status_code": 0, "status_msg": "success"}
    })");
    const std::vector<VoiceInfo> expected = {
        {"male-qn-qingse", "青涩青年音色", "system", std::nullopt, std::nullopt},
        {"Wise_Woman", "沉稳的女声", "system", std::nullopt, std::nullopt},
        {"corvantine-0123", "我的声音", "voice_cloning", "https://example.invalid/a.mp3", 1732300000000},
        {"gen-1", std::nullopt, "custom", std::nullopt, std::nullopt},
        {"male-qn-qingse", "青涩青年（重复）", "system", std::nullopt, std::nullopt},
    };
    EXPECT_EQ(parse_voice_list(document), expected);
}

TEST(ParseVoiceList, MissingEmptyOrWrongArraysGiveNothing) {
    for (const char* text : {R"({})", R"({"system_voice": null, "voices": {}})", R"({"voice_cloning": []})",
                             "null", "[]", R"("text")"})
        EXPECT_TRUE(parse_voice_list(json::parse(text)).empty()) << text;
}

}  // namespace
}  // namespace tavq_lib::tts::voices
