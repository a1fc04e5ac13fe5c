#include "voice_consent.h"

#include "util/text.h"

namespace desktop::voice {
nlohmann::ordered_json voice_consent() {
    return nlohmann::ordered_json{{"version", kConsentVersion}, {"text", kConsentText}};
}

tl::expected<void, std::string> check_consent(std::string_view submitted) {
    if (tavq_lib::util::trim(submitted) == kConsentVersion) return {};
    return tl::unexpected("授权声明版本不匹配：提交的是 " + std::string(submitted) + "，当前需要 " +
                          std::string(kConsentVersion) + "。请重新勾选最新声明。");
}

}  // namespace desktop::voice
