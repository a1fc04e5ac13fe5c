#pragma once

#include <chrono>
#include <memory>

#include "platform/AudioInputs.h"
#include "platform/linux/pulse/PulseConnection.h"
#include "platform/linux/pulse/PulsePlaybackWatch.h"
#include "runtime/MainLoop.h"

namespace corvantine {

/// How long the PulseAudio recordings wait, and how patient they are.
struct PulseInputLimits {
    /// How long a microphone's stream may take to start before its opening fails
    /// (nobody waits for it: the failure is reported).
    std::chrono::milliseconds server{2000};
    /// How often an application that plays nothing is looked at to see whether it still
    /// runs.
    std::chrono::milliseconds quiet{2000};
};

/// Recording from PulseAudio: microphones (`PulseDeviceRecording`) and what other
/// applications play (`PulseApplicationRecording`).
///
/// Applications are the server's clients that own playback streams, each named by its
/// process id; this process is never one of them. They are listed from the playback
/// facts the server's events keep current (`PulsePlaybackWatch`): nothing here waits for
/// the server. Main thread only; `loop` and `connection` (null when no sound server
/// could be started: nothing is listed and every recording fails with
/// "无法读取本机音频服务状态。") outlive the object and every recording it opens.
class PulseAudioInputs final : public AudioInputs {
public:
    PulseAudioInputs(MainLoop& loop, std::shared_ptr<PulseConnection> connection, PulseInputLimits limits);

    /// Records the device's source: a microphone's own, or the monitor of a virtual
    /// microphone's sink.
    Result<std::unique_ptr<AudioStream>> recordDevice(const SoundDevice& device, AudioSink audio,
                                                      DeviceFailureSink failed) override;
    /// Empty while the server is away (or not yet read).
    std::vector<ListeningApp> applications() override;
    Result<std::unique_ptr<AudioStream>> recordApplication(const std::string& id, AudioSink audio,
                                                           FailureSink failed) override;

private:
    MainLoop& loop_;
    std::shared_ptr<PulseConnection> connection_;
    PulseInputLimits limits_;
    std::unique_ptr<PulsePlaybackWatch> playback_;
};

/// The PulseAudio recordings on the program's one connection, with the usual limits.
std::shared_ptr<AudioInputs> makePulseAudioInputs(MainLoop& loop, std::shared_ptr<PulseConnection> connection);

}  // namespace corvantine
