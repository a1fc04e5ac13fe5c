#pragma once

#include <chrono>
#include <memory>

#include "platform/AudioInputs.h"
#include "platform/linux/pulse/PulseConnection.h"
#include "runtime/MainLoop.h"

namespace corvantine {

/// How long the PulseAudio recordings wait, and how patient they are.
struct PulseInputLimits {
    /// Longest wait for the server when listing or opening (the main thread blocks).
    std::chrono::milliseconds server{2000};
    /// How long an application may have no playback stream before its recording ends.
    std::chrono::milliseconds quiet{2000};
};

/// Recording from PulseAudio: microphones (`PulseDeviceRecording`) and what other
/// applications play (`PulseApplicationRecording`).
///
/// Applications are the server's clients that own playback streams, each named by its
/// process id; this process is never one of them. Main thread only; `loop` and
/// `connection` outlive the object and every recording it opens.
class PulseAudioInputs final : public AudioInputs {
public:
    PulseAudioInputs(MainLoop& loop, std::shared_ptr<PulseConnection> connection, PulseInputLimits limits);

    /// Records the device's source: a microphone's own, or the monitor of a virtual
    /// microphone's sink.
    Result<std::unique_ptr<AudioStream>> recordDevice(const SoundDevice& device, AudioSink audio,
                                                      FailureSink failed) override;
    /// Empty when the server cannot be reached within the limit.
    std::vector<ListeningApp> applications() override;
    Result<std::unique_ptr<AudioStream>> recordApplication(const std::string& id, AudioSink audio,
                                                           FailureSink failed) override;

private:
    MainLoop& loop_;
    std::shared_ptr<PulseConnection> connection_;
    PulseInputLimits limits_;
};

/// The PulseAudio recordings on the program's one connection, with the usual limits.
std::shared_ptr<AudioInputs> makePulseAudioInputs(MainLoop& loop, std::shared_ptr<PulseConnection> connection);

}  // namespace corvantine
