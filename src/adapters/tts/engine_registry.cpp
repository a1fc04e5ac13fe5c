#include "adapters/tts/engine_registry.h"

#include <array>

namespace tavq_lib::tts {
namespace {

constexpr std::array<AdditionalCredential, 1> kMiniMaxExtra = {{
    {"TAVQ/tts/minimax/group_id", "GroupId"},
}};

constexpr std::array<TtsEngineSpec, 2> kTtsEngines = {{
    {kMiniMaxSpeechEngine, "MiniMax Speech 2.6（国内首选）", "TAVQ/tts/minimax/api_key",
     kMiniMaxExtra, "端到端 <250ms；40+ 语种；可本地化 SDK（数据不出境）；中文 SIM 78.3", 24000},
    {kCartesiaEngine, "Cartesia Sonic 3.6（对照 / 备份）", "TAVQ/cartesia/api_key", {},
     "44 语种含 vi；可自部署；⚠️ 读硬文本准确率 74.9%，念数字可能是硬伤", 24000},
}};

constexpr std::array<SttEngineSpec, 2> kSttEngines = {{
    {"fun-asr", "Fun-ASR Realtime（阿里云百炼）", "TAVQ/stt/fun-asr/api_key",
     "首字百毫秒级；30 语种含 vi；支持热词与上下文增强；只做转写，译文走独立 MT", "qwen-mt-plus",
     true},
    {"soniox", "Soniox STT RT v6", "TAVQ/soniox/api_key",
     "识别与翻译同一条流；60+ 语种；保留作国际版与降级链末位", std::nullopt, false},
}};

}  // namespace

std::optional<TtsEngineSpec> TtsEngineSpec::find(std::string_view id) {
    for (const auto& row : kTtsEngines)
        if (row.id == id) return row;
    return std::nullopt;
}

std::span<const TtsEngineSpec> TtsEngineSpec::all() { return kTtsEngines; }

std::optional<SttEngineSpec> SttEngineSpec::find(std::string_view id) {
    for (const auto& row : kSttEngines)
        if (row.id == id) return row;
    return std::nullopt;
}

std::span<const SttEngineSpec> SttEngineSpec::all() { return kSttEngines; }

}  // namespace tavq_lib::tts
