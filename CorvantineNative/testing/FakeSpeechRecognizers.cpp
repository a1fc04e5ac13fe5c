#include "testing/FakeSpeechRecognizers.h"

#include <algorithm>

#include "runtime/LanguageTag.h"

namespace corvantine::testing {

FakeRecognitionSession::FakeRecognitionSession(MainLoop& loop, std::string language)
    : loop_(loop), language_(std::move(language)) {}

void FakeRecognitionSession::append(const std::int16_t* samples, std::size_t count) {
    std::lock_guard lock(mutex_);
    if (closed_) audioAfterClose_ += count;
    audio_.insert(audio_.end(), samples, samples + count);
}

void FakeRecognitionSession::start(std::function<void(RecognitionEvent)> handler) {
    handler_ = std::move(handler);
    started_ = true;
    audioAtStart_ = audioCount();
}

void FakeRecognitionSession::endAudio() {
    if (!started_) ++endedBeforeStart_;
    ended_ = true;
    std::lock_guard lock(mutex_);
    closed_ = true;
}

void FakeRecognitionSession::cancel() {
    cancelled_ = true;
    handler_ = nullptr;
    std::lock_guard lock(mutex_);
    closed_ = true;
}

void FakeRecognitionSession::emitPartial(std::string text) { emit(RecognitionPartial{std::move(text)}); }
void FakeRecognitionSession::emitFinal(std::string text) { emit(RecognitionFinal{std::move(text)}); }
void FakeRecognitionSession::emitError(int code, std::string message) {
    emit(RecognitionError{code, std::move(message)});
}

void FakeRecognitionSession::emit(RecognitionEvent event) {
    std::weak_ptr<FakeRecognitionSession> weak = weak_from_this();
    loop_.post([weak, event = std::move(event)] {
        auto self = weak.lock();
        if (!self || self->cancelled_ || !self->handler_) return;
        auto handler = self->handler_;  // the handler may cancel this session
        handler(event);
    });
}

std::vector<std::int16_t> FakeRecognitionSession::audio() const {
    std::lock_guard lock(mutex_);
    return audio_;
}

std::size_t FakeRecognitionSession::audioCount() const {
    std::lock_guard lock(mutex_);
    return audio_.size();
}

std::size_t FakeRecognitionSession::audioAfterClose() const {
    std::lock_guard lock(mutex_);
    return audioAfterClose_;
}

FakeSpeechRecognizers::FakeSpeechRecognizers(MainLoop& loop) : loop_(loop) {}

bool FakeSpeechRecognizers::supports(const std::string& language) {
    return std::any_of(languages.begin(), languages.end(),
                       [&](const std::string& known) { return language::sameLanguage(known, language); });
}

std::shared_ptr<RecognitionSession> FakeSpeechRecognizers::makeSession(const std::string& language) {
    if (refuseSessions || !supports(language)) return nullptr;
    auto session = std::make_shared<FakeRecognitionSession>(loop_, language);
    sessions.push_back(session);
    return session;
}

void FakeSpeechRecognizers::warmUp(const std::string& language) { warmed.push_back(language); }

}  // namespace corvantine::testing
