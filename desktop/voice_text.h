// Text rules of the voice catalogue and cloning. Pure; any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace desktop::voice {

// Without leading and trailing white space (ASCII and the Unicode White_Space characters).
std::string_view trim_text(std::string_view text);

// The first `count` Unicode scalar values of UTF-8 text (a byte that does not start a
// well-formed sequence counts as one).
std::string_view first_chars(std::string_view text, std::size_t count);

// True when the bytes are well-formed UTF-8.
bool is_utf8(std::string_view text);

}  // namespace desktop::voice
