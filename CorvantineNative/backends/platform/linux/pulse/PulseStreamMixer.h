#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <vector>

namespace corvantine {

/// Sums the recordings of several playback streams of one application into one signal.
///
/// Each input's samples wait in its own queue; whatever every input has delivered is
/// summed (clipped to 16 bits) and handed on, so streams that deliver in step are mixed
/// sample by sample. An input that delivers nothing (the recording of a paused stream
/// stays empty) must not hold the others back: once an input is more than
/// `maxSkew` samples ahead of another, the one behind counts as silent for the
/// difference. Audio therefore waits at most `maxSkew` samples here. With a single
/// input, samples pass straight through without being copied.
///
/// Not thread-safe: used on one thread at a time (the pulse thread, under the lock).
class PulseStreamMixer {
public:
    using Output = std::function<void(const std::int16_t* samples, std::size_t count)>;

    PulseStreamMixer(Output output, std::size_t maxSkew) : output_(std::move(output)), maxSkew_(maxSkew) {}

    /// Starts an input `key` (nothing if it exists). Its first samples line up with the
    /// oldest samples the others still hold.
    void addInput(std::uint32_t key);
    /// Ends input `key`: what it still holds is mixed into the rest (or handed on when it
    /// was the last), so nothing it delivered is lost.
    void removeInput(std::uint32_t key);
    /// Takes `count` samples of input `key`; ignored for an unknown key.
    void push(std::uint32_t key, const std::int16_t* samples, std::size_t count);

    std::size_t inputs() const { return pending_.size(); }
    /// Samples waiting in the queues, over all inputs.
    std::size_t waiting() const;

private:
    /// Hands on what every input holds.
    void emit();

    Output output_;
    std::size_t maxSkew_;
    std::map<std::uint32_t, std::vector<std::int16_t>> pending_;
    std::vector<std::int32_t> sum_;
    std::vector<std::int16_t> mixed_;
};

}  // namespace corvantine
