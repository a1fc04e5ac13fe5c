#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/SoundDevice.h"
#include "runtime/Result.h"

namespace corvantine {

/// A running recording. Destroying it, or `stop`, ends it: no callback comes afterwards
/// (a call already running on the audio thread finishes first). Main thread only.
class AudioStream {
public:
    virtual ~AudioStream() = default;
    virtual void stop() = 0;
};

/// One application that plays sound and can be listened to.
struct ListeningApp {
    std::string id;    ///< its process id in decimal
    std::string name;  ///< its display name
    bool operator==(const ListeningApp&) const = default;
};

/// Recording from the machine's sound server, always as 16 kHz mono signed 16-bit (the
/// server converts). Main thread only, except where a callback says otherwise.
class AudioInputs {
public:
    /// Receives recorded samples on the audio thread; must only copy them and count.
    using AudioSink = std::function<void(const std::int16_t* samples, std::size_t count)>;
    /// Called once on the main thread when the recording fails or its source goes away.
    using FailureSink = std::function<void(const StudioError& error)>;

    /// How a microphone recording ended.
    enum class DeviceFailure {
        /// The server refused the recording or did not start it in time: it never ran.
        notOpened,
        /// It ran and then broke (its source went away), or the sound server itself went
        /// away, whether or not the recording had started by then.
        lost,
    };
    /// Called once on the main thread when a microphone recording fails: how it ended,
    /// and the backend's own description of the cause.
    using DeviceFailureSink = std::function<void(DeviceFailure failure, const StudioError& error)>;

    static constexpr int sampleRate = 16000;

    virtual ~AudioInputs() = default;

    /// Records the microphone `device`. Never waits for the sound server: fails at once
    /// only for what is known without asking it; a recording that then cannot be started
    /// reports `notOpened` through `failed`. Whether audio has arrived yet tells nothing:
    /// a recording the server has opened may deliver its first samples only a quantum
    /// later (PipeWire), and its failure before then is `lost` all the same.
    virtual Result<std::unique_ptr<AudioStream>> recordDevice(const SoundDevice& device, AudioSink audio,
                                                              DeviceFailureSink failed) = 0;

    /// The applications that play sound now, excluding this program, sorted by name for
    /// display (equal names keep a stable order). Answered from what the sound server
    /// last reported, without waiting for it.
    virtual std::vector<ListeningApp> applications() = 0;

    /// Records what application `id` plays (all of its playback streams, including ones
    /// it opens later). Fails at once when it plays nothing or is gone. While it runs
    /// the recording lasts, also through spells without any playback stream; `failed`
    /// reports the cancellation error when the application quits, and a failure with its
    /// message when the recording breaks (the sound server going away). Never waits for
    /// the sound server.
    virtual Result<std::unique_ptr<AudioStream>> recordApplication(const std::string& id, AudioSink audio,
                                                                   FailureSink failed) = 0;
};

}  // namespace corvantine
