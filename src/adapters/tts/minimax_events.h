// Parsing the MiniMax streaming service's text frames and its hex-encoded audio. Pure
// functions; any thread; never throw, whatever the input.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <tl/expected.hpp>

namespace tavq_lib::tts::minimax {

struct Connected {};
struct TaskStarted {};
struct Audio {
    std::string hex;
    bool is_final = false;
};
struct TaskFinished {};
struct Failed {
    std::int64_t code = 0;
    std::string message;
};
struct Ignored {};

using ServerEvent = std::variant<Connected, TaskStarted, Audio, TaskFinished, Failed, Ignored>;

// One text frame: an optional "data:" prefix, then a JSON object. A non-zero
// base_resp.status_code is Failed before "event" is looked at.
ServerEvent parse_server_event(std::string_view text);

// Hex text (trimmed) into little-endian signed 16-bit samples; a trailing odd byte is
// dropped. Fails with "MiniMax 返回的音频 hex 长度不是偶数" or "非法 hex 字符：{c}".
tl::expected<std::vector<std::int16_t>, std::string> decode_hex_samples(std::string_view hex);

}  // namespace tavq_lib::tts::minimax
