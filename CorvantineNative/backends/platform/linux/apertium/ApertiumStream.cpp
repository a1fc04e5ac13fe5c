#include "ApertiumStream.h"

#include "runtime/Text.h"

namespace corvantine::apertium {
namespace {

bool isReserved(char c) {
    switch (c) {
        case '^': case '$': case '/': case '\\': case '@': case '<': case '>':
        case '[': case ']': case '{': case '}':
            return true;
        default:
            return false;
    }
}

// Characters the engine must not read as text: blanks other than a single space, control
// characters, and the marks its generators act on.
bool isBlankForSuperblank(unsigned char c) { return c < 0x20 || c == 0x7f || c == ' ' || c == '~' || c == '#'; }

constexpr std::string_view kEnd = ".[]";

}  // namespace

std::string encodeBlock(std::string_view text) {
    std::string out;
    out.reserve(text.size() + text.size() / 8 + 4);
    std::size_t i = 0;
    while (i < text.size()) {
        auto c = static_cast<unsigned char>(text[i]);
        if (isBlankForSuperblank(c)) {
            std::size_t end = i;
            while (end < text.size() && isBlankForSuperblank(static_cast<unsigned char>(text[end]))) ++end;
            std::string_view run = text.substr(i, end - i);
            if (run == " ") {
                out.push_back(' ');
            } else {
                out.push_back('[');
                for (char r : run) out.push_back(r == '\0' ? ' ' : r);
                out.push_back(']');
            }
            i = end;
            continue;
        }
        if (isReserved(static_cast<char>(c))) out.push_back('\\');
        out.push_back(static_cast<char>(c));
        ++i;
    }
    out.append(kEnd);
    return out;
}

std::string decodeBlock(std::string_view block) {
    // The closing full stop comes back just before the final superblank; a full stop
    // preceded by an odd number of backslashes is an escaped one of the text.
    if (block.ends_with(kEnd)) {
        std::size_t dot = block.size() - 3;
        std::size_t slashes = 0;
        while (slashes < dot && block[dot - 1 - slashes] == '\\') ++slashes;
        if (slashes % 2 == 0) block = block.substr(0, dot);
    }
    std::string out;
    out.reserve(block.size());
    bool inSuperblank = false;
    for (std::size_t i = 0; i < block.size(); ++i) {
        char c = block[i];
        if (c == '\\') {
            if (i + 1 < block.size()) out.push_back(block[++i]);
            continue;
        }
        if (inSuperblank) {
            if (c == ']') {
                inSuperblank = false;
            } else {
                out.push_back(c);
            }
            continue;
        }
        switch (c) {
            case '[':
                inSuperblank = true;
                break;
            case ']':
            case '#':
            case '@':
            case '~':
            case '\0':
                break;
            default:
                out.push_back(c);
        }
    }
    return text::trim(text::toValidUtf8(out));
}

}  // namespace corvantine::apertium
