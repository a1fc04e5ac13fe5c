#include "platform/linux/pulse/PulsePlaybackWatch.h"

namespace corvantine {

PulsePlaybackWatch::PulsePlaybackWatch(std::shared_ptr<PulseConnection> connection)
    : connection_(std::move(connection)) {
    if (!connection_) return;
    PulseConnection::Lock lock(*connection_);
    listenerKey_ = connection_->addListener([this](PulseConnection::Event event) { onEvent(event); },
                                            /*playback=*/true);
    // A connection still being made reports itself when ready.
    if (connection_->context()) startReading();
}

PulsePlaybackWatch::~PulsePlaybackWatch() {
    if (!connection_) return;
    PulseConnection::Lock lock(*connection_);
    connection_->removeListener(listenerKey_);
    if (coalescing_) connection_->cancelTimer(coalescing_);
    coalescing_ = nullptr;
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
    if (coalescing_) return;
    coalescing_ = connection_->startTimer(
        kCoalescing,
        [](void* userdata) {
            auto* self = static_cast<PulsePlaybackWatch*>(userdata);
            self->coalescing_ = nullptr;  // it has run: not to be freed again
            self->startReading();
        },
        this);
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
