#include "platform/linux/sphinx/SphinxSession.h"

#include <algorithm>
#include <optional>
#include <string>
#include <variant>

#include "platform/linux/sphinx/DecoderPool.h"
#include "platform/linux/sphinx/SphinxEngine.h"
#include "platform/linux/sphinx/SphinxErrors.h"

namespace corvantine::sphinx {
namespace {

// Decoding thread: the whole recognition, until its last event is posted or it is
// cancelled. `post` hands an event to the main thread.
void recognise(std::stop_token cancel, SessionAudio& audio, DecoderPool& pool, const SphinxOptions& options,
               const std::function<void(RecognitionEvent)>& post) {
    auto acquired = pool.acquire(cancel, options.loadWait);
    if (!acquired) {
        if (!cancel.stop_requested()) post(RecognitionError{SphinxErrors::modelUnavailable, acquired.error().message()});
        return;
    }
    std::optional<DecoderLease> lease(std::move(*acquired));
    SphinxDecoder& decoder = **lease;
    auto failed = [&] {
        lease->discard();
        lease.reset();
        post(RecognitionError{SphinxErrors::decodingFailed, SphinxErrors::decodingFailedMessage});
    };
    if (!decoder.begin()) return failed();

    const std::size_t chunk = audio.chunkSamples;
    std::vector<std::int16_t> incoming;
    std::vector<std::int16_t> work;  // taken, not yet decoded (less than a chunk between turns)
    std::string shown;               // the last partial transcript posted
    for (;;) {
        bool ended = false;
        {
            std::unique_lock lock(audio.mutex);
            bool ready = audio.ready.wait_for(lock, cancel, options.audioWaitLimit,
                                              [&] { return audio.ended || audio.pending.size() >= chunk; });
            if (cancel.stop_requested()) {
                lease->announceReturn();
                return;
            }
            if (!ready) {
                lease.reset();
                post(RecognitionError{SphinxErrors::audioTimeout, SphinxErrors::audioTimeoutMessage});
                return;
            }
            // The audio thread goes on appending into the emptied buffer of last turn.
            incoming.swap(audio.pending);
            ended = audio.ended;
        }
        work.insert(work.end(), incoming.begin(), incoming.end());
        incoming.clear();

        std::size_t offset = 0;
        while (work.size() - offset >= chunk || (ended && offset < work.size())) {
            std::size_t count = std::min(chunk, work.size() - offset);
            if (!decoder.process(work.data() + offset, count)) return failed();
            offset += count;
            if (cancel.stop_requested()) {
                lease->announceReturn();
                return;
            }
            std::string text = decoder.hypothesis();
            if (text != shown) {
                shown = text;
                post(RecognitionPartial{std::move(text)});
            }
        }
        work.erase(work.begin(), work.begin() + static_cast<std::ptrdiff_t>(offset));
        if (ended) break;
    }

    if (!decoder.end()) return failed();
    std::string text = decoder.hypothesis();
    // Back in the pool before the caller hears of the result and starts the next one.
    lease.reset();
    if (cancel.stop_requested()) return;
    if (text.empty()) {
        post(RecognitionError{RecognitionError::noSpeech, SphinxErrors::noSpeechMessage});
    } else {
        post(RecognitionFinal{std::move(text)});
    }
}

}  // namespace

void SessionAudio::deliver(RecognitionEvent event) {
    if (closed || cancelled.stop_requested() || !handler) return;
    // A copy: the handler may cancel the session or drop the last reference to it.
    auto call = handler;
    if (!std::holds_alternative<RecognitionPartial>(event)) {
        closed = true;
        handler = nullptr;
    }
    call(std::move(event));
}

SphinxSession::SphinxSession(MainLoop& loop, std::weak_ptr<SphinxEngine> engine, DecoderPool& pool,
                             std::size_t chunkSamples)
    : loop_(loop),
      engine_(std::move(engine)), pool_(pool), state_(std::make_shared<SessionAudio>(chunkSamples)) {}

SphinxSession::~SphinxSession() {
    if (state_->started && !state_->closed) endAudio();
}

void SphinxSession::append(const std::int16_t* samples, std::size_t count) {
    if (count == 0 || state_->cancelled.stop_requested()) return;
    bool wake = false;
    {
        std::lock_guard lock(state_->mutex);
        if (state_->ended) return;
        std::size_t before = state_->pending.size();
        state_->pending.insert(state_->pending.end(), samples, samples + count);
        // Only the append that completes a chunk wakes the decoder.
        wake = before < state_->chunkSamples && state_->pending.size() >= state_->chunkSamples;
    }
    if (wake) state_->ready.notify_one();
}

void SphinxSession::start(std::function<void(RecognitionEvent)> handler) {
    if (state_->started || state_->closed) return;
    state_->started = true;
    state_->handler = std::move(handler);

    std::shared_ptr<SphinxEngine> engine = engine_.lock();
    bool running = engine && engine->spawn([state = state_, &loop = loop_, &pool = pool_,
                                            &options = engine->options()](std::stop_token shutdown) mutable {
        {
            // The recognizers' shutdown cancels the recognition like `cancel` does.
            std::stop_callback relay(shutdown, [&state] { state->cancelled.request_stop(); });
            recognise(state->cancelled.get_token(), *state, pool, options, [&](RecognitionEvent event) {
                loop.post([state, event = std::move(event)]() mutable { state->deliver(std::move(event)); });
            });
        }
        // The last reference may hold the handler and what it captured: let it go on
        // the main thread, where they live.
        loop.post([state = std::move(state)] {});
    });
    if (!running) {
        // The recognizers are gone: the recognition cannot run.
        loop_.post([state = state_] {
            state->deliver(RecognitionError{SphinxErrors::closed, SphinxErrors::closedMessage});
        });
    }
}

void SphinxSession::endAudio() {
    {
        std::lock_guard lock(state_->mutex);
        if (state_->ended) return;
        state_->ended = true;
    }
    state_->ready.notify_one();
}

void SphinxSession::cancel() {
    state_->closed = true;
    state_->handler = nullptr;
    state_->cancelled.request_stop();
    std::lock_guard lock(state_->mutex);
    state_->pending.clear();
    state_->pending.shrink_to_fit();
}

}  // namespace corvantine::sphinx
