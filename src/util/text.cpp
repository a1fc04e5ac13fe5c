#include "util/text.h"

#include <array>

namespace tavq_lib::util {
namespace {

// UTF-8 forms of the non-ASCII White_Space characters.
constexpr std::array<std::string_view, 19> kUnicodeSpaces = {
    "\u0085", "\u00A0", "\u1680", "\u2000", "\u2001", "\u2002", "\u2003",
    "\u2004", "\u2005", "\u2006", "\u2007", "\u2008", "\u2009", "\u200A",
    "\u2028", "\u2029", "\u202F", "\u205F", "\u3000"};

bool ascii_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

std::size_t leading_space(std::string_view s) {
    if (s.empty()) return 0;
    if (ascii_space(s.front())) return 1;
    for (auto sp : kUnicodeSpaces)
        if (s.substr(0, sp.size()) == sp) return sp.size();
    return 0;
}

std::size_t trailing_space(std::string_view s) {
    if (s.empty()) return 0;
    if (ascii_space(s.back())) return 1;
    for (auto sp : kUnicodeSpaces)
        if (s.size() >= sp.size() && s.substr(s.size() - sp.size()) == sp) return sp.size();
    return 0;
}

// Length of the well-formed UTF-8 sequence at the start of non-empty `text`, or 0.
std::size_t sequence_length(std::string_view text) {
    const auto b0 = static_cast<unsigned char>(text[0]);
    if (b0 < 0x80) return 1;
    std::size_t length = 0;
    unsigned char low = 0x80, high = 0xBF;  // allowed range of the second byte
    if (b0 >= 0xC2 && b0 <= 0xDF) length = 2;
    else if (b0 >= 0xE0 && b0 <= 0xEF) {
        length = 3;
        if (b0 == 0xE0) low = 0xA0;   // no overlong forms
        if (b0 == 0xED) high = 0x9F;  // no surrogates
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        length = 4;
        if (b0 == 0xF0) low = 0x90;
        if (b0 == 0xF4) high = 0x8F;  // nothing above U+10FFFF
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

std::string_view trim(std::string_view text) {
    while (auto n = leading_space(text)) text.remove_prefix(n);
    while (auto n = trailing_space(text)) text.remove_suffix(n);
    return text;
}

std::size_t count_scalars(std::string_view text) {
    std::size_t n = 0;
    for (unsigned char c : text)
        if ((c & 0xC0) != 0x80) ++n;
    return n;
}

bool valid_utf8(std::string_view text) {
    while (!text.empty()) {
        const auto length = sequence_length(text);
        if (length == 0) return false;
        text.remove_prefix(length);
    }
    return true;
}

std::string_view first_scalars(std::string_view text, std::size_t count) {
    std::size_t at = 0;
    for (std::size_t taken = 0; taken < count && at < text.size(); ++taken) {
        const auto length = sequence_length(text.substr(at));
        at += length == 0 ? 1 : length;
    }
    return text.substr(0, at);
}

std::string utf8_prefix(std::string_view text, std::size_t count) {
    std::string out;
    for (std::size_t taken = 0; !text.empty() && taken < count; ++taken) {
        auto length = sequence_length(text);
        if (length == 0) {
            out += "\xEF\xBF\xBD";
            length = 1;
        } else
            out.append(text.substr(0, length));
        text.remove_prefix(length);
    }
    return out;
}

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (auto& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

}  // namespace tavq_lib::util
