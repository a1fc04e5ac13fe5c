#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/SpeechRecognizer.h"
#include "runtime/MainLoop.h"

namespace corvantine::testing {

/// A recognition session whose events the test emits. It records the audio appended
/// (from any one thread) and what the code under test did with it. Events reach the
/// handler on the main thread in a later turn, like a real recognizer's, and never after
/// `cancel`.
class FakeRecognitionSession final : public RecognitionSession,
                                     public std::enable_shared_from_this<FakeRecognitionSession> {
public:
    FakeRecognitionSession(MainLoop& loop, std::string language);

    void append(const std::int16_t* samples, std::size_t count) override;
    void start(std::function<void(RecognitionEvent)> handler) override;
    void endAudio() override;
    void cancel() override;

    // --- the test's side (main thread) ---

    void emitPartial(std::string text);
    void emitFinal(std::string text);
    void emitError(int code, std::string message = "识别出错。");

    const std::string& language() const { return language_; }
    bool started() const { return started_; }
    bool ended() const { return ended_; }
    bool cancelled() const { return cancelled_; }
    /// Samples appended so far.
    std::size_t audioCount() const;
    /// A copy of the samples appended so far, in order.
    std::vector<std::int16_t> audio() const;
    /// Samples that had been appended when `start` was called.
    std::size_t audioAtStart() const { return audioAtStart_; }
    /// Samples appended after `endAudio` or `cancel` (a fault of the caller).
    std::size_t audioAfterClose() const;
    /// `endAudio` calls made before `start` (a fault of the caller).
    int endedBeforeStart() const { return endedBeforeStart_; }

private:
    void emit(RecognitionEvent event);

    MainLoop& loop_;
    std::string language_;
    std::function<void(RecognitionEvent)> handler_;
    bool started_ = false;
    bool ended_ = false;
    bool cancelled_ = false;
    int endedBeforeStart_ = 0;
    std::size_t audioAtStart_ = 0;

    mutable std::mutex mutex_;
    std::vector<std::int16_t> audio_;
    std::size_t audioAfterClose_ = 0;
    bool closed_ = false;
};

/// Recognizers for the languages a test names. Every session made is kept for the test.
/// Main thread only.
class FakeSpeechRecognizers final : public SpeechRecognizers {
public:
    explicit FakeSpeechRecognizers(MainLoop& loop);

    /// Languages with a recognizer, compared by minimal identifier ("en-US" is "en").
    std::vector<std::string> languages{"en"};
    /// `makeSession` answers null even for a supported language.
    bool refuseSessions = false;
    /// Every session made, oldest first.
    std::vector<std::shared_ptr<FakeRecognitionSession>> sessions;
    /// Every `warmUp` call's language.
    std::vector<std::string> warmed;
    /// How many times `release` was called.
    int released = 0;

    bool supports(const std::string& language) override;
    std::shared_ptr<RecognitionSession> makeSession(const std::string& language) override;
    void warmUp(const std::string& language) override;
    void release() override { ++released; }

    FakeRecognitionSession& last() { return *sessions.back(); }

private:
    MainLoop& loop_;
};

}  // namespace corvantine::testing
