#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/linux/sphinx/SphinxModel.h"
#include "runtime/Result.h"

typedef struct ps_decoder_s ps_decoder_t;

namespace corvantine::sphinx {

/// How a decoder searches.
struct DecoderSettings {
    /// At the end of an utterance, search it again with the flat lexicon and take the
    /// best path through the lattice (pocketsphinx's own default). Off: the end of an
    /// utterance then costs a few tens of milliseconds instead of about a tenth of its
    /// duration (0.3 s for a 10-word sentence), which the speaker waits for before the
    /// line is translated; on 16 test sentences the word error rate was 20 % without
    /// and 18 % with it.
    bool rescoreAtEnd = false;
    /// Frames (10 ms each) that pocketsphinx's phone-loop lookahead runs ahead of the word
    /// search. The word search, and with it every running transcript, lags the audio by
    /// as many frames, and the end of an utterance first decodes them. Its own default is
    /// 5: the capture heard every change of the transcript 50 ms late and so ended each
    /// utterance 50 ms later than its silence called for. Without it, on 46 recordings
    /// (people, flite and espeak-ng voices), the transcript settled 50 ms earlier, the
    /// end of an utterance took 0.1 ms instead of 2.5, and the word error rate was
    /// 20.4 % against 20.9 %; decoding speech costs 10 % of real time instead of 6.5 %
    /// (the front end drops silence before the search, so a quiet microphone costs the
    /// same).
    int lookaheadFrames = 0;
};

/// One pocketsphinx decoder with its model loaded, recognising one utterance at a time.
///
/// Not thread-safe: one thread uses it at a time (it may move between threads). Loading
/// takes most of a second and about 100 MB, so decoders are kept and reused (see
/// `DecoderPool`); the live noise estimate carries over from one utterance to the next.
///
/// The cepstral mean the features are normalised with starts at the model's own value
/// and pocketsphinx moves it to what it has heard only when an utterance ends. Far from
/// the microphone's (the test voice's energy term is 55 against the model's 41), it made
/// a new decoder's first utterance settle on its last word about 60 ms later than every
/// later one did. A decoder that has not adapted yet therefore takes the mean of its
/// first `kFirstMeanFrames` frames of speech at once, within that utterance; from then
/// on pocketsphinx's own updates go on as before.
class SphinxDecoder {
public:
    /// Frames (10 ms each) of the first utterance's speech after which its mean is taken.
    /// On 21 recordings (people and synthetic voices) the word error rate of a new
    /// decoder's first utterance was 21.8 % without and 20.7 % with it.
    static constexpr int kFirstMeanFrames = 100;

    /// Loads `model`. Blocking (~0.6 s); never on the main thread. Fails with the
    /// model-unavailable message.
    static Result<std::unique_ptr<SphinxDecoder>> load(const SphinxModel& model, DecoderSettings settings);

    ~SphinxDecoder();
    SphinxDecoder(const SphinxDecoder&) = delete;
    SphinxDecoder& operator=(const SphinxDecoder&) = delete;

    /// Starts an utterance. Fails when one is already running or the decoder refuses.
    Result<void> begin();
    /// Decodes the next `count` samples (16 kHz mono) of the running utterance.
    Result<void> process(const std::int16_t* samples, std::size_t count);
    /// Ends the running utterance; `hypothesis` then gives its final text. With
    /// rescoring this is the expensive step.
    Result<void> end();
    /// True between `begin` and `end`.
    bool inUtterance() const { return inUtterance_; }
    /// The cepstral mean has been taken from heard speech (it no longer is the model's).
    bool meanAdapted() const { return meanAdapted_; }

    /// The best text so far (during an utterance) or the final text (after `end`), as
    /// `spokenText` makes it; empty when there is no hypothesis.
    std::string hypothesis() const;

private:
    explicit SphinxDecoder(ps_decoder_t* decoder) : decoder_(decoder) {}

    /// Frames counted into the live cepstral mean so far.
    int meanFrames() const;
    /// Moves the live cepstral mean to the average of the frames counted so far.
    void updateMean();

    ps_decoder_t* decoder_;
    bool inUtterance_ = false;
    bool meanAdapted_ = false;
};

/// The words of a pocketsphinx hypothesis joined by single spaces: fillers ("<s>",
/// "<sil>", "[NOISE]", "++UM++") dropped and alternate-pronunciation marks ("read(2)")
/// removed.
std::string spokenText(std::string_view hypothesis);

/// The spoken words of the English model as people write them: the first letter and the
/// pronoun "I" (also in "I'm", "I'll", …) in upper case. The model itself writes lower
/// case only, and a translator reads a lower-case "i" as an unknown word.
std::string writtenEnglish(std::string_view spoken);

}  // namespace corvantine::sphinx
