// The MiniMax voice-clone call: what is asked and what comes back.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tavq_lib::tts::voices {

inline constexpr std::string_view kClonePreviewText = "Xin chào các bạn, đây là bản thử giọng nói.";
inline constexpr std::string_view kCloneModel = "speech-2.6-hd";

struct CloneRequest {
    std::string voice_id;
    std::int64_t file_id = 0;
    std::string preview_text = std::string(kClonePreviewText);
    std::string model = std::string(kCloneModel);
    std::string validation_text;  // empty: no text validation is asked for
    double accuracy = 0.7;
    bool noise_reduction = false;
    bool volume_normalization = false;

    // The request for a voice id and an uploaded file with the product's settings.
    static CloneRequest for_sample(std::string voice_id, std::int64_t file_id) {
        CloneRequest request;
        request.voice_id = std::move(voice_id);
        request.file_id = file_id;
        return request;
    }
};

struct CloneResult {
    std::string voice_id;
    std::optional<std::string> demo_audio;  // a non-empty "demo_audio" string
    bool input_sensitive = false;           // the service refused the sample
};

}  // namespace tavq_lib::tts::voices
