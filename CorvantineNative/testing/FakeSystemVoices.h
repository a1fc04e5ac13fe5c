#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/SystemVoices.h"
#include "testing/PendingReplies.h"

namespace corvantine::testing {

/// The machine's voices as a test sets them. The list, the default voices and the
/// voice–language rule come from the test's `list` and `defaults` (the rule itself is the
/// real one of `SystemVoices`). Renders are recorded and answered with `renderAnswer`
/// (none: they hang until `answerRender`). Main thread only.
class FakeSystemVoices final : public SystemVoices {
public:
    struct RenderCall {
        std::string text;
        std::string voiceId;  ///< empty for the default English renderer
        std::string language;
        std::string folder;
    };

    std::vector<SystemVoice> list;
    /// language tag → voice id of the synthesizer's default voice for it.
    std::map<std::string, std::string> defaults;
    std::optional<Result<std::string>> renderAnswer = fail(VoiceMessages::voiceUnavailable);
    std::vector<RenderCall> renders;
    int stopSpeakingCalls = 0;

    const std::vector<SystemVoice>& voices() const override { return list; }
    const SystemVoice* defaultVoice(std::string_view language) const override;
    Task<Result<std::string>> renderSystem(std::string text, std::string voiceId, std::string language,
                                           std::string folder) override;
    Task<Result<std::string>> renderDefaultEnglish(std::string text, std::string folder) override;
    void stopSpeaking() override { ++stopSpeakingCalls; }

    bool answerRender(Result<std::string> outcome) { return renderWaits_.resolve(std::move(outcome)); }
    std::size_t cancelHanging() { return renderWaits_.cancelAll(); }

private:
    PendingReplies<std::string> renderWaits_;
};

}  // namespace corvantine::testing
