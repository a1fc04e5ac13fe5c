/*
 * Times one utterance with two main-loop timers. Opening the input arms the limit, each partial
 * result re-arms the silence, and whichever fires first closes the input and tells the owner. The
 * owner then asks for the final wait, which reuses the limit's timer.
 */
#include "input/UtteranceSegmenter.h"

namespace corvantine {

UtteranceSegmenter::UtteranceSegmenter(MainLoop& loop, Timing timing) : loop_(loop), timing_(timing) {}

void UtteranceSegmenter::begin(std::function<void()> inputEnds, std::function<void()> finalMissing) {
    reset();
    inputEnds_ = std::move(inputEnds);
    finalMissing_ = std::move(finalMissing);
    open_ = true;
    deadline_ = loop_.postDelayed(timing_.limit, [this, alive = utterance_.token()] {
        if (alive) inputTimedOut();
    });
}

void UtteranceSegmenter::partial(const std::string& text) {
    if (!text.empty()) heardSpeech_ = true;
    if (!open_) return;
    silenceTimer_.cancel();
    silenceTimer_ = loop_.postDelayed(timing_.silence, [this, alive = utterance_.token()] {
        if (alive) inputTimedOut();
    });
}

void UtteranceSegmenter::inputTimedOut() {
    // Closing comes first, so if silence and limit fall due together, the second finds the input
    // closed and the owner is told once.
    if (!closeInput()) return;
    // A copy: the owner may reset the segmenter from it.
    auto ends = inputEnds_;
    if (ends) ends();
}

bool UtteranceSegmenter::closeInput() {
    if (!open_) return false;
    open_ = false;
    silenceTimer_.cancel();
    deadline_.cancel();
    return true;
}

void UtteranceSegmenter::awaitFinal() {
    deadline_.cancel();
    deadline_ = loop_.postDelayed(timing_.finalWait, [this, alive = utterance_.token()] {
        if (!alive) return;
        // Called last: the owner may reset or destroy the segmenter from it.
        auto missing = finalMissing_;
        if (missing) missing();
    });
}

void UtteranceSegmenter::reset() {
    // Makes the tokens held by earlier timers stale, so a callback that still runs does nothing.
    utterance_.renew();
    silenceTimer_.cancel();
    deadline_.cancel();
    inputEnds_ = nullptr;
    finalMissing_ = nullptr;
    open_ = false;
    heardSpeech_ = false;
}

}  // namespace corvantine
