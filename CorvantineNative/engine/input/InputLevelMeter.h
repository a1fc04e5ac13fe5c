#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace corvantine {

/// Turns recorded 16-bit samples into the input level shown while the speaker talks,
/// about ten times a second.
///
/// Samples are counted as they arrive; once a tenth of a second of frames (truncated to
/// whole frames) has been counted, the peak absolute sample of those frames gives the
/// level and counting starts again. Owned and used by one thread (the audio thread); no
/// allocation.
class InputLevelMeter {
public:
    /// `sampleRate` in frames per second, mono.
    explicit InputLevelMeter(int sampleRate);

    /// Counts `count` samples; returns the level (0 to 1) when this call completes a
    /// tenth of a second, none otherwise.
    std::optional<double> add(const std::int16_t* samples, std::size_t count);

    /// The level of a peak sample value in 0 to 1 (full scale): the peak is floored at
    /// 0.001 and taken in dBFS, so −60 dBFS and below give 0, 0 dBFS gives 1, linear in
    /// decibels between (a peak of 0.1, −20 dBFS, gives 2/3).
    static double levelOfPeak(double peak);

private:
    std::size_t framesPerReport_;
    std::size_t counted_ = 0;
    int peak_ = 0;  ///< largest absolute sample since the last report, 0 to 32768
};

}  // namespace corvantine
