#include "platform/StreamedAudio.h"

#include <algorithm>
#include <cstring>

namespace corvantine {

StreamedAudio::StreamedAudio(int sampleRate) : rate_(sampleRate) {}

std::size_t StreamedAudio::holdBack() const {
    if (ended_) return 0;
    const auto held = static_cast<std::size_t>(std::max(0, rate_) / 1000 * fadeMilliseconds);
    return std::min(held, samples_.size() - readPosition_);
}

void StreamedAudio::append(const std::int16_t* samples, std::size_t count) {
    if (samples == nullptr || count == 0) return;
    std::lock_guard lock(mutex_);
    if (ended_) return;
    samples_.insert(samples_.end(), samples, samples + count);
}

void StreamedAudio::finish() {
    std::lock_guard lock(mutex_);
    ended_ = true;
}

void StreamedAudio::fail(std::string message) {
    std::lock_guard lock(mutex_);
    if (ended_) return;
    // A linear ramp over what is held back, ending on silence.
    const std::size_t held = holdBack();
    const std::size_t first = samples_.size() - held;
    for (std::size_t i = 0; i < held; ++i) {
        const double gain = static_cast<double>(held - 1 - i) / static_cast<double>(held);
        samples_[first + i] = static_cast<std::int16_t>(samples_[first + i] * gain);
    }
    ended_ = true;
    failure_ = std::move(message);
}

std::size_t StreamedAudio::read(std::int16_t* out, std::size_t max) {
    std::lock_guard lock(mutex_);
    const std::size_t available = samples_.size() - readPosition_ - holdBack();
    const std::size_t count = std::min(available, max);
    if (count > 0) std::memcpy(out, samples_.data() + readPosition_, count * sizeof(std::int16_t));
    readPosition_ += count;
    return count;
}

std::size_t StreamedAudio::readable() const {
    std::lock_guard lock(mutex_);
    return samples_.size() - readPosition_ - holdBack();
}

std::size_t StreamedAudio::received() const {
    std::lock_guard lock(mutex_);
    return samples_.size();
}

bool StreamedAudio::ended() const {
    std::lock_guard lock(mutex_);
    return ended_;
}

bool StreamedAudio::drained() const {
    std::lock_guard lock(mutex_);
    return ended_ && readPosition_ == samples_.size();
}

std::optional<std::string> StreamedAudio::failure() const {
    std::lock_guard lock(mutex_);
    return failure_;
}

void StreamedAudio::listen(std::function<void()> changed) { listener_ = std::move(changed); }

void StreamedAudio::notify() {
    // A copy: the listener may replace itself.
    if (auto listener = listener_) listener();
}

}  // namespace corvantine
