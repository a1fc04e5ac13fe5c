#include "testing/FakeCloudSpeech.h"

namespace corvantine::testing {

FakeCloudTask::~FakeCloudTask() {
    std::lock_guard lock(state_->mutex);
    state_->closed = true;
    state_->sink = nullptr;
}

void FakeCloudTask::append(const std::int16_t*, std::size_t count) {
    std::lock_guard lock(state_->mutex);
    state_->audio += count;
}

void FakeCloudTask::finish() {
    std::lock_guard lock(state_->mutex);
    state_->finished = true;
}

std::unique_ptr<CloudRecognitionTask> FakeCloudSpeech::openRecognition(const std::string& language, EventSink events) {
    if (!key) return nullptr;
    auto state = std::make_shared<FakeCloudTask::State>();
    state->language = language;
    state->sink = std::move(events);
    tasks.push_back(state);
    return std::make_unique<FakeCloudTask>(state);
}

Result<std::string> FakeCloudSpeech::translate(const std::string& text, const std::string& source,
                                               const std::string& target, const std::vector<GlossaryEntry>& glossary) {
    std::lock_guard lock(mutex_);
    calls_.push_back({text, source, target, glossary});
    if (!translateFailure.empty()) return fail(translateFailure);
    return "云:" + text;
}

void FakeCloudSpeech::emit(CloudRecognitionEvent::Kind kind, std::string text) {
    auto& state = *tasks.back();
    CloudSpeech::EventSink sink;
    {
        std::lock_guard lock(state.mutex);
        sink = state.sink;
    }
    if (sink) sink(CloudRecognitionEvent{kind, std::move(text)});
}

std::vector<FakeCloudSpeech::TranslateCall> FakeCloudSpeech::translateCalls() {
    std::lock_guard lock(mutex_);
    return calls_;
}

}  // namespace corvantine::testing
