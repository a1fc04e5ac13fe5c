#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <variant>

#include "runtime/Result.h"

namespace corvantine {

/// What a recognition reports, in order: any number of partial transcripts, then at most
/// one final transcript or one error.
struct RecognitionPartial {
    std::string text;  ///< the running transcript, possibly empty
};
struct RecognitionFinal {
    std::string text;
};
struct RecognitionError {
    /// The recognizer found no speech in the audio.
    static constexpr int noSpeech = 1110;
    /// The recognition broke off (a cloud connection dropped, the service gave up): this
    /// utterance is lost, the next one starts afresh.
    static constexpr int interrupted = 2001;
    /// The service refused the key: no utterance can be recognised until it is changed.
    static constexpr int refused = 2002;
    int code = 0;
    std::string message;  ///< user-facing text (Chinese)
};
using RecognitionEvent = std::variant<RecognitionPartial, RecognitionFinal, RecognitionError>;

/// The recognition of one utterance of 16 kHz mono signed 16-bit audio.
///
/// Audio may be appended from any one thread (the audio thread) from the moment the
/// session exists; everything appended before `start` is kept and recognised first.
/// `start`, `endAudio` and `cancel` are main-thread calls; the handler is called on the
/// main thread, in a later turn, never after `cancel`.
class RecognitionSession {
public:
    static constexpr int sampleRate = 16000;

    virtual ~RecognitionSession() = default;

    /// Appends audio. Cheap: copies the samples; never blocks on recognition.
    virtual void append(const std::int16_t* samples, std::size_t count) = 0;
    /// Begins recognising (the audio so far, then what follows).
    virtual void start(std::function<void(RecognitionEvent)> handler) = 0;
    /// No more audio will come: the final transcript (or the error) follows.
    virtual void endAudio() = 0;
    /// Abandons the recognition: no further event.
    virtual void cancel() = 0;
};

/// The machine's speech recognizers, by language. Main thread only.
class SpeechRecognizers {
public:
    virtual ~SpeechRecognizers() = default;

    /// True when utterances in `language` (a BCP-47 tag) can be recognised on this
    /// machine.
    virtual bool supports(const std::string& language) = 0;

    /// A new recognition for `language`; null when the machine has no recognizer for it.
    virtual std::shared_ptr<RecognitionSession> makeSession(const std::string& language) = 0;

    /// Loads what recognising `language` needs in the background, so that the first
    /// utterance does not wait for it. Returns at once.
    virtual void warmUp(const std::string& language) = 0;

    /// Frees what `warmUp` loaded and nothing uses now (models, decoders), in the
    /// background; what is in use is freed when it comes back. A later `warmUp` or
    /// recognition loads again. Returns at once. The default holds nothing.
    virtual void release() {}
};

}  // namespace corvantine
