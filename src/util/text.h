// Small text helpers shared by the program's modules. Pure functions; any thread.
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

// The first `count` Unicode scalar values of UTF-8 text, as a view of it; a byte that does
// not start a well-formed sequence counts as one and is kept as it is.
std::string_view first_scalars(std::string_view text, std::size_t count);

// The first `count` Unicode scalar values of `text` as valid UTF-8: each byte that is not
// part of a well-formed sequence counts as one and becomes U+FFFD, so text in any encoding
// yields text that can be shown and sent as JSON.
std::string utf8_prefix(std::string_view text, std::size_t count);

// ASCII lower case; other bytes unchanged.
std::string ascii_lower(std::string_view text);

}  // namespace tavq_lib::util
