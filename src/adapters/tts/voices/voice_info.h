// One voice as MiniMax's voice list reports it. Only the id and the name reach the
// catalogue; the rest is kept for callers that show more.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace tavq_lib::tts::voices {

struct VoiceInfo {
    std::string voice_id;
    std::optional<std::string> name;
    std::string voice_type;
    std::optional<std::string> preview_audio;
    std::optional<std::int64_t> create_time;

    bool operator==(const VoiceInfo&) const = default;
};

// The voices of a voice-list answer: the arrays "system_voice", "voice_cloning",
// "voice_generation" and "voices", in that order and in their element order; elements
// without a non-empty string "voice_id" are skipped, duplicates are kept. Never fails.
std::vector<VoiceInfo> parse_voice_list(const nlohmann::json& document);

}  // namespace tavq_lib::tts::voices
