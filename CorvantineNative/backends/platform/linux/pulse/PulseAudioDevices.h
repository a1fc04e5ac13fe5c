#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/AudioDevices.h"
#include "platform/linux/pulse/PulseCoalescedReadings.h"
#include "platform/linux/pulse/PulseConnection.h"
#include "platform/linux/pulse/PulseDeviceQuery.h"
#include "runtime/MainLoop.h"

namespace corvantine {

/// The device list of the PulseAudio server (see `pulseSoundDevices` for how sinks and
/// sources become devices).
///
/// The devices are read when the server is reached and again after its change events,
/// and kept: `all` and `defaultInput` answer from the last reading and never wait for the
/// server (empty before the first reading, while the server is away, and without a
/// connection at all). A burst of server events is coalesced on the pulse thread and
/// read once, 50 ms after its first event; listeners hear of it when the devices or the
/// default input really changed (the first reading included), or the server was lost or
/// regained.
///
/// Main thread only, except where noted. `loop` and `connection` (which may be null: no
/// sound server could be started) outlive the object.
class PulseAudioDevices final : public AudioDevices {
public:
    PulseAudioDevices(MainLoop& loop, std::shared_ptr<PulseConnection> connection);
    ~PulseAudioDevices() override;

    std::vector<SoundDevice> all() override;
    /// True after the first reading, and as soon as a connection attempt has failed (the
    /// server is not there: the empty list is the answer) or there is no connection.
    bool firstReadingDone() override;
    std::optional<std::string> defaultInput() override;
    Subscription observe(std::function<void()> changed) override;

    /// How long a burst of server events is gathered before the devices are read again.
    static constexpr std::chrono::milliseconds kCoalescing{50};

private:
    /// The main thread's listeners; posted notifications hold them weakly.
    struct Listeners {
        std::map<int, std::function<void()>> entries;
        int next = 0;
    };

    // Pulse thread, lock held.
    void onEvent(PulseConnection::Event event);
    void startReading();
    void finishReading(const PulseDeviceFacts& facts);

    MainLoop& loop_;
    std::shared_ptr<PulseConnection> connection_;
    std::shared_ptr<Listeners> listeners_ = std::make_shared<Listeners>();

    // Pulse-thread state, under the connection's lock.
    std::unique_ptr<PulseCoalescedReadings> events_;
    std::unique_ptr<PulseDeviceQuery> reading_;
    bool connectionChanged_ = false;  ///< the server was lost or regained since the last notification

    // What the last reading found; written on the pulse thread, read on the main thread.
    mutable std::mutex mutex_;
    std::vector<SoundDevice> devices_;
    std::optional<std::string> defaultInput_;
    bool read_ = false;
};

}  // namespace corvantine
