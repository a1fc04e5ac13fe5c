// Small text helpers shared by the cloud-voice modules. Pure functions; any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tavq_lib::util {

// Removes leading and trailing white space: ASCII white space and the Unicode White_Space
// characters (no-break space, ideographic space …) encoded in UTF-8. Bytes that are not
// valid UTF-8 are never removed.
std::string_view trim(std::string_view text);

// Number of Unicode scalar values in UTF-8 text; every byte that does not continue a
// sequence counts as one, so invalid text is never counted short.
std::size_t count_scalars(std::string_view text);

// True when the text is well-formed UTF-8 (no overlong forms, surrogates or values above
// U+10FFFF).
bool valid_utf8(std::string_view text);

// ASCII lower case; other bytes unchanged.
std::string ascii_lower(std::string_view text);

}  // namespace tavq_lib::util
