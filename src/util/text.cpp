#include "util/text.h"

#include <array>
#include <cstdint>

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
    std::size_t i = 0;
    while (i < text.size()) {
        auto c = static_cast<unsigned char>(text[i]);
        std::size_t len = 0;
        std::uint32_t cp = 0;
        if (c < 0x80) { ++i; continue; }
        if ((c & 0xE0) == 0xC0) { len = 2; cp = c & 0x1F; }
        else if ((c & 0xF0) == 0xE0) { len = 3; cp = c & 0x0F; }
        else if ((c & 0xF8) == 0xF0) { len = 4; cp = c & 0x07; }
        else return false;
        if (i + len > text.size()) return false;
        for (std::size_t k = 1; k < len; ++k) {
            auto d = static_cast<unsigned char>(text[i + k]);
            if ((d & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (d & 0x3F);
        }
        if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) ||
            cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += len;
    }
    return true;
}

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (auto& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

}  // namespace tavq_lib::util
