/*
 * Reduces sample blocks of any size to one level per tenth of a second, carrying peak and count
 * from call to call.
 */
#include "input/InputLevelMeter.h"

#include <algorithm>
#include <cmath>

namespace corvantine {

// The floor of 10 keeps the threshold at one frame or more; 44100 gives 4410.
InputLevelMeter::InputLevelMeter(int sampleRate)
    : framesPerReport_(static_cast<std::size_t>(std::max(sampleRate, 10) / 10)) {}

std::optional<double> InputLevelMeter::add(const std::int16_t* samples, std::size_t count) {
    // Highest and lowest sample kept apart: no widening or branch per sample.
    std::int16_t highest = 0;
    std::int16_t lowest = 0;
    for (std::size_t i = 0; i < count; ++i) {
        highest = std::max(highest, samples[i]);
        lowest = std::min(lowest, samples[i]);
    }
    // Negated as int because 32768 does not fit in 16 bits.
    peak_ = std::max({peak_, static_cast<int>(highest), -static_cast<int>(lowest)});
    counted_ += count;
    if (counted_ < framesPerReport_) return std::nullopt;
    const int peak = peak_;
    // Frames beyond the threshold are not carried over.
    counted_ = 0;
    peak_ = 0;
    return levelOfPeak(static_cast<double>(peak) / 32768.0);
}

double InputLevelMeter::levelOfPeak(double peak) {
    double decibels = 20.0 * std::log10(std::max(peak, 0.001));
    return std::clamp((decibels + 60.0) / 60.0, 0.0, 1.0);
}

}  // namespace corvantine
