#include "adapters/tts/voices/base_resp.h"

#include <array>
#include <utility>

#include "util/json_error.h"

namespace tavq_lib::tts::voices {
namespace {

constexpr std::array<std::pair<std::int64_t, std::string_view>, 9> kExplanations = {{
    {1002, "触发 RPM 限流（每分钟请求数超限），稍后重试"},
    {1004, "鉴权失败：Key 无效，或域名与账号区域不匹配（国内 Key 不能打海外域名）"},
    {1008, "账户余额不足"},
    {1039, "触发 TPM 限流（每分钟 token 超限）"},
    {1043, "样本录音与预期文本的相似度不足：提高 accuracy，或换一段更清晰的样本"},
    {2013, "请求参数非法"},
    {2038, "**账号没有克隆权限**：需先在开放平台完成实名认证"},
    {2049, "API Key 无效"},
    {2056, "**Token Plan 用量已达上限**：克隆不走订阅额度，需要按量付费的 API Key"},
}};

}  // namespace

tl::expected<void, std::string> check_base_resp(const nlohmann::json& document) {
    if (!document.is_object()) return tl::unexpected(std::string(kMissingStatusCode));
    auto envelope = document.find("base_resp");
    if (envelope == document.end() || !envelope->is_object())
        return tl::unexpected(std::string(kMissingStatusCode));
    auto code_it = envelope->find("status_code");
    if (code_it == envelope->end() || !code_it->is_number_integer())
        return tl::unexpected(std::string(kMissingStatusCode));
    // An unsigned value above the signed range is not a signed 64-bit integer.
    if (code_it->is_number_unsigned() &&
        code_it->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX))
        return tl::unexpected(std::string(kMissingStatusCode));
    const auto code = code_it->get<std::int64_t>();
    if (code == 0) return {};
    std::string message;
    if (auto msg = envelope->find("status_msg"); msg != envelope->end() && msg->is_string())
        message = msg->get<std::string>();
    return tl::unexpected(explain_error(code, message));
}

std::string explain_error(std::int64_t code, std::string_view message) {
    for (const auto& [known, text] : kExplanations)
        if (known == code) return "MiniMax 错误 " + std::to_string(code) + "：" + std::string(text);
    return "MiniMax 错误 " + std::to_string(code) + "：" + util::shown_service_text(message);
}

}  // namespace tavq_lib::tts::voices
