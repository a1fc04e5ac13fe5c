#include "platform/SystemVoices.h"

#include "platform/VoiceMatching.h"
#include "runtime/Collation.h"
#include "runtime/Text.h"

namespace corvantine {

const SystemVoice* SystemVoices::find(std::string_view id) const {
    for (const SystemVoice& voice : voices()) {
        if (voice.id == id) return &voice;
    }
    return nullptr;
}

bool SystemVoices::matches(const SystemVoice& voice, std::string_view language) {
    return voices::voiceMatchesLanguage(voice.language, language);
}

std::vector<SystemVoices::Option> SystemVoices::nativeVoices(std::string_view language) const {
    return voices::nativeVoiceList(voices(), language);
}

bool SystemVoices::speakable(std::string_view text) {
    if (text.find("[[") != std::string_view::npos) return false;
    return text::characterCount(text) <= maxCharacters;
}

namespace voices {

std::vector<SystemVoices::Option> nativeVoiceList(const std::vector<SystemVoice>& voices, std::string_view language) {
    std::vector<SystemVoices::Option> options;
    for (const SystemVoice& voice : voices) {
        if (voiceMatchesLanguage(voice.language, language))
            options.push_back({std::string(SystemVoices::idPrefix) + voice.id, voice.name});
    }
    collation::stableSortLocalized(options, [](const SystemVoices::Option& option) -> std::string_view { return option.name; });
    return options;
}

}  // namespace voices

}  // namespace corvantine
