// Timestamps for the audio handed to OBS: each chunk starts where the previous one ended,
// or now when the stream fell behind real time (a pause in speech, a new connection).
// Never goes backwards, so OBS sees monotonic timestamps. One thread.
#pragma once

#include <algorithm>
#include <cstdint>

namespace tavq_obs {

class AudioClock {
public:
    // The timestamp (ns) for `frames` samples at `sample_rate` Hz arriving at `now_ns`.
    std::uint64_t stamp(std::uint64_t now_ns, std::uint64_t frames, std::uint32_t sample_rate) {
        const std::uint64_t start = std::max(next_ns_, now_ns);
        next_ns_ = start + frames * 1'000'000'000ull / sample_rate;
        return start;
    }

private:
    std::uint64_t next_ns_ = 0;
};

}  // namespace tavq_obs
