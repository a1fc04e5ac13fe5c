#include "platform/linux/pulse/PulseAudioDevices.h"

#include <vector>

namespace corvantine {

PulseAudioDevices::PulseAudioDevices(MainLoop& loop, std::shared_ptr<PulseConnection> connection,
                                     std::chrono::milliseconds limit)
    : loop_(loop), connection_(std::move(connection)), limit_(limit) {
    PulseConnection::Lock lock(*connection_);
    listenerKey_ = connection_->addListener([this](PulseConnection::Event event) { onEvent(event); });
    // Devices already there when this object is made are read quietly: listeners hear of
    // changes from here on. A connection still being made reports itself when ready.
    if (connection_->context()) startReading(true);
}

PulseAudioDevices::~PulseAudioDevices() {
    PulseConnection::Lock lock(*connection_);
    connection_->removeListener(listenerKey_);
    if (coalescing_) connection_->cancelTimer(coalescing_);
    coalescing_ = nullptr;
    reading_.reset();
}

std::optional<PulseDeviceFacts> PulseAudioDevices::read() {
    PulseConnection::Lock lock(*connection_);
    const auto start = std::chrono::steady_clock::now();
    pa_context* context = connection_->awaitContext(limit_);
    if (!context) return std::nullopt;
    const auto left = limit_ - std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    PulseDeviceQuery query(context, [this] { connection_->signal(); });
    connection_->wait([&] { return query.done(); }, std::max(left, std::chrono::milliseconds(1)));
    if (!query.complete()) return std::nullopt;
    return query.facts();
}

std::vector<SoundDevice> PulseAudioDevices::all() {
    auto facts = read();
    return facts ? pulseSoundDevices(*facts) : std::vector<SoundDevice>{};
}

std::optional<std::string> PulseAudioDevices::defaultInput() {
    auto facts = read();
    return facts ? pulseDefaultInput(*facts) : std::nullopt;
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
    if (coalescing_) return;
    coalescing_ = connection_->startTimer(
        kCoalescing,
        [](void* userdata) {
            auto* self = static_cast<PulseAudioDevices*>(userdata);
            self->coalescing_ = nullptr;
            self->startReading(false);
        },
        this);
}

void PulseAudioDevices::startReading(bool quietly) {
    reading_.reset();
    pa_context* context = connection_->context();
    if (!context) {
        finishReading(PulseDeviceFacts{}, quietly);
        return;
    }
    reading_ = std::make_unique<PulseDeviceQuery>(context, [this, quietly] {
        // A failed reading (the connection is going) is followed by a disconnection
        // event, which reads again.
        if (reading_->complete()) finishReading(reading_->facts(), quietly);
    });
}

void PulseAudioDevices::finishReading(const PulseDeviceFacts& facts, bool quietly) {
    const bool changed = connectionChanged_ || pulseSoundDevices(facts) != pulseSoundDevices(reported_) ||
                         pulseDefaultInput(facts) != pulseDefaultInput(reported_);
    reported_ = facts;
    connectionChanged_ = false;
    if (!changed || quietly) return;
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
