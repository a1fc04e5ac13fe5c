#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tavq_lib::tts {

// One synthesis request. Built only through `sentence`, so every request is a complete
// utterance at normal speed.
struct TtsConfig {
    std::string text;
    std::string voice;     // the vendor's voice id; empty: the engine's default voice
    std::string language;  // language hint
    float speed = 1.0F;    // speaking-rate factor
    bool continues = false;  // more text of the same utterance follows (Cartesia contexts)

    static TtsConfig sentence(std::string text, std::string voice, std::string language) {
        return TtsConfig{std::move(text), std::move(voice), std::move(language), 1.0F, false};
    }
};

// One piece of synthesized audio: mono signed 16-bit PCM at `sample_rate` Hz.
struct AudioChunk {
    std::vector<std::int16_t> samples;
    std::uint32_t sample_rate = 0;
    bool is_final = false;  // the last chunk of the current request
};

}  // namespace tavq_lib::tts
