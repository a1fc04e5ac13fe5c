#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "output/Broadcast.h"
#include "testing/PendingReplies.h"

namespace corvantine::testing {

/// A speech output whose answers the test decides. Every call is recorded.
///
/// `prepare`, `play` and `playTestTone` each answer at once (in a later turn) with their
/// `…Answer`, or hang until the test answers them when that is none. A hanging call whose
/// awaiting task is cancelled ends with the cancellation error, as the real broadcast's
/// do. `triggerStarted` plays the part of audio starting to flow. Main thread only.
class FakeBroadcast final : public Broadcast {
public:
    struct PrepareCall {
        SpeechOutput output;
        std::function<bool()> whileCurrent;
    };
    struct PlayCall {
        std::string text;
        std::string language;
        std::string voiceId;
        SpeechOutput output;
        std::function<void()> started;
    };
    /// One call of the OBS writer installed by `recordingObsWriter`.
    struct ObsWrite {
        bool probe;  ///< null samples (the link probe)
        std::size_t count;
        std::uint32_t rate;
    };

    std::optional<Result<void>> prepareAnswer = Result<void>();
    std::optional<Result<void>> playAnswer = Result<void>();
    std::optional<Result<void>> testToneAnswer = Result<void>();

    std::vector<PrepareCall> prepares;
    std::vector<PlayCall> plays;
    std::vector<SpeechOutput> testTones;
    int stopCalls = 0;

    Task<Result<void>> prepare(SpeechOutput output, std::function<bool()> whileCurrent) override;
    Task<Result<void>> play(std::string text, std::string language, std::string voiceId, SpeechOutput output,
                            std::function<void()> started) override;
    Task<Result<void>> playTestTone(SpeechOutput output) override;
    void stop() override { ++stopCalls; }

    /// Answer the oldest hanging call of each kind; false when none hangs.
    bool answerPrepare(Result<void> outcome) { return prepareWaits_.resolve(std::move(outcome)); }
    bool answerPlay(Result<void> outcome) { return playWaits_.resolve(std::move(outcome)); }
    bool answerTestTone(Result<void> outcome) { return testToneWaits_.resolve(std::move(outcome)); }
    std::size_t preparesHanging() const { return prepareWaits_.hanging(); }
    std::size_t playsHanging() const { return playWaits_.hanging(); }
    std::size_t testTonesHanging() const { return testToneWaits_.hanging(); }
    /// Hanging plays and tones whose awaiting task was cancelled.
    std::size_t playsAbandoned() const { return playWaits_.abandoned(); }
    std::size_t testTonesAbandoned() const { return testToneWaits_.abandoned(); }

    /// Calls the `started` callback of the latest `play`; false when there was none.
    bool triggerStarted();

    /// Ends every hanging wait with the cancellation error; returns how many there were.
    std::size_t cancelHanging();

    // The OBS link as a test host provides it: `obsWriter` and `releaseObs` that record
    // here. Install them with the studio's `attachHost`.
    std::vector<ObsWrite> obsWrites;
    int obsReleases = 0;
    /// What the recording writer answers.
    Result<bool> obsAnswer = true;
    ObsWriter recordingObsWriter();
    ObsRelease recordingObsRelease();
    /// The probes among `obsWrites`.
    std::size_t obsProbes() const;

private:
    PendingReplies<void> prepareWaits_;
    PendingReplies<void> playWaits_;
    PendingReplies<void> testToneWaits_;
};

}  // namespace corvantine::testing
