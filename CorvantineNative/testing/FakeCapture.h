#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "input/Capture.h"
#include "testing/PendingReplies.h"

namespace corvantine::testing {

/// A capture whose permission answer, set-up failures and recognition results the test
/// decides. Every call is recorded.
///
/// The test plays the recogniser: `deliverPartial`, `deliverLevel` and `deliverCompleted`
/// call the callbacks of the latest `listen` directly (the test runs on the main thread,
/// between turns of the loop, where a real capture's callbacks arrive). They deliver even
/// after `stop`, so that a test can show that the studio's own generation checks drop
/// late results. Main thread only.
class FakeCapture final : public Capture {
public:
    struct ListenCall {
        SoundDevice device;
        std::string language;
        Partial partial;
        Level level;
        Completed completed;
        /// `stop` was called while this utterance was the current one.
        bool stopped = false;
        /// `endInput` was called while this utterance was the current one.
        bool inputEnded = false;
    };

    /// The answer every `authorize` gets at once; none: it hangs until `answerAuthorize`.
    std::optional<Result<void>> authorizeAnswer = Result<void>();
    /// When set, every `listen` fails at once with it.
    std::optional<StudioError> listenFailure;

    int authorizeCalls = 0;
    int endInputCalls = 0;
    int stopCalls = 0;
    std::vector<ListenCall> listens;

    Task<Result<void>> authorize(std::function<bool()> whileCurrent) override;
    Result<void> listen(const SoundDevice& device, const std::string& language, Partial partial, Level level,
                        Completed completed) override;
    void endInput() override;
    void stop() override;

    /// Answers the oldest hanging `authorize`; false when none hangs.
    bool answerAuthorize(Result<void> outcome) { return authorizations_.resolve(std::move(outcome)); }
    std::size_t authorizeHanging() const { return authorizations_.hanging(); }
    /// Whether the caller of the latest `authorize` still wants the capture.
    bool authorizeStillWanted() const { return whileCurrent_ && whileCurrent_(); }
    /// Ends every hanging wait with the cancellation error; returns how many there were.
    std::size_t cancelHanging() { return authorizations_.cancelAll(); }

    /// Calls the latest listen's callbacks. False (and nothing delivered) when `listen`
    /// was never called successfully.
    bool deliverPartial(const std::string& text);
    bool deliverLevel(double level);
    bool deliverCompleted(Result<std::string> finalText);

private:
    PendingReplies<void> authorizations_;
    std::function<bool()> whileCurrent_;
};

/// Hands out fake captures and keeps every one it made, in order, so a test can reach the
/// capture the studio uses now and the ones it set aside (push-to-talk).
class FakeCaptureFactory {
public:
    /// Applied to every new capture before it is handed out (e.g. to make `authorize` hang).
    std::function<void(FakeCapture&)> configure;

    /// The factory for `StudioEnvironment::makeCapture`. It refers to this object, which
    /// must outlive the studio.
    CaptureFactory factory();

    const std::vector<std::shared_ptr<FakeCapture>>& made() const { return made_; }
    /// The most recently made capture (the studio's current one). Requires one.
    FakeCapture& latest() { return *made_.back(); }
    /// Ends every hanging wait of every capture; returns how many there were.
    std::size_t cancelHanging();

private:
    std::vector<std::shared_ptr<FakeCapture>> made_;
};

}  // namespace corvantine::testing
