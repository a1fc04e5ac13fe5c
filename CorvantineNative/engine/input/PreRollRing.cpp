#include "input/PreRollRing.h"

#include <algorithm>

namespace corvantine {

PreRollRing::PreRollRing(std::size_t capacity) : buffer_(std::max<std::size_t>(capacity, 1)) {}

void PreRollRing::write(const std::int16_t* samples, std::size_t count) {
    const std::size_t capacity = buffer_.size();
    if (count >= capacity) {
        // Only the newest `capacity` samples can stay.
        std::copy(samples + (count - capacity), samples + count, buffer_.begin());
        start_ = 0;
        size_ = capacity;
        return;
    }
    std::size_t end = (start_ + size_) % capacity;
    const std::size_t first = std::min(count, capacity - end);
    std::copy(samples, samples + first, buffer_.begin() + static_cast<std::ptrdiff_t>(end));
    std::copy(samples + first, samples + count, buffer_.begin());
    const std::size_t total = size_ + count;
    if (total > capacity) {
        start_ = (start_ + (total - capacity)) % capacity;
        size_ = capacity;
    } else {
        size_ = total;
    }
}

void PreRollRing::drain(const std::function<void(const std::int16_t* samples, std::size_t count)>& into) {
    const std::size_t capacity = buffer_.size();
    const std::size_t first = std::min(size_, capacity - start_);
    if (first > 0) into(buffer_.data() + start_, first);
    if (size_ > first) into(buffer_.data(), size_ - first);
    clear();
    start_ = 0;
}

}  // namespace corvantine
