#include "testing/FakeSystemVoices.h"

namespace corvantine::testing {

const SystemVoice* FakeSystemVoices::defaultVoice(std::string_view language) const {
    auto it = defaults.find(std::string(language));
    return it == defaults.end() ? nullptr : find(it->second);
}

Task<Result<std::string>> FakeSystemVoices::renderSystem(std::string text, std::string voiceId, std::string language,
                                                         std::string folder) {
    renders.push_back({std::move(text), std::move(voiceId), std::move(language), std::move(folder)});
    return renderWaits_.wait(renderAnswer);
}

Task<Result<std::string>> FakeSystemVoices::renderDefaultEnglish(std::string text, std::string folder) {
    renders.push_back({std::move(text), "", "en", std::move(folder)});
    return renderWaits_.wait(renderAnswer);
}

}  // namespace corvantine::testing
