// The media type MiniMax is told for an uploaded sample. Pure; any thread.
#pragma once

#include <string_view>

namespace tavq_lib::tts::voices {

// By the file name's ending, ASCII case-insensitive: ".wav" → "audio/wav", ".m4a" →
// "audio/mp4", anything else → "audio/mpeg".
std::string_view guess_mime(std::string_view file_name);

}  // namespace tavq_lib::tts::voices
