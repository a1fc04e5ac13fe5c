// Frames waiting to be sent to the OBS source: first in, first out, bounded in bytes.
//
// Writers push from any thread; one connection task pops on the queue's strand. When a
// push would go over the capacity, the oldest frames are dropped first (old speech is
// dropped rather than delayed); a single frame larger than the capacity is still queued,
// alone. Two locks guard the state, always taken frames first, then the byte count.
// Once closed, pushes are discarded and `pop` yields nothing.
#pragma once

#include <utility>  // Boost 1.74's awaitable.hpp uses std::exchange without including it

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>

#include <atomic>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>

#include "adapters/audio/obs_ipc/frame.h"

namespace tavq_lib::obs_ipc {

inline constexpr std::size_t kQueueCapacity = 192000;  // bytes of frames

class AudioQueue : public std::enable_shared_from_this<AudioQueue> {
public:
    using Strand = boost::asio::strand<boost::asio::any_io_executor>;

    // `strand` is where `pop` runs and where wake-ups are delivered.
    static std::shared_ptr<AudioQueue> create(Strand strand,
                                              std::size_t capacity = kQueueCapacity);

    // Any thread. Never blocks on the consumer.
    void push(Frame frame);
    void clear();
    // Marks the queue closed and wakes the consumer.
    void close();
    bool closed() const { return closed_.load(); }

    // On the strand, one caller at a time: waits without polling until a frame is queued
    // (returns it), the queue is closed, or `interrupt` is called (both return nothing).
    boost::asio::awaitable<std::optional<Frame>> pop();
    // On the strand: makes the pending (or the next) `pop` return nothing.
    void interrupt();

    // Any thread; for observers and tests.
    std::size_t queued_bytes() const;
    std::size_t frame_count() const;

private:
    AudioQueue(Strand strand, std::size_t capacity);
    std::optional<Frame> try_pop();
    void wake();

    const std::size_t capacity_;
    Strand strand_;

    mutable std::mutex frames_mutex_;  // taken first
    std::deque<Frame> frames_;
    mutable std::mutex bytes_mutex_;  // taken second
    std::size_t queued_bytes_ = 0;
    std::atomic<bool> closed_{false};

    // Strand only.
    boost::asio::steady_timer wake_timer_;
    bool interrupted_ = false;
};

}  // namespace tavq_lib::obs_ipc
