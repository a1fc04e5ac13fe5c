#include "voice_text.h"

namespace desktop::voice {
namespace {

// ASCII white space and the Unicode spaces a pasted text may carry (U+00A0, U+3000 …);
// the version itself is ASCII, so only the ends matter.
bool space_at_start(std::string_view t, std::size_t& length) {
    static constexpr std::string_view kSpaces[] = {
        " ", "\t", "\n", "\v", "\f", "\r", "\xC2\x85", "\xC2\xA0", "\xE1\x9A\x80", "\xE2\x80\x80",
        "\xE2\x80\x81", "\xE2\x80\x82", "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86",
        "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8", "\xE2\x80\xA9",
        "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80"};
    for (auto s : kSpaces)
        if (t.substr(0, s.size()) == s) {
            length = s.size();
            return true;
        }
    return false;
}
bool space_at_end(std::string_view t, std::size_t& length) {
    for (std::size_t n = 1; n <= 3 && n <= t.size(); ++n) {
        std::size_t matched = 0;
        if (space_at_start(t.substr(t.size() - n), matched) && matched == n) {
            length = n;
            return true;
        }
    }
    return false;
}

std::string_view trim_impl(std::string_view t) {
    std::size_t n = 0;
    while (!t.empty() && space_at_start(t, n)) t.remove_prefix(n);
    while (!t.empty() && space_at_end(t, n)) t.remove_suffix(n);
    return t;
}


std::size_t sequence_length(std::string_view text) {
    const auto b0 = static_cast<unsigned char>(text[0]);
    if (b0 < 0x80) return 1;
    std::size_t length = 0;
    unsigned char low = 0x80, high = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF) length = 2;
    else if (b0 >= 0xE0 && b0 <= 0xEF) {
        length = 3;
        if (b0 == 0xE0) low = 0xA0;
        if (b0 == 0xED) high = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        length = 4;
        if (b0 == 0xF0) low = 0x90;
        if (b0 == 0xF4) high = 0x8F;
    } else
        return 0;
    if (text.size() < length) return 0;
    for (std::size_t i = 1; i < length; ++i) {
        const auto b = static_cast<unsigned char>(text[i]);
        if (i == 1 ? (b < low || b > high) : (b < 0x80 || b > 0xBF)) return 0;
    }
    return length;
}

}  // namespace

std::string_view trim_text(std::string_view text) { return trim_impl(text); }

std::string_view first_chars(std::string_view text, std::size_t count) {
    std::size_t at = 0;
    for (std::size_t taken = 0; taken < count && at < text.size(); ++taken) {
        const auto length = sequence_length(text.substr(at));
        at += length == 0 ? 1 : length;
    }
    return text.substr(0, at);
}

bool is_utf8(std::string_view text) {
    while (!text.empty()) {
        const auto length = sequence_length(text);
        if (length == 0) return false;
        text.remove_prefix(length);
    }
    return true;
}

}  // namespace desktop::voice
