#pragma once

#include <chrono>
#include <cstddef>

#include "platform/linux/sphinx/SphinxDecoder.h"
#include "platform/linux/sphinx/SphinxModel.h"

namespace corvantine {

/// What the pocketsphinx recognizers use and how long they wait.
struct SphinxOptions {
    /// The model for every English tag.
    sphinx::SphinxModel englishModel = sphinx::SphinxModel::debianEnglish();
    sphinx::DecoderSettings decoder;
    /// Audio decoded between two looks at the hypothesis, in samples (10 ms, one piece of
    /// the microphone's recording): the most often a partial transcript is reported. The end of
    /// speech shows in the transcript at most this much later than it was heard.
    std::size_t chunkSamples = 160;
    /// How long a recognition waits for a decoder that is being loaded or given back
    /// before it loads one of its own.
    std::chrono::milliseconds loadWait{15'000};
    /// A started recognition that receives neither audio nor its end for this long
    /// fails (callers end every utterance well within a minute).
    std::chrono::milliseconds audioWaitLimit{120'000};
};

}  // namespace corvantine
