#include "adapters/tts/voices/mime.h"

#include <cctype>

namespace tavq_lib::tts::voices {
namespace {

bool ends_with_ignoring_case(std::string_view text, std::string_view ending) {
    if (text.size() < ending.size()) return false;
    auto tail = text.substr(text.size() - ending.size());
    for (std::size_t i = 0; i < ending.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(tail[i])) != ending[i]) return false;
    return true;
}

}  // namespace

std::string_view guess_mime(std::string_view file_name) {
    if (ends_with_ignoring_case(file_name, ".wav")) return "audio/wav";
    if (ends_with_ignoring_case(file_name, ".m4a")) return "audio/mp4";
    return "audio/mpeg";
}

}  // namespace tavq_lib::tts::voices
