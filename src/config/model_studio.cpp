#include "config/model_studio.h"

namespace tavq_lib::config {

tl::expected<std::string, std::string> model_studio_host(const AppConfig& config, ModelStudioEngine engine) {
    auto host = engine == ModelStudioEngine::translation ? config.extra(kQwenMtEngine, "host") : std::nullopt;
    if (!host) host = config.extra(kFunAsrEngine, "host");
    if (!host) return std::string(kModelStudioHost);
    if (*host == kModelStudioHost || *host == kModelStudioIntlHost) return *host;
    return tl::unexpected(std::string("百炼 host 只能是 dashscope.aliyuncs.com 或 dashscope-intl.aliyuncs.com"));
}

std::string qwen_mt_model(const AppConfig& config) {
    const std::string& engine = config.mt.engine;
    bool usable = engine.rfind("qwen-mt", 0) == 0 && engine.size() <= 64;
    for (char c : engine)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
              c == '_'))
            usable = false;
    return usable ? engine : std::string(kQwenMtEngine);
}

}  // namespace tavq_lib::config
