#include "platform/linux/sphinx/DecoderPool.h"

#include <malloc.h>

namespace corvantine::sphinx {

DecoderLease::DecoderLease(DecoderPool& pool, std::unique_ptr<SphinxDecoder> decoder)
    : pool_(&pool), decoder_(std::move(decoder)) {}

DecoderLease::DecoderLease(DecoderLease&& other) noexcept
    : pool_(other.pool_),
      decoder_(std::move(other.decoder_)),
      returning_(other.returning_),
      discarded_(other.discarded_) {
    other.pool_ = nullptr;
}

DecoderLease::~DecoderLease() {
    if (!pool_) return;
    if (discarded_) {
        decoder_.reset();
    } else if (decoder_->inUtterance()) {
        // An abandoned utterance: ending it readies the decoder for the next one. Its
        // outcome does not matter; a decoder that cannot even end is not kept.
        if (!decoder_->end()) decoder_.reset();
    }
    pool_->giveBack(std::move(decoder_), returning_);
}

void DecoderLease::announceReturn() {
    if (!pool_ || returning_) return;
    returning_ = true;
    pool_->announceReturn();
}

DecoderPool::DecoderPool(SphinxModel model, DecoderSettings settings, std::size_t keptIdle)
    : model_(std::move(model)), settings_(settings), keptIdle_(keptIdle) {}

DecoderPool::~DecoderPool() = default;

bool DecoderPool::claimWarmUp() {
    std::lock_guard lock(mutex_);
    releasing_ = false;
    if (!idle_.empty() || leased_ > 0 || warming_ > 0) return false;
    ++warming_;
    return true;
}

void DecoderPool::warm() {
    auto loaded = loadOne();
    std::unique_ptr<SphinxDecoder> surplus;
    {
        std::lock_guard lock(mutex_);
        --warming_;
        if (loaded && releasing_) {
            surplus = std::move(*loaded);
        } else if (loaded) {
            idle_.push_back(std::move(*loaded));
            if (idle_.size() > keptIdle_) {
                surplus = std::move(idle_.front());
                idle_.erase(idle_.begin());
            }
        }
    }
    changed_.notify_all();
    if (surplus) {
        surplus.reset();
        malloc_trim(0);
    }
}

Result<DecoderLease> DecoderPool::acquire(std::stop_token stop, Duration loadWait) {
    {
        std::unique_lock lock(mutex_);
        // Wanted again: a decoder that comes back meanwhile is kept for this one.
        releasing_ = false;
        changed_.wait_for(lock, stop, loadWait, [&] { return !idle_.empty() || (warming_ == 0 && returning_ == 0); });
        if (stop.stop_requested()) return cancelledError();
        if (!idle_.empty()) {
            std::unique_ptr<SphinxDecoder> decoder = std::move(idle_.back());
            idle_.pop_back();
            ++leased_;
            return DecoderLease(*this, std::move(decoder));
        }
        // Counted as leased while it loads, so that a warm-up meanwhile does not load
        // a second one.
        ++leased_;
    }
    auto loaded = loadOne();
    if (!loaded) {
        giveBack(nullptr, false);
        return fail(loaded.error());
    }
    return DecoderLease(*this, std::move(*loaded));
}

void DecoderPool::giveBack(std::unique_ptr<SphinxDecoder> decoder, bool announced) {
    bool trim = false;
    {
        std::lock_guard lock(mutex_);
        --leased_;
        if (announced) --returning_;
        if (decoder && idle_.size() < keptIdle_ && !releasing_) {
            idle_.push_back(std::move(decoder));
        } else {
            trim = decoder && releasing_;
        }
    }
    changed_.notify_all();
    // A surplus decoder is freed here, outside the lock.
    decoder.reset();
    if (trim) malloc_trim(0);
}

void DecoderPool::announceReturn() {
    std::lock_guard lock(mutex_);
    ++returning_;
}

std::size_t DecoderPool::release() {
    std::vector<std::unique_ptr<SphinxDecoder>> freed;
    {
        std::lock_guard lock(mutex_);
        releasing_ = true;
        freed.swap(idle_);
    }
    const std::size_t count = freed.size();
    freed.clear();
    // A decoder is many mid-sized blocks (the model's tables, the search's arrays); the
    // allocator keeps most of them in its arenas unless asked to hand them back.
    if (count > 0) malloc_trim(0);
    return count;
}

std::size_t DecoderPool::held() const {
    std::lock_guard lock(mutex_);
    return idle_.size() + leased_;
}

bool DecoderPool::waitForIdle(Duration limit) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return !idle_.empty(); });
}

std::size_t DecoderPool::loads() const {
    std::lock_guard lock(mutex_);
    return loads_;
}

Result<std::unique_ptr<SphinxDecoder>> DecoderPool::loadOne() {
    auto loaded = SphinxDecoder::load(model_, settings_);
    if (loaded) {
        std::lock_guard lock(mutex_);
        ++loads_;
    }
    return loaded;
}

}  // namespace corvantine::sphinx
