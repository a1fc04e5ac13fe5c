/*
 * Merges bursts of connection events into single calls of `read_` by means of a one-shot timer. A
 * non-null `timer_` means a reading is already due; the timer's callback clears it before reading,
 * so a later event can start the next one.
 */
#include "platform/linux/pulse/PulseCoalescedReadings.h"

namespace corvantine {

PulseCoalescedReadings::PulseCoalescedReadings(PulseConnection& connection, bool playback,
                                               std::chrono::milliseconds delay,
                                               std::function<void(PulseConnection::Event)> onEvent,
                                               std::function<void()> read)
    : connection_(connection), delay_(delay), eventSeen_(std::move(onEvent)), read_(std::move(read)) {
    listenerKey_ = connection_.addListener([this](PulseConnection::Event event) { this->onEvent(event); }, playback);
    // A connection still being made reports itself when ready.
    if (connection_.context()) read_();
}

PulseCoalescedReadings::~PulseCoalescedReadings() {
    connection_.removeListener(listenerKey_);
    if (timer_) connection_.cancelTimer(timer_);
    timer_ = nullptr;
}

void PulseCoalescedReadings::onEvent(PulseConnection::Event event) {
    if (eventSeen_) eventSeen_(event);
    // Later events do not postpone the reading: with a 50 ms delay, events at 0 and 30 ms share
    // the one at 50.
    if (timer_) return;
    timer_ = connection_.startTimer(
        delay_,
        [](void* userdata) {
            auto* self = static_cast<PulseCoalescedReadings*>(userdata);
            self->timer_ = nullptr;  // it has run: not to be freed again
            self->read_();
        },
        this);
}

}  // namespace corvantine
