// The result envelope of MiniMax's HTTPS answers ("base_resp") and the Chinese
// explanations of its error codes. Pure functions; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

namespace tavq_lib::tts::voices {

inline constexpr std::string_view kMissingStatusCode = "MiniMax 响应缺少状态码";

// Success when "base_resp"."status_code" is the integer 0. Missing or not an integer
// (including a document that is not an object): "MiniMax 响应缺少状态码". Any other code:
// explain_error(code, "base_resp"."status_msg" when it is a string, else "").
tl::expected<void, std::string> check_base_resp(const nlohmann::json& document);

// "MiniMax 错误 {code}：{explanation}", the explanation from the table of known codes, else
// the service's own message made fit to show (util::shown_service_text: one line, no
// control characters, at most 120 characters).
std::string explain_error(std::int64_t code, std::string_view message);

}  // namespace tavq_lib::tts::voices
