/*
 * Reduces 16-bit samples to their loudest peak and reports it as a 0 to 1 level once a tenth of a
 * second's worth has been counted, carrying both totals between calls.
 */
#include "input/InputLevelMeter.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace corvantine {

InputLevelMeter::InputLevelMeter(int sampleRate)
    : framesPerReport_(static_cast<std::size_t>(std::max(sampleRate, 10) / 10)) {}

std::optional<double> InputLevelMeter::add(const std::int16_t* samples, std::size_t count) {
    int peak = peak_;
    // Widening first lets -32768 become 32768.
    for (std::size_t i = 0; i < count; ++i) peak = std::max(peak, std::abs(static_cast<int>(samples[i])));
    peak_ = peak;
    counted_ += count;
    if (counted_ < framesPerReport_) return std::nullopt;
    counted_ = 0;
    peak_ = 0;
    return levelOfPeak(static_cast<double>(peak) / 32768.0);
}

double InputLevelMeter::levelOfPeak(double peak) {
    // The 0.001 floor avoids log10(0); 0.1 gives -20 dB, hence about 0.67.
    double decibels = 20.0 * std::log10(std::max(peak, 0.001));
    return std::clamp((decibels + 60.0) / 60.0, 0.0, 1.0);
}

}  // namespace corvantine
