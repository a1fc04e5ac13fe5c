// Cutting outside text for messages. Pure; any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tavq_lib::tts::voices {

// The first `count` characters (Unicode scalar values) of `text` as valid UTF-8: each
// byte that is not part of a well-formed sequence counts as one character and becomes
// U+FFFD, so an answer in any encoding yields text that can be shown and sent as JSON.
std::string utf8_prefix(std::string_view text, std::size_t count);

}  // namespace tavq_lib::tts::voices
