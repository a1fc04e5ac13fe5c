#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/SoundDevice.h"
#include "runtime/Subscription.h"

namespace corvantine {

/// The machine's audio devices, and word when they change.
///
/// Main thread only. Enumeration answers synchronously, but never waits long for the
/// sound server: when the server is unreachable or slow the list is empty (or what was
/// had in time). The object outlives every observation it hands out.
class AudioDevices {
public:
    virtual ~AudioDevices() = default;

    /// The current devices, sorted by `name` as people read it (numbers by value:
    /// "Mic 2" before "Mic 10"); devices of equal names keep the server's order.
    virtual std::vector<SoundDevice> all() = 0;

    /// True once the devices have been read at least once, or it is known that they
    /// cannot be (no sound server could be reached); until then `all` is empty because
    /// nothing has been read yet, not because the machine has no devices. Once true, it
    /// stays true.
    virtual bool firstReadingDone() = 0;

    /// The `id` of the device in `all` that is the system's default input, or none (no
    /// default, or it is nothing `all` lists).
    virtual std::optional<std::string> defaultInput() = 0;

    /// Calls `changed` on the main thread, in a later turn, whenever the device list may
    /// have changed (a device came or went, the sound server went away or came back).
    /// Bursts of changes arrive as one call. Nothing is called once the subscription is
    /// gone.
    virtual Subscription observe(std::function<void()> changed) = 0;
};

}  // namespace corvantine
