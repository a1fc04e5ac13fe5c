#include "platform/linux/pulse/PulsePlaybackWatch.h"

namespace corvantine {

PulsePlaybackWatch::PulsePlaybackWatch(std::shared_ptr<PulseConnection> connection)
    : connection_(std::move(connection)) {
    if (!connection_) return;
    PulseConnection::Lock lock(*connection_);
    events_ = std::make_unique<PulseCoalescedReadings>(
        *connection_, /*playback=*/true, kCoalescing, [this](PulseConnection::Event event) { onEvent(event); },
        [this] { startReading(); });
}

PulsePlaybackWatch::~PulsePlaybackWatch() {
    if (!connection_) return;
    PulseConnection::Lock lock(*connection_);
    events_.reset();
    reading_.reset();
}

std::optional<PulsePlaybackFacts> PulsePlaybackWatch::facts() const {
    std::lock_guard lock(mutex_);
    return facts_;
}

void PulsePlaybackWatch::onEvent(PulseConnection::Event event) {
    if (event == PulseConnection::Event::disconnected) {
        // Nothing of the lost server is offered any more; a reading under way is moot.
        reading_.reset();
        store(std::nullopt);
    }
}

void PulsePlaybackWatch::startReading() {
    pa_context* context = connection_->context();
    if (!context) {
        reading_.reset();
        store(std::nullopt);
        return;
    }
    // A reading still under way is overtaken by this one. The one calling back is never
    // replaced from inside its own callback: readings start only from the timer.
    reading_ = std::make_unique<PulsePlaybackQuery>(context, [this] {
        // A failed reading (the connection is going) is followed by a disconnection.
        if (reading_->complete()) store(reading_->facts());
    });
}

void PulsePlaybackWatch::store(std::optional<PulsePlaybackFacts> facts) {
    std::lock_guard lock(mutex_);
    facts_ = std::move(facts);
}

}  // namespace corvantine
