#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "runtime/Lifetime.h"
#include "runtime/MainLoop.h"

namespace corvantine {

/// Cuts recognized speech into utterances, for the microphone and for peer listening
/// alike: an utterance's input ends after `silence` without a new partial result or at
/// `limit` from its start, whichever comes first; once its owner awaits the final text,
/// that text must come within `finalWait`. It also keeps the rule for the recognizer's
/// "no speech" answer: nothing was said unless a non-empty partial result was heard.
///
/// Main thread only. Its callbacks run from the loop's timers, never after `reset`, a new
/// `begin` or the segmenter's end, so they may capture their owner.
class UtteranceSegmenter {
public:
    struct Timing {
        std::chrono::milliseconds silence;
        std::chrono::milliseconds limit;
        std::chrono::milliseconds finalWait;
    };

    /// What the recognizer's "no speech" answer means for the current utterance.
    enum class NoSpeech {
        /// No partial text was heard: nothing was said.
        nothingSaid,
        /// Partial text was heard, but the recognizer could not finish it.
        cutShort,
    };

    UtteranceSegmenter(MainLoop& loop, Timing timing);

    /// Starts an utterance, abandoning any earlier one: its input is open and the limit
    /// runs from now. `inputEnds` is called once when silence or the limit ends the input
    /// (after the input is closed); `finalMissing` when `awaitFinal` waited in vain.
    void begin(std::function<void()> inputEnds, std::function<void()> finalMissing);

    /// A partial result: a non-empty one counts as speech; while the input is open, the
    /// silence starts again.
    void partial(const std::string& text);

    /// Closes the input (for the owner's own reasons, or from `inputEnds`): the silence and
    /// the limit stop. False when there is no open input to close.
    bool closeInput();

    /// Starts waiting for the final text: `finalMissing` after `finalWait`.
    void awaitFinal();

    /// The current utterance takes input.
    bool inputOpen() const { return open_; }
    NoSpeech noSpeech() const { return heardSpeech_ ? NoSpeech::cutShort : NoSpeech::nothingSaid; }

    /// Abandons the utterance: no callback of it follows.
    void reset();

private:
    void inputTimedOut();

    MainLoop& loop_;
    Timing timing_;
    std::function<void()> inputEnds_;
    std::function<void()> finalMissing_;
    MainLoop::Timer silenceTimer_;
    /// The limit while the input is open, the final wait afterwards.
    MainLoop::Timer deadline_;
    bool open_ = false;
    bool heardSpeech_ = false;
    /// Renewed with every utterance: its timers check their token first.
    Lifetime utterance_;
};

}  // namespace corvantine
