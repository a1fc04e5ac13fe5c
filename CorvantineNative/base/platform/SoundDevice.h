#pragma once

#include <cstdint>
#include <string>

namespace corvantine {

/// One audio device of the machine. On PulseAudio a physical microphone is one source;
/// a virtual microphone is a null sink together with the source that programs record
/// from, shown as one device with `isVirtual`, `hasInput` and `hasOutput`.
struct SoundDevice {
    /// The sound server's index of the device object (valid while the device exists).
    std::uint32_t object = 0;
    /// Persistent identifier: the sink's or source's name.
    std::string id;
    /// Display name: the server's description.
    std::string name;
    bool isVirtual = false;
    bool hasInput = false;
    bool hasOutput = false;

    /// Equal only when all six fields are equal.
    bool operator==(const SoundDevice&) const = default;

    /// A microphone for the studio's input list.
    bool isPhysicalMicrophone() const { return hasInput && !isVirtual; }
    /// A virtual microphone for the studio's output list.
    bool isVirtualMicrophone() const { return isVirtual && hasInput && hasOutput; }
};

}  // namespace corvantine
