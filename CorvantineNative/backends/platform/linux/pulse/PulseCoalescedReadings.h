#pragma once

#include <chrono>
#include <functional>

#include "platform/linux/pulse/PulseConnection.h"

namespace corvantine {

/// Keeps a reading of the server current for its owner: listens to the connection's
/// events and asks for one reading per burst, `delay` after the burst's first event (and
/// at once when the connection is ready already). Each event first reaches `onEvent`, at
/// once, so that the owner can drop what the event makes stale.
///
/// Made and destroyed with the connection's lock held; its callbacks run on the pulse
/// thread with the lock held, never after its destruction. The connection outlives it.
class PulseCoalescedReadings {
public:
    /// `playback`: also hear `playbackChanged` (see `PulseConnection::addListener`).
    PulseCoalescedReadings(PulseConnection& connection, bool playback, std::chrono::milliseconds delay,
                           std::function<void(PulseConnection::Event)> onEvent, std::function<void()> read);
    ~PulseCoalescedReadings();

    PulseCoalescedReadings(const PulseCoalescedReadings&) = delete;
    PulseCoalescedReadings& operator=(const PulseCoalescedReadings&) = delete;

private:
    void onEvent(PulseConnection::Event event);

    PulseConnection& connection_;
    std::chrono::milliseconds delay_;
    std::function<void(PulseConnection::Event)> eventSeen_;
    std::function<void()> read_;
    int listenerKey_ = -1;
    /// The burst's pending reading; null once it has run.
    pa_time_event* timer_ = nullptr;
};

}  // namespace corvantine
