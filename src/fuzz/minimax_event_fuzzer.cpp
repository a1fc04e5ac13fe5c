// Any text frame the MiniMax service (or something in its place) may send: parsing never
// fails, and audio hex either decodes into half as many samples or is refused.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <variant>

#include "adapters/tts/minimax_events.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto event = tavq_lib::tts::minimax::parse_server_event(text);
    if (auto* audio = std::get_if<tavq_lib::tts::minimax::Audio>(&event)) {
        auto samples = tavq_lib::tts::minimax::decode_hex_samples(audio->hex);
        if (samples && samples->size() > audio->hex.size() / 4) std::abort();
    }
    auto samples = tavq_lib::tts::minimax::decode_hex_samples(text);
    if (samples && samples->size() > size / 4) std::abort();
    return 0;
}
