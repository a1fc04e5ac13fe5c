#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <vector>

#include "platform/SpeechRecognizer.h"
#include "runtime/MainLoop.h"

namespace corvantine::sphinx {

class DecoderPool;
class SphinxEngine;

/// The state one recognition shares between the audio thread (appending), its decoding
/// thread and the main thread (control and events).
struct SessionAudio {
    explicit SessionAudio(std::size_t chunkSamples) : chunkSamples(chunkSamples) { pending.reserve(chunkSamples * 10); }

    const std::size_t chunkSamples;

    // Guarded by `mutex`, which each side holds only to copy or swap samples.
    std::mutex mutex;
    std::condition_variable_any ready;  // a chunk's worth of audio, or the end
    std::vector<std::int16_t> pending;  // appended and not yet taken by the decoder
    bool ended = false;

    /// Stopped by `cancel` and by the recognizers' shutdown; wakes every wait.
    std::stop_source cancelled;

    // Main thread only.
    std::function<void(RecognitionEvent)> handler;
    bool started = false;
    bool closed = false;  // the last event went out, or cancelled: nothing more

    /// Main thread: hands `event` to the handler unless the recognition is closed or
    /// cancelled. A final transcript or an error closes it and drops the handler.
    void deliver(RecognitionEvent event);
};

/// One recognition on pocketsphinx. See `RecognitionSession` for the contract.
///
/// Audio is buffered from creation. `start` runs the decoding on a thread of the
/// engine: a decoder from the pool, all buffered audio, then new audio in chunks of
/// `chunkSamples`; after each chunk a changed transcript is posted as a partial, and
/// after the end of the audio the final transcript (or "no speech" when there is none).
///
/// Destroying a started session that was not cancelled ends its audio: no more can
/// come, and the final transcript still reaches the handler. Created, controlled and
/// destroyed on the main thread; only `append` belongs to the audio thread.
class SphinxSession final : public RecognitionSession {
public:
    /// `loop` outlives the session; `pool` lives as long as `engine`.
    SphinxSession(MainLoop& loop, std::weak_ptr<SphinxEngine> engine, DecoderPool& pool, std::size_t chunkSamples);
    ~SphinxSession() override;

    void append(const std::int16_t* samples, std::size_t count) override;
    void start(std::function<void(RecognitionEvent)> handler) override;
    void endAudio() override;
    void cancel() override;

private:
    MainLoop& loop_;
    std::weak_ptr<SphinxEngine> engine_;
    DecoderPool& pool_;
    std::shared_ptr<SessionAudio> state_;
};

}  // namespace corvantine::sphinx
