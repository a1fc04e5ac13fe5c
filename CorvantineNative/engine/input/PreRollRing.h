#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace corvantine {

/// The last `capacity` samples written, oldest first: what was said just before an
/// utterance began. Not thread-safe: its owner locks.
class PreRollRing {
public:
    explicit PreRollRing(std::size_t capacity);

    /// Keeps `samples`, forgetting the oldest ones beyond the capacity.
    void write(const std::int16_t* samples, std::size_t count);
    /// Hands every kept sample to `into`, oldest first (in at most two calls), and forgets them.
    void drain(const std::function<void(const std::int16_t* samples, std::size_t count)>& into);
    /// Forgets every kept sample.
    void clear() { size_ = 0; }
    std::size_t size() const { return size_; }
    std::size_t capacity() const { return buffer_.size(); }

private:
    std::vector<std::int16_t> buffer_;
    std::size_t start_ = 0;  ///< index of the oldest kept sample
    std::size_t size_ = 0;
};

}  // namespace corvantine
