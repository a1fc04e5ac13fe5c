#include "platform/linux/pulse/PulseAudioDevices.h"

#include <vector>

namespace corvantine {

PulseAudioDevices::PulseAudioDevices(MainLoop& loop, std::shared_ptr<PulseConnection> connection)
    : loop_(loop), connection_(std::move(connection)) {
    if (!connection_) {
        read_ = true;
        return;
    }
    PulseConnection::Lock lock(*connection_);
    events_ = std::make_unique<PulseCoalescedReadings>(
        *connection_, /*playback=*/false, kCoalescing, [this](PulseConnection::Event event) { onEvent(event); },
        [this] { startReading(); });
}

PulseAudioDevices::~PulseAudioDevices() {
    if (!connection_) return;
    PulseConnection::Lock lock(*connection_);
    events_.reset();
    reading_.reset();
}

std::vector<SoundDevice> PulseAudioDevices::all() {
    std::lock_guard lock(mutex_);
    return devices_;
}

bool PulseAudioDevices::firstReadingDone() {
    {
        std::lock_guard lock(mutex_);
        if (read_) return true;
    }
    bool unreachable;
    {
        PulseConnection::Lock lock(*connection_);
        unreachable = connection_->unreachable();
    }
    std::lock_guard lock(mutex_);
    read_ = read_ || unreachable;
    return read_;
}

std::optional<std::string> PulseAudioDevices::defaultInput() {
    std::lock_guard lock(mutex_);
    return defaultInput_;
}

Subscription PulseAudioDevices::observe(std::function<void()> changed) {
    const int key = listeners_->next++;
    listeners_->entries.emplace(key, std::move(changed));
    std::weak_ptr<Listeners> weak = listeners_;
    return Subscription([weak, key] {
        if (auto listeners = weak.lock()) listeners->entries.erase(key);
    });
}

void PulseAudioDevices::onEvent(PulseConnection::Event event) {
    // Losing or regaining the server is always told: a reading between the two may have
    // been overtaken, and listeners may have read the devices in between.
    if (event != PulseConnection::Event::devicesChanged) connectionChanged_ = true;
}

void PulseAudioDevices::startReading() {
    reading_.reset();
    pa_context* context = connection_->context();
    if (!context) {
        finishReading(PulseDeviceFacts{});
        return;
    }
    reading_ = std::make_unique<PulseDeviceQuery>(context, [this] {
        // A failed reading (the connection is going) is followed by a disconnection
        // event, which reads again.
        if (reading_->complete()) finishReading(reading_->facts());
    });
}

void PulseAudioDevices::finishReading(const PulseDeviceFacts& facts) {
    auto devices = pulseSoundDevices(facts);
    auto defaultInput = pulseDefaultInput(facts);
    bool changed = connectionChanged_;
    connectionChanged_ = false;
    {
        std::lock_guard lock(mutex_);
        changed = changed || devices != devices_ || defaultInput != defaultInput_;
        devices_ = std::move(devices);
        defaultInput_ = std::move(defaultInput);
        read_ = true;
    }
    if (!changed) return;
    std::weak_ptr<Listeners> weak = listeners_;
    loop_.post([weak] {
        auto listeners = weak.lock();
        if (!listeners) return;
        std::vector<int> keys;
        for (const auto& entry : listeners->entries) keys.push_back(entry.first);
        for (int key : keys) {
            // A listener may end another's subscription (or its own) while we call.
            auto found = listeners->entries.find(key);
            if (found == listeners->entries.end()) continue;
            auto callback = found->second;
            callback();
        }
    });
}

}  // namespace corvantine
