#pragma once

#include <string>
#include <variant>

#include "platform/SoundDevice.h"

namespace corvantine {

/// Where spoken lines go: a virtual microphone, or the OBS link.
class SpeechOutput {
public:
    /// The identifier and display name of the OBS output.
    static constexpr const char* obsId = "obs:tavq";
    static constexpr const char* obsName = "OBS 直播 · TAVQ 译文";

    static SpeechOutput device(SoundDevice device) { return SpeechOutput(std::move(device)); }
    static SpeechOutput obs() { return SpeechOutput(Obs{}); }

    bool isObs() const { return std::holds_alternative<Obs>(value_); }
    /// The device of a device output; null for OBS.
    const SoundDevice* soundDevice() const { return std::get_if<SoundDevice>(&value_); }

    std::string id() const { return isObs() ? std::string(obsId) : std::get<SoundDevice>(value_).id; }
    std::string name() const { return isObs() ? std::string(obsName) : std::get<SoundDevice>(value_).name; }

    bool operator==(const SpeechOutput&) const = default;

private:
    struct Obs {
        bool operator==(const Obs&) const = default;
    };
    explicit SpeechOutput(SoundDevice device) : value_(std::move(device)) {}
    explicit SpeechOutput(Obs obs) : value_(obs) {}

    std::variant<Obs, SoundDevice> value_;
};

}  // namespace corvantine
