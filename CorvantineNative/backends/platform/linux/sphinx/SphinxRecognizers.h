#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

#include "platform/SpeechRecognizer.h"
#include "platform/linux/sphinx/SphinxOptions.h"
#include "runtime/MainLoop.h"

namespace corvantine {

namespace sphinx {
class SphinxEngine;
}

/// On-device speech recognition with pocketsphinx.
///
/// Every English tag is recognised with the English model (Debian's pocketsphinx-en-us);
/// no other language has a model. Each model keeps one warm decoder: `warmUp` loads it
/// on a thread in the background (~0.6 s, ~100 MB), each recognition borrows it for one
/// utterance, and `release` frees it. A recognition that finds it busy loads a second
/// one rather than wait. No model is ever loaded on the main thread.
///
/// Main thread only, like every `SpeechRecognizers`. Destroying it stops every
/// recognition (no event afterwards) and joins its threads; sessions that outlive it
/// report an error when started.
class SphinxRecognizers final : public SpeechRecognizers {
public:
    /// `loop` outlives this object and its sessions; events are posted to it.
    explicit SphinxRecognizers(MainLoop& loop, SphinxOptions options = {});
    ~SphinxRecognizers() override;

    /// English, and its model installed.
    bool supports(const std::string& language) override;
    std::shared_ptr<RecognitionSession> makeSession(const std::string& language) override;
    void warmUp(const std::string& language) override;
    /// Frees every model's idle decoder on a thread; a decoder in use is freed when its
    /// recognition gives it back (unless a warm-up or recognition wants it first).
    void release() override;

    /// Tests and benchmarks: blocks at most `limit` until a decoder for `language` is
    /// loaded and idle. False when the time runs out or the language has no model.
    bool waitUntilWarm(const std::string& language, std::chrono::milliseconds limit);
    /// Tests and benchmarks: blocks at most `limit` until every recognition and warm-up
    /// has finished on its thread (its events are posted, not yet delivered).
    bool waitUntilQuiet(std::chrono::milliseconds limit);
    /// Tests: decoders loaded so far for `language`.
    std::size_t decodersLoaded(const std::string& language);
    /// Tests and benchmarks: decoders `language`'s model holds now (idle or in use).
    std::size_t decodersHeld(const std::string& language);

private:
    MainLoop& loop_;
    std::shared_ptr<sphinx::SphinxEngine> engine_;
};

/// The recognizers of this machine.
std::unique_ptr<SpeechRecognizers> makeSphinxRecognizers(MainLoop& loop);

}  // namespace corvantine
