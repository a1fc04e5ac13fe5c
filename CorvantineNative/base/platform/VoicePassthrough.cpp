#include "platform/VoicePassthrough.h"

#include <algorithm>
#include <cmath>

namespace corvantine {

PassthroughRamp::PassthroughRamp(int sampleRate, PassthroughGain start)
    : step_(1.0 / (std::max(sampleRate, 1) * rampSeconds)), current_(gainOf(start)), target_(current_) {}

double PassthroughRamp::gainOf(PassthroughGain gain) {
    switch (gain) {
        case PassthroughGain::unity:
            return 1.0;
        case PassthroughGain::ducked:
            return duckedGain;
        case PassthroughGain::muted:
            return 0.0;
    }
    return 0.0;
}

void PassthroughRamp::apply(std::int16_t* samples, std::size_t count) {
    if (current_ == target_) {
        if (current_ == 1.0) return;  // the common case: passed on untouched
        if (current_ == 0.0) {
            std::fill(samples, samples + count, std::int16_t{0});
            return;
        }
    }
    for (std::size_t i = 0; i < count; ++i) {
        if (current_ < target_) {
            current_ = std::min(current_ + step_, target_);
        } else if (current_ > target_) {
            current_ = std::max(current_ - step_, target_);
        }
        const double scaled = std::round(static_cast<double>(samples[i]) * current_);
        samples[i] = static_cast<std::int16_t>(std::clamp(scaled, -32768.0, 32767.0));
    }
}

}  // namespace corvantine
