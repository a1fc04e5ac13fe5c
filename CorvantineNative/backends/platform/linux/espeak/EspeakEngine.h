#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/linux/espeak/EspeakCatalog.h"

namespace corvantine::espeak {

/// The espeak-ng library. Its state is global to the process, so every use goes through
/// here and is serialised by one process-wide lock; the library is initialised at the
/// first use. All functions may be called from any thread and block while another
/// thread uses the library (a synthesis holds it for as long as it runs).
class Engine {
public:
    enum class Outcome {
        finished,      ///< the synthesis ran to its end, or the buffer handler stopped it
        voiceMissing,  ///< espeak-ng could not load the voice
        failed,        ///< espeak-ng reported an error
        unavailable,   ///< espeak-ng could not be initialised (no data)
    };

    /// Receives one buffer of signed 16-bit mono samples at `sampleRate` Hz, on the
    /// synthesizing thread with the lock held. A negative count or missing samples with
    /// a positive count is espeak-ng handing over something that is not audio. Returns
    /// false to stop the synthesis.
    using BufferHandler = std::function<bool(const short* samples, int count, int sampleRate)>;

    /// The installed voices in espeak-ng's order; empty when espeak-ng cannot start.
    static std::vector<RawVoice> listVoices();

    /// Synthesizes `text` (UTF-8 plain text: no markup, no phoneme input) with the voice
    /// `identifier` at its default rate, pitch and volume.
    static Outcome synthesize(const std::string& identifier, const std::string& text, const BufferHandler& onBuffer);
};

}  // namespace corvantine::espeak
