#include "testing/FakeDevices.h"

#include <algorithm>

namespace corvantine::testing {

void FakeDevices::install(StudioEnvironment& environment) {
    environment.availableDevices = [this] {
        ++reads;
        return devices;
    };
    environment.defaultInputId = [this] { return defaultInput; };
    environment.devicesRead = [this] { return read; };
    environment.observeDevices = [this](std::function<void()> notify) {
        return observe(deviceObservers_, std::move(notify));
    };
    environment.observeSleep = [this](std::function<void()> notify) {
        return observe(sleepObservers_, std::move(notify));
    };
}

Subscription FakeDevices::observe(Observers& observers, std::function<void()> notify) {
    int key = nextObserver_++;
    observers.emplace(key, std::move(notify));
    return Subscription([&observers, key] { observers.erase(key); });
}

void FakeDevices::notifyAll(const Observers& observers) {
    // A copy: an observer may subscribe or unsubscribe while being told.
    Observers current = observers;
    for (auto& [key, notify] : current) notify();
}

void FakeDevices::changed() { notifyAll(deviceObservers_); }

void FakeDevices::goingToSleep() { notifyAll(sleepObservers_); }

void FakeDevices::unplug(const std::string& id) {
    std::erase_if(devices, [&](const SoundDevice& device) { return device.id == id; });
    changed();
}

SoundDevice FakeDevices::microphone(std::string id, std::string name, std::uint32_t object) {
    return SoundDevice{object, std::move(id), std::move(name), false, true, false};
}

SoundDevice FakeDevices::virtualMicrophone(std::string id, std::string name, std::uint32_t object) {
    return SoundDevice{object, std::move(id), std::move(name), true, true, true};
}

SoundDevice FakeDevices::speakers(std::string id, std::string name, std::uint32_t object) {
    return SoundDevice{object, std::move(id), std::move(name), false, false, true};
}

}  // namespace corvantine::testing
