#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace corvantine::text {

/// The length of the well-formed UTF-8 sequence that starts at byte `i` of `s`, or 0 when
/// the bytes there are not one; `maximal` then receives the length of the maximal subpart
/// of the ill-formed sequence (what one replacement character stands for). `i` must be
/// inside `s`.
inline std::size_t utf8SequenceLength(std::string_view s, std::size_t i, std::size_t& maximal) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char b0 = byte(i);
    maximal = 1;
    if (b0 < 0x80) return 1;
    std::size_t need;
    unsigned char lo = 0x80, hi = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        need = 1;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        need = 2;
        if (b0 == 0xE0) lo = 0xA0;
        if (b0 == 0xED) hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        need = 3;
        if (b0 == 0xF0) lo = 0x90;
        if (b0 == 0xF4) hi = 0x8F;
    } else {
        return 0;
    }
    for (std::size_t k = 1; k <= need; ++k) {
        if (i + k >= s.size()) return 0;
        const unsigned char b = byte(i + k);
        if (b < (k == 1 ? lo : 0x80) || b > (k == 1 ? hi : 0xBF)) return 0;
        maximal = k + 1;
    }
    return need + 1;
}

/// Turns arbitrary bytes into UTF-8: every maximal invalid subsequence becomes one
/// U+FFFD, as a UTF-8 decoder that replaces errors reads them. Valid input comes back
/// unchanged.
std::string toValidUtf8(std::string_view bytes);

/// True when `bytes` is well-formed UTF-8 (no surrogates, no overlong forms).
bool isValidUtf8(std::string_view bytes);

/// Removes Unicode white space (the White_Space property: spaces, tabs, line and
/// paragraph separators, NEL, …) and line breaks from both ends. Input must be UTF-8.
std::string trim(std::string_view utf8);

/// The number of user-perceived characters (extended grapheme clusters). Input must be
/// UTF-8.
std::size_t characterCount(std::string_view utf8);

/// Case folding without locale rules (full Unicode case folding), for comparing texts
/// ignoring case.
std::string foldCase(std::string_view utf8);

}  // namespace corvantine::text
