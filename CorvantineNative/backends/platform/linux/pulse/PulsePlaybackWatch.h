#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/linux/pulse/PulseCoalescedReadings.h"
#include "platform/linux/pulse/PulseConnection.h"
#include "platform/linux/pulse/PulsePlaybackQuery.h"

namespace corvantine {

/// The server's playback streams, clients and sinks as last read, kept current by the
/// server's events: a burst of events is read once, `kCoalescing` after its first one.
/// Answering from here never waits for the server; the facts lag the server by that
/// much and the reading's round trip.
///
/// `facts` may be called on any thread; the rest runs on the pulse thread. A null
/// connection has no facts. The connection outlives the object.
class PulsePlaybackWatch {
public:
    static constexpr std::chrono::milliseconds kCoalescing{50};

    explicit PulsePlaybackWatch(std::shared_ptr<PulseConnection> connection);
    ~PulsePlaybackWatch();

    PulsePlaybackWatch(const PulsePlaybackWatch&) = delete;
    PulsePlaybackWatch& operator=(const PulsePlaybackWatch&) = delete;

    /// The last complete reading; none before the first one and while the server is
    /// away.
    std::optional<PulsePlaybackFacts> facts() const;

private:
    // Pulse thread, lock held.
    void onEvent(PulseConnection::Event event);
    void startReading();
    void store(std::optional<PulsePlaybackFacts> facts);

    std::shared_ptr<PulseConnection> connection_;
    std::unique_ptr<PulseCoalescedReadings> events_;
    std::unique_ptr<PulsePlaybackQuery> reading_;

    mutable std::mutex mutex_;
    std::optional<PulsePlaybackFacts> facts_;  ///< under `mutex_`
};

}  // namespace corvantine
