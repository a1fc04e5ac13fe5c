#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/Result.h"
#include "runtime/Task.h"

namespace corvantine {

/// One voice of the machine's speech synthesizer.
struct SystemVoice {
    /// The synthesizer's identifier of the voice; the rest of the system names the voice
    /// "system:" + `id`.
    std::string id;
    /// The synthesizer's display name of the voice.
    std::string name;
    /// The language the voice speaks, as a BCP-47 tag ("en-US", "zh").
    std::string language;

    bool operator==(const SystemVoice&) const = default;
};

/// The texts the system-voice renderers report. Callers that check the same
/// conditions before rendering use the same texts.
struct VoiceMessages {
    /// The text contains "[[" or has more than `SystemVoices::maxCharacters` characters.
    static constexpr const char* textRefused = "译文过长或包含无效字符，请分句重述。";
    /// No voice with that identifier, or it does not fit the language.
    static constexpr const char* voiceUnavailable = "所选系统音色不可用，请重新选择。";
    static constexpr const char* invalidAudio = "系统音色返回无效音频。";
    static constexpr const char* emptyAudio = "系统音色返回空音频。";
    static constexpr const char* systemTimeout = "系统语音合成超时。";
    static constexpr const char* englishTimeout = "英文语音合成超时。";
    /// The English default voice's tool ended with a non-zero status.
    static constexpr const char* englishUnavailable = "无法合成英文语音，请安装 espeak-ng 的英文语音。";
};

/// The machine's own voices: the list the studio offers, the voice–language rule, and
/// the two renderers that turn a translated line into an audio file.
///
/// Everything here is main-thread only; the renderers are main-thread tasks that do
/// their blocking work elsewhere. The object outlives every task it returns.
class SystemVoices {
public:
    /// What the rest of the system puts before a voice's `id`.
    static constexpr std::string_view idPrefix = "system:";
    /// The longest text either renderer accepts, in user-perceived characters.
    static constexpr std::size_t maxCharacters = 1200;
    /// How long either renderer may take before it gives up.
    static constexpr std::chrono::seconds renderLimit{15};

    /// One entry of the voice list offered for a language.
    struct Option {
        /// "system:" + the voice's `id`.
        std::string id;
        std::string name;
        bool operator==(const Option&) const = default;
    };

    virtual ~SystemVoices() = default;

    /// Every voice, in the synthesizer's own order. Fixed for the object's life.
    virtual const std::vector<SystemVoice>& voices() const = 0;

    /// The synthesizer's default voice for `language`, or null when it has none. The
    /// voice it names may still not fit `language` by `matches`.
    virtual const SystemVoice* defaultVoice(std::string_view language) const = 0;

    /// Renders `text` with the voice `voiceId` (without "system:"; empty means the
    /// default voice for `language`) into "speech.caf" in `folder`, and returns that
    /// file's path once the file is complete: 16-bit mono PCM at the synthesizer's rate.
    ///
    /// Fails with `VoiceMessages::textRefused` for text that the renderers refuse, with
    /// `voiceUnavailable` when there is no such voice or it does not fit `language`,
    /// `invalidAudio`, `emptyAudio` (nothing but silence), `systemTimeout` after
    /// `renderLimit`, a file error, or the cancellation error. Buffers the synthesizer
    /// still produces after the render has ended are ignored.
    virtual Task<Result<std::string>> renderSystem(std::string text, std::string voiceId, std::string language,
                                                   std::string folder) = 0;

    /// Renders English `text` with the default English voice through the synthesizer's
    /// command-line tool. The text goes to "utterance.txt" in `folder` (never onto a
    /// command line); the tool writes a WAV file in `folder`, whose path is returned.
    ///
    /// Fails with `textRefused`, a file or start error, `englishTimeout` after
    /// `renderLimit` (the tool is terminated), `englishUnavailable` when the tool exits
    /// with a non-zero status, or the cancellation error (cancelling, like
    /// `stopSpeaking`, terminates the tool).
    virtual Task<Result<std::string>> renderDefaultEnglish(std::string text, std::string folder) = 0;

    /// Terminates the command-line tool of a running `renderDefaultEnglish`, which then
    /// ends with the cancellation error. Does nothing when no tool runs.
    virtual void stopSpeaking() = 0;

    /// The voice whose identifier is `id` (without "system:"), or null.
    const SystemVoice* find(std::string_view id) const;

    /// True when `voice` fits `language` (see `voiceMatchesLanguage`).
    static bool matches(const SystemVoice& voice, std::string_view language);

    /// The voices that fit `language`, sorted by name for the user's locale (numbers by
    /// value; equal names keep the synthesizer's order).
    std::vector<Option> nativeVoices(std::string_view language) const;

    /// False when the renderers refuse `text`: it contains "[[" (the start of embedded
    /// synthesizer commands) or has more than `maxCharacters` characters. UTF-8 input.
    static bool speakable(std::string_view text);
};

namespace voices {

/// The voice list offered for `language`: the voices that fit it, as options with
/// "system:" ids, sorted by name the way the desktop sorts names (`collation`:
/// numbers by value). The sort is stable: voices with equal names keep the order of
/// `voices`.
std::vector<SystemVoices::Option> nativeVoiceList(const std::vector<SystemVoice>& voices, std::string_view language);

}  // namespace voices

}  // namespace corvantine
