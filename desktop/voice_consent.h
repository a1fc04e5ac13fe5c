// The consent a user gives before cloning a voice: its version and statement, and the
// check of the version the console submits. Pure; any thread.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

namespace desktop::voice {

inline constexpr std::string_view kConsentVersion = "2026-11-23";
inline constexpr std::string_view kConsentText =
    "我确认：该录音中的声音属于本人，或我已获得声音所有者对本次克隆与后续合成的明确授权。"
    "我理解克隆出的声音可被用于文本转语音，且我已阅读并同意所勾选的授权声明版本。"
    "我不克隆任何未经授权的第三方声音。";

// Command voice_consent: {"version": …, "text": …}.
nlohmann::ordered_json voice_consent();

// The submitted version, trimmed, must be the current one; otherwise
// "授权声明版本不匹配：提交的是 {submitted}，当前需要 {current}。请重新勾选最新声明。"
// with the submitted text as received.
tl::expected<void, std::string> check_consent(std::string_view submitted);

}  // namespace desktop::voice
