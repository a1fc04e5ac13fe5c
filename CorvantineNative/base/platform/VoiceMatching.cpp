#include "platform/VoiceMatching.h"

#include <algorithm>
#include <string>
#include <vector>

namespace corvantine::voices {
namespace {

bool isAlpha(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); });
}

std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

struct LanguageAndScript {
    std::string language;  // lower case; empty when the tag has none
    std::string script;    // lower case; empty when the tag has none
};

// Reads only as far as the script: language, up to three extended-language subtags,
// then a four-letter script. A tag that starts with a singleton ("x-…") has neither.
LanguageAndScript parse(std::string_view tag) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= tag.size(); ++i) {
        if (i == tag.size() || tag[i] == '-' || tag[i] == '_') {
            parts.push_back(tag.substr(start, i - start));
            start = i + 1;
        }
    }
    LanguageAndScript out;
    std::size_t i = 0;
    if (i < parts.size() && isAlpha(parts[i]) && parts[i].size() >= 2 && parts[i].size() <= 8) {
        out.language = lower(parts[i]);
        ++i;
        if (out.language.size() <= 3) {
            for (int extlang = 0; extlang < 3 && i < parts.size() && parts[i].size() == 3 && isAlpha(parts[i]); ++extlang) ++i;
        }
    } else {
        return out;
    }
    if (i < parts.size() && parts[i].size() == 4 && isAlpha(parts[i])) out.script = lower(parts[i]);
    return out;
}

}  // namespace

bool voiceMatchesLanguage(std::string_view voiceTag, std::string_view languageTag) {
    LanguageAndScript voice = parse(voiceTag);
    LanguageAndScript language = parse(languageTag);
    return voice.language == language.language && voice.script == language.script;
}

}  // namespace corvantine::voices
