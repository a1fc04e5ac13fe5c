#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "records/StudioPreferences.h"
#include "runtime/Result.h"

namespace corvantine {

/// The languages the cloud engines serve, as minimal BCP-47 tags ("zh", "en").
struct CloudLanguages {
    std::vector<std::string> recognition;
    std::vector<std::string> translation;
};

/// What a cloud recognition reports, in order: partials and sentences, then exactly one
/// of done, failed or unauthorized.
struct CloudRecognitionEvent {
    enum class Kind { partial, sentence, done, failed, unauthorized };
    Kind kind = Kind::done;
    /// The running sentence (partial), a finished sentence, or the message (failed,
    /// unauthorized); empty for done.
    std::string text;
};

/// One utterance being recognised in the cloud. Destroying it ends the recognition; no
/// event arrives once the destructor has returned. Main thread, except `append`.
class CloudRecognitionTask {
public:
    virtual ~CloudRecognitionTask() = default;
    /// 16 kHz mono signed 16-bit audio. Copies; never waits for the network. Any one
    /// thread (the audio thread).
    virtual void append(const std::int16_t* samples, std::size_t count) = 0;
    /// No more audio: the remaining sentences follow, then done (or a failure).
    virtual void finish() = 0;
};

/// Recognition and translation by cloud engines, served by the program that hosts the
/// library (it owns the network clients and the keys). Every operation answers "absent"
/// while the host has not installed its services.
class CloudSpeech {
public:
    /// Called on a host thread, never inside `openRecognition`, `append`, `finish` or
    /// the task's destructor.
    using EventSink = std::function<void(CloudRecognitionEvent)>;

    virtual ~CloudSpeech() = default;

    /// The languages the cloud serves; empty while the host has none. Main thread.
    virtual CloudLanguages languages() = 0;
    /// Whether a key for the cloud engines is saved. Main thread; answers at once.
    virtual bool keyAvailable() = 0;
    /// Starts recognising one utterance in `language`; null when it cannot start. Main
    /// thread.
    virtual std::unique_ptr<CloudRecognitionTask> openRecognition(const std::string& language, EventSink events) = 0;
    /// Translates `text` keeping the glossary's terms. Blocks: a worker thread only. The
    /// failure carries the host's message for the user.
    virtual Result<std::string> translate(const std::string& text, const std::string& source,
                                          const std::string& target, const std::vector<GlossaryEntry>& glossary) = 0;
};

}  // namespace corvantine
