#pragma once

#include <string>

#include "runtime/Result.h"
#include "runtime/Task.h"

namespace corvantine {

/// Makes the program's own virtual microphone on a machine that has none: an output the
/// program plays into, and an input that meeting and streaming programs record from,
/// listed together as one virtual-microphone device (see `SoundDevice`).
///
/// Main thread only. The object outlives every task it returns.
class VirtualMicrophones {
public:
    /// The device `id` of the program's own virtual microphone.
    static constexpr const char* deviceId = "corvantine_vmic";
    /// Its name as the device lists show it (the input meeting programs record from).
    static constexpr const char* inputName = "枢澜虚拟麦克风";
    /// The name of its output side.
    static constexpr const char* outputName = "枢澜虚拟麦克风输出";

    virtual ~VirtualMicrophones() = default;

    /// Makes the virtual microphone unless the machine's device list already has it, and
    /// returns its `id` once the device list shows it as a virtual microphone. Fails with
    /// a Chinese message when the sound server refuses or does not answer in time.
    virtual Task<Result<std::string>> create() = 0;
};

}  // namespace corvantine
