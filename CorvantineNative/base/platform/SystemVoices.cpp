#include "platform/SystemVoices.h"

#include "platform/VoiceMatching.h"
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

}  // namespace corvantine
