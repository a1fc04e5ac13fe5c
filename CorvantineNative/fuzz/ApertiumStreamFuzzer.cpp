// Feeds arbitrary bytes to the Apertium stream format: as an answer block from the engine
// (decodeBlock), and as a text to translate (encodeBlock). The engine's answers are
// outside input; neither direction may crash, and a text that is valid UTF-8 without NUL
// bytes and without blanks at its ends must come back unchanged through its own block.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/linux/apertium/ApertiumStream.h"
#include "runtime/Text.h"

using namespace corvantine;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const std::string decoded = apertium::decodeBlock(bytes);
    if (!text::isValidUtf8(decoded)) {
        std::fprintf(stderr, "decodeBlock answered invalid UTF-8\n");
        std::abort();
    }
    const std::string block = apertium::encodeBlock(bytes);
    if (block.find('\0') != std::string::npos) {
        std::fprintf(stderr, "encodeBlock wrote a NUL, which would end the block early\n");
        std::abort();
    }
    if (text::isValidUtf8(bytes) && bytes.find('\0') == std::string_view::npos && text::trim(bytes) == bytes &&
        apertium::decodeBlock(block) != bytes) {
        std::fprintf(stderr, "the text did not come back through its own block\n");
        std::abort();
    }
    return 0;
}
