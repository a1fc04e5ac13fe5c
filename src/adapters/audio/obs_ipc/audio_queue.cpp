#include "adapters/audio/obs_ipc/audio_queue.h"

#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace tavq_lib::obs_ipc {

std::shared_ptr<AudioQueue> AudioQueue::create(Strand strand, std::size_t capacity) {
    return std::shared_ptr<AudioQueue>(new AudioQueue(std::move(strand), capacity));
}

AudioQueue::AudioQueue(Strand strand, std::size_t capacity)
    : capacity_(capacity), strand_(strand), wake_timer_(strand) {
    wake_timer_.expires_at(boost::asio::steady_timer::time_point::max());
}

void AudioQueue::push(Frame frame) {
    if (closed_) return;
    {
        std::lock_guard frames(frames_mutex_);
        std::lock_guard bytes(bytes_mutex_);
        while (queued_bytes_ + frame.size() > capacity_ && !frames_.empty()) {
            const std::size_t oldest = frames_.front().size();
            frames_.pop_front();
            queued_bytes_ -= std::min(oldest, queued_bytes_);
        }
        queued_bytes_ += frame.size();
        frames_.push_back(std::move(frame));
    }
    wake();
}

void AudioQueue::clear() {
    std::lock_guard frames(frames_mutex_);
    std::lock_guard bytes(bytes_mutex_);
    frames_.clear();
    queued_bytes_ = 0;
}

void AudioQueue::close() {
    closed_ = true;
    wake();
}

std::optional<Frame> AudioQueue::try_pop() {
    std::lock_guard frames(frames_mutex_);
    if (frames_.empty()) return std::nullopt;
    Frame frame = std::move(frames_.front());
    frames_.pop_front();
    std::lock_guard bytes(bytes_mutex_);
    queued_bytes_ -= std::min(frame.size(), queued_bytes_);
    return frame;
}

boost::asio::awaitable<std::optional<Frame>> AudioQueue::pop() {
    for (;;) {
        if (closed_) co_return std::nullopt;
        if (interrupted_) {
            interrupted_ = false;
            co_return std::nullopt;
        }
        if (auto frame = try_pop()) co_return frame;
        // A push after the look above posts its wake-up behind this wait on the strand,
        // so no wake-up is lost.
        boost::system::error_code ignored;
        co_await wake_timer_.async_wait(boost::asio::redirect_error(boost::asio::use_awaitable, ignored));
    }
}

void AudioQueue::interrupt() {
    interrupted_ = true;
    wake_timer_.cancel();
}

void AudioQueue::wake() {
    auto self = shared_from_this();
    auto cancel_wait = [self] { self->wake_timer_.cancel(); };
    boost::asio::post(strand_, std::move(cancel_wait));
}

std::size_t AudioQueue::queued_bytes() const {
    std::lock_guard frames(frames_mutex_);
    std::lock_guard bytes(bytes_mutex_);
    return queued_bytes_;
}

std::size_t AudioQueue::frame_count() const {
    std::lock_guard frames(frames_mutex_);
    return frames_.size();
}

}  // namespace tavq_lib::obs_ipc
