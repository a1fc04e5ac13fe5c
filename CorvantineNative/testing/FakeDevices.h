#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/SoundDevice.h"
#include "runtime/Subscription.h"
#include "studio/Studio.h"

namespace corvantine::testing {

/// The machine's audio devices and its sleep notice, as a test sets them.
///
/// `devices` and `defaultInput` are read whenever the studio asks. `changed` and
/// `goingToSleep` call every current observer at once, on the calling (main) thread, as
/// the system's notifications would arrive. Main thread only; it must outlive the studio
/// it is installed into.
class FakeDevices {
public:
    std::vector<SoundDevice> devices;
    /// The identifier of the system's default input; empty when none.
    std::string defaultInput;
    /// How often the device list was read.
    int reads = 0;
    /// Whether the devices count as read (see `StudioEnvironment::devicesRead`); a test
    /// sets it false to have the studio start before the first reading, then true and
    /// calls `changed` as the reading's arrival.
    bool read = true;

    /// Fills the device members of `environment` from this object.
    void install(StudioEnvironment& environment);

    /// Tells the device observers that the list may have changed.
    void changed();
    /// Tells the sleep observers that the system is about to sleep.
    void goingToSleep();
    /// Removes the device with `id` from the list and tells the observers.
    void unplug(const std::string& id);

    std::size_t deviceObservers() const { return deviceObservers_.size(); }
    std::size_t sleepObservers() const { return sleepObservers_.size(); }

    /// A physical microphone (input list).
    static SoundDevice microphone(std::string id, std::string name, std::uint32_t object = 0);
    /// A virtual microphone: can record and play (output list).
    static SoundDevice virtualMicrophone(std::string id, std::string name, std::uint32_t object = 0);
    /// A playback-only device: in neither list.
    static SoundDevice speakers(std::string id, std::string name, std::uint32_t object = 0);

private:
    using Observers = std::map<int, std::function<void()>>;
    Subscription observe(Observers& observers, std::function<void()> notify);
    static void notifyAll(const Observers& observers);

    Observers deviceObservers_;
    Observers sleepObservers_;
    int nextObserver_ = 0;
};

}  // namespace corvantine::testing
