#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>

#include "platform/AudioDevices.h"
#include "platform/linux/pulse/PulseConnection.h"
#include "platform/linux/pulse/PulseDeviceQuery.h"
#include "runtime/MainLoop.h"

namespace corvantine {

/// The device list of the PulseAudio server (see `pulseSoundDevices` for how sinks and
/// sources become devices).
///
/// Enumeration asks the server and waits for its answer at most `limit` (an empty list
/// when the server is gone or too slow). Change events of the server are coalesced on the
/// pulse thread: a burst is read once, 50 ms after its first event, and listeners hear of
/// it when the devices or the default input really changed, or the server was lost or
/// regained.
///
/// Main thread only, except where noted. `loop` and `connection` outlive the object.
class PulseAudioDevices final : public AudioDevices {
public:
    PulseAudioDevices(MainLoop& loop, std::shared_ptr<PulseConnection> connection,
                      std::chrono::milliseconds limit = std::chrono::seconds(2));
    ~PulseAudioDevices() override;

    std::vector<SoundDevice> all() override;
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

    /// Reads the server's devices now, within `limit_`; none when it cannot.
    std::optional<PulseDeviceFacts> read();

    // Pulse thread, lock held.
    void onEvent(PulseConnection::Event event);
    void startReading(bool quietly);
    void finishReading(const PulseDeviceFacts& facts, bool quietly);

    MainLoop& loop_;
    std::shared_ptr<PulseConnection> connection_;
    std::chrono::milliseconds limit_;
    std::shared_ptr<Listeners> listeners_ = std::make_shared<Listeners>();

    // Pulse-thread state, under the connection's lock.
    int listenerKey_ = -1;
    pa_time_event* coalescing_ = nullptr;
    std::unique_ptr<PulseDeviceQuery> reading_;
    PulseDeviceFacts reported_;     ///< what the last notification (or the first reading) saw
    bool connectionChanged_ = false;  ///< the server was lost or regained since then
};

}  // namespace corvantine
