#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "platform/SoundDevice.h"

namespace corvantine {

/// How loud the original voice goes into the virtual microphone.
enum class PassthroughGain {
    unity,   ///< as the microphone hears it
    ducked,  ///< 20 dB lower: a translated line is playing over it
    muted,   ///< silent: push-to-talk is held, or the studio is muted
};

/// The original voice played live from a microphone into a virtual microphone.
struct PassthroughRoute {
    SoundDevice microphone;
    SoundDevice virtualMicrophone;
    PassthroughGain gain = PassthroughGain::unity;

    bool operator==(const PassthroughRoute&) const = default;
};

/// Plays the chosen microphone into the virtual microphone's sink, continuously and with
/// little delay, so a meeting hears the speaker's own voice beside the translations.
///
/// Main thread only. `route` is called whenever the route may have changed, often with
/// the same value: the same devices keep the streams that are open and only move the
/// gain (with a short ramp, never a jump); other devices close them and open new ones;
/// none closes everything. Best effort: a stream that cannot be opened or breaks is
/// opened again when the sound server or its devices change, and nothing is reported.
class VoicePassthrough {
public:
    virtual ~VoicePassthrough() = default;
    virtual void route(const std::optional<PassthroughRoute>& route) = 0;
};

/// Moves a gain towards its target in a straight line, so that a change of level never
/// clicks: from full level to silence (and back) takes `rampSeconds`.
///
/// Not thread-safe: `setTarget` may be called from another thread only through an atomic
/// the caller owns; `apply` runs on the audio thread.
class PassthroughRamp {
public:
    static constexpr double duckedGain = 0.1;  // −20 dB
    static constexpr double rampSeconds = 0.05;

    explicit PassthroughRamp(int sampleRate, PassthroughGain start = PassthroughGain::unity);

    static double gainOf(PassthroughGain gain);

    void setTarget(PassthroughGain gain) { target_ = gainOf(gain); }
    double current() const { return current_; }
    double target() const { return target_; }

    /// Scales `count` samples in place, moving the gain one step per sample.
    void apply(std::int16_t* samples, std::size_t count);

private:
    double step_;
    double current_;
    double target_;
};

}  // namespace corvantine
