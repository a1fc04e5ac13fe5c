#pragma once

#include <memory>

#include "platform/CloudSpeech.h"
#include "platform/SpeechRecognizer.h"
#include "runtime/MainLoop.h"

namespace corvantine {

/// `SpeechRecognizers` in the cloud: one cloud task per utterance.
///
/// The task is opened with the session, so the connection is made while the person
/// starts speaking; audio flows to it from the first sample and the host holds it until
/// the service is ready. The events are gathered into the utterance's running text:
/// finished sentences joined (without a space in Chinese and Japanese, with one
/// otherwise) followed by the sentence being spoken.
///
/// A recognition that fails in the middle (the connection dropped, the service gave up)
/// ends with `RecognitionError::interrupted`: the person is told, and the next utterance
/// opens a new connection by itself. A refused key ends with `RecognitionError::refused`.
class CloudRecognizers final : public SpeechRecognizers {
public:
    CloudRecognizers(MainLoop& loop, std::shared_ptr<CloudSpeech> cloud);

    /// True when the cloud recognises `language` (whether or not a key is saved).
    bool supports(const std::string& language) override;
    /// Null when the language is not served or the host cannot start a task (no key).
    std::shared_ptr<RecognitionSession> makeSession(const std::string& language) override;
    void warmUp(const std::string&) override {}

private:
    MainLoop& loop_;
    std::shared_ptr<CloudSpeech> cloud_;
};

}  // namespace corvantine
