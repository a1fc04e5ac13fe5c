#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <stop_token>
#include <vector>

#include "platform/linux/sphinx/SphinxDecoder.h"
#include "platform/linux/sphinx/SphinxModel.h"
#include "runtime/Result.h"

namespace corvantine::sphinx {

class DecoderPool;

/// A decoder taken from its pool for one utterance. Destroying the lease gives the
/// decoder back, ending its utterance first if one still runs (that can take a tenth of
/// the utterance's duration with rescoring); a discarded decoder is freed instead.
/// Used by one thread at a time.
class DecoderLease {
public:
    DecoderLease(DecoderPool& pool, std::unique_ptr<SphinxDecoder> decoder);
    ~DecoderLease();
    DecoderLease(DecoderLease&& other) noexcept;
    DecoderLease(const DecoderLease&) = delete;
    DecoderLease& operator=(const DecoderLease&) = delete;
    DecoderLease& operator=(DecoderLease&&) = delete;

    SphinxDecoder& operator*() const { return *decoder_; }
    SphinxDecoder* operator->() const { return decoder_.get(); }

    /// The utterance is abandoned and the decoder will be back shortly: sessions that
    /// need one wait for it rather than load another.
    void announceReturn();
    /// The decoder failed; it is freed, not kept.
    void discard() { discarded_ = true; }

private:
    DecoderPool* pool_;
    std::unique_ptr<SphinxDecoder> decoder_;
    bool returning_ = false;
    bool discarded_ = false;
};

/// The warm decoders of one model, shared by the threads that recognise with it.
///
/// Thread-safe. At most `keptIdle` idle decoders are kept (each holds ~100 MB); a
/// session that finds none idle waits for one that is being loaded or given back, and
/// otherwise loads its own, so a busy decoder never blocks another recognition.
class DecoderPool {
public:
    using Duration = std::chrono::steady_clock::duration;

    DecoderPool(SphinxModel model, DecoderSettings settings, std::size_t keptIdle = 1);
    ~DecoderPool();
    DecoderPool(const DecoderPool&) = delete;
    DecoderPool& operator=(const DecoderPool&) = delete;

    const SphinxModel& model() const { return model_; }

    /// True when the pool has no decoder, in use or idle, and none is being loaded; the
    /// caller must then call `warm` (on a worker). Counts the coming load at once, so
    /// two warm-ups never load twice.
    bool claimWarmUp();
    /// Worker: loads the decoder claimed by `claimWarmUp` into the pool. A failure is
    /// dropped: the next recognition loads again and reports it.
    void warm();

    /// Worker: a decoder for one utterance. Waits at most `loadWait` for a decoder
    /// being warmed or given back, then loads one (~0.6 s). Fails with the
    /// cancellation error when `stop` is requested while waiting, or with the
    /// model-unavailable message.
    Result<DecoderLease> acquire(std::stop_token stop, Duration loadWait);

    /// Frees the idle decoders, and lets the ones on lease or being loaded be freed when
    /// they come back, until the next `claimWarmUp` or `acquire` wants them kept again.
    /// Returns how many it freed. A recognition under way keeps its decoder. Any thread
    /// (freeing takes a moment: a worker is better).
    std::size_t release();
    /// Decoders held now, idle or on lease (tests and benchmarks).
    std::size_t held() const;

    /// Tests and benchmarks: blocks at most `limit` until a decoder is idle.
    bool waitForIdle(Duration limit);
    /// Decoders loaded so far (tests: warm decoders are reused, not reloaded).
    std::size_t loads() const;

private:
    friend class DecoderLease;
    // The lease's end: `decoder` is null when it was discarded.
    void giveBack(std::unique_ptr<SphinxDecoder> decoder, bool announced);
    void announceReturn();
    Result<std::unique_ptr<SphinxDecoder>> loadOne();

    const SphinxModel model_;
    const DecoderSettings settings_;
    const std::size_t keptIdle_;

    mutable std::mutex mutex_;
    std::condition_variable_any changed_;
    std::vector<std::unique_ptr<SphinxDecoder>> idle_;
    std::size_t leased_ = 0;     // decoders out on lease
    std::size_t warming_ = 0;    // loads that will end in idle_
    std::size_t returning_ = 0;  // leases announced to come back soon
    std::size_t loads_ = 0;
    bool releasing_ = false;     // decoders that come back are freed, not kept
};

}  // namespace corvantine::sphinx
