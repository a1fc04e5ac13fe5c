#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/AudioInputs.h"

namespace corvantine::testing {

/// A sound server whose recordings a test drives: it lists the applications the test
/// sets, opens recordings (or refuses them), and hands the test every recording's audio
/// and failure callbacks. The test plays the audio thread by calling `deliver`.
///
/// As with the real server, an application that stops playing leaves `apps` but its
/// recording goes on (nothing is reported); only its exit (`quit`) ends the recording,
/// with the cancellation error, and a broken recording (`fail`) reports its message.
/// Main thread only, except `deliver`, which may run on any one thread at a time.
class FakeAudioInputs final : public AudioInputs {
public:
    /// One opened recording and what happened to it.
    struct Recording {
        /// The device's `id`, or the application's id.
        std::string source;
        bool application = false;
        AudioSink audio;
        /// The failure callback of an application recording…
        FailureSink failed;
        /// …or of a device recording.
        DeviceFailureSink deviceFailed;
        /// `stop` was called or the stream was destroyed.
        bool stopped = false;
        bool destroyed = false;
        /// Samples handed to the sink.
        std::size_t delivered = 0;
    };

    /// What `applications` lists, in this order; `recordApplication` opens only these.
    std::vector<ListeningApp> apps;
    /// Refuse the next recording with this message.
    std::optional<std::string> refuseNext;
    /// Every recording opened, oldest first.
    std::vector<std::shared_ptr<Recording>> recordings;
    int applicationsCalls = 0;

    static constexpr const char* notPlayingMessage = "该应用没有在播放声音。";

    Result<std::unique_ptr<AudioStream>> recordDevice(const SoundDevice& device, AudioSink audio,
                                                      DeviceFailureSink failed) override;
    std::vector<ListeningApp> applications() override;
    Result<std::unique_ptr<AudioStream>> recordApplication(const std::string& id, AudioSink audio,
                                                           FailureSink failed) override;

    /// Hands `samples` to recording `index` as the audio thread would; false (and nothing
    /// delivered) once that recording was stopped.
    bool deliver(std::size_t index, const std::vector<std::int16_t>& samples);
    /// `deliver` to the newest recording.
    bool deliver(const std::vector<std::int16_t>& samples);
    /// Reports a failure of recording `index` (as the server losing it would), on the
    /// calling (main) thread; nothing once it was stopped. A device recording reports it
    /// as `failure`.
    void fail(std::size_t index, const std::string& message, DeviceFailure failure = DeviceFailure::lost);
    /// The application of recording `index` quits: it leaves `apps`, and its recording
    /// ends with the cancellation error, as the real server reports an exit. Nothing once
    /// the recording was stopped.
    void quit(std::size_t index);
    /// Recordings neither stopped nor destroyed.
    std::size_t running() const;
    Recording& last() { return *recordings.back(); }

private:
    Result<std::unique_ptr<AudioStream>> open(std::string source, bool application, AudioSink audio,
                                              FailureSink failed, DeviceFailureSink deviceFailed);
};

/// `count` samples, all of value `value`.
std::vector<std::int16_t> constantSamples(std::size_t count, std::int16_t value);

}  // namespace corvantine::testing
