#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/CloudSpeech.h"

namespace corvantine::testing {

/// One cloud recognition task; the test emits its events. Events are handed to the sink
/// at once (the sink itself posts them to the main thread, as from a host thread).
class FakeCloudTask final : public CloudRecognitionTask {
public:
    struct State {
        std::mutex mutex;
        std::string language;
        std::size_t audio = 0;
        bool finished = false;
        bool closed = false;
        CloudSpeech::EventSink sink;
    };

    explicit FakeCloudTask(std::shared_ptr<State> state) : state_(std::move(state)) {}
    ~FakeCloudTask() override;
    void append(const std::int16_t* samples, std::size_t count) override;
    void finish() override;

private:
    std::shared_ptr<State> state_;
};

/// The host's cloud services as a test sets them. Main thread, except `translate`, which
/// the library calls on a worker.
class FakeCloudSpeech final : public CloudSpeech {
public:
    struct TranslateCall {
        std::string text;
        std::string source;
        std::string target;
        std::vector<GlossaryEntry> glossary;
    };

    CloudLanguages served{{"zh", "en", "ja", "es"}, {"zh", "en", "ja", "es"}};
    bool key = true;
    bool cloudFirst = false;
    /// Every task opened, oldest first (its state stays after the task is gone).
    std::vector<std::shared_ptr<FakeCloudTask::State>> tasks;
    /// Translations come back as "云:" + text, or fail with this message when set.
    std::string translateFailure;

    CloudLanguages languages() override { return served; }
    bool keyAvailable() override { return key; }
    std::unique_ptr<CloudRecognitionTask> openRecognition(const std::string& language, EventSink events) override;
    Result<std::string> translate(const std::string& text, const std::string& source, const std::string& target,
                                  const std::vector<GlossaryEntry>& glossary) override;

    /// Emits an event of the newest task, as the host would from its thread.
    void emit(CloudRecognitionEvent::Kind kind, std::string text = "");
    std::vector<TranslateCall> translateCalls();

private:
    std::mutex mutex_;
    std::vector<TranslateCall> calls_;
};

}  // namespace corvantine::testing
