#include "adapters/tts/tts_factory.h"

#include "adapters/tts/cartesia_session.h"
#include "adapters/tts/engine_registry.h"
#include "adapters/tts/minimax_session.h"
#include "util/text.h"

namespace tavq_lib::tts {

tl::expected<std::unique_ptr<TtsSession>, std::string> build(std::string_view engine_id,
                                                             std::string_view api_key,
                                                             const TtsBuildOptions& options,
                                                             const SessionLimits& limits) {
    using Result = tl::expected<std::unique_ptr<TtsSession>, std::string>;
    auto spec = TtsEngineSpec::find(engine_id);
    if (!spec) return Result(tl::unexpect, "未注册的 TTS 引擎：" + std::string(engine_id));
    if (util::trim(api_key).empty())
        return Result(tl::unexpect, "尚未配置 " + std::string(spec->display_name) + " 的 API Key");
    if (spec->id == kMiniMaxSpeechEngine) {
        std::vector<std::string> hosts;
        if (options.host) {
            auto host = util::trim(*options.host);
            if (!host.empty()) hosts.emplace_back(host);
        }
        return Result(std::make_unique<MiniMaxSession>(std::string(api_key),
                                                       options.group_id.value_or(""), options,
                                                       std::move(hosts), limits));
    }
    if (spec->id == kCartesiaEngine)
        return Result(std::make_unique<CartesiaSession>(std::string(api_key), options.voice,
                                                        options.language, limits));
    return Result(tl::unexpect, "TTS 引擎 " + std::string(engine_id) + " 尚未接线");
}

}  // namespace tavq_lib::tts
