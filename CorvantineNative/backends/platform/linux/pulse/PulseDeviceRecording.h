#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <string>

#include "platform/AudioInputs.h"
#include "platform/linux/pulse/PulseConnection.h"
#include "platform/linux/pulse/PulseFailureReport.h"
#include "platform/linux/pulse/PulseRecordStream.h"
#include "runtime/MainLoop.h"

namespace corvantine {

/// Records one source (a microphone) as 16 kHz mono.
///
/// Opening never waits for the server: the stream is made and connected, and audio
/// reaches the sink on the pulse thread once the server runs it. A stream that does not
/// start — the server refuses it, or it is not running after `limit` — is let go and
/// reported once through `failed` with the opening message (`openingMessage`); a stream
/// that fails later (the source went away) with `failureMessage`, and `failureKind` says
/// which of the two it was. Both arrive on the main thread. `stop` (or destruction) silences the stream at once and lets the server
/// close it without waiting: no callback comes afterwards. Main thread only; `loop` and
/// the connection outlive the object.
class PulseDeviceRecording final : public AudioStream {
public:
    /// Starts recording `source`. Fails at once only when there is no server connection
    /// ("无法读取本机音频服务状态。") or the stream cannot even be sent.
    static Result<std::unique_ptr<PulseDeviceRecording>> open(MainLoop& loop,
                                                              std::shared_ptr<PulseConnection> connection,
                                                              const std::string& source, AudioInputs::AudioSink audio,
                                                              AudioInputs::DeviceFailureSink failed,
                                                              std::chrono::milliseconds limit);
    ~PulseDeviceRecording() override;

    void stop() override;

    /// What the user reads when the recording of a microphone ends with libpulse error
    /// `error`.
    static std::string failureMessage(int error);
    /// What the user reads when the microphone cannot be opened.
    static std::string openingMessage(int error);
    /// How a recording that ended with libpulse error `error` failed: `lost` once the
    /// server had started it, and whenever the server itself went away (the connection
    /// ended), started or not; `notOpened` otherwise.
    static AudioInputs::DeviceFailure failureKind(bool started, int error);

private:
    PulseDeviceRecording(MainLoop& loop, std::shared_ptr<PulseConnection> connection,
                         AudioInputs::DeviceFailureSink failed);

    std::shared_ptr<PulseConnection> connection_;
    /// How the recording failed: written on the pulse thread before the report is
    /// posted, read on the main thread when it arrives.
    std::shared_ptr<std::atomic<AudioInputs::DeviceFailure>> failure_;
    PulseFailureReport report_;
    static void onOpeningLimit(void* userdata);
    /// Reports `failure` with `message` and lets go of the stream. Pulse thread.
    void end(AudioInputs::DeviceFailure failure, const std::string& message);

    // Under the connection's lock.
    std::unique_ptr<PulseRecordStream> stream_;
    pa_time_event* opening_ = nullptr;  ///< the opening limit, until the stream runs
};

/// The message of a sound server that cannot be reached (also used by the application
/// recordings).
inline constexpr const char* kPulseServiceMessage = "无法读取本机音频服务状态。";

}  // namespace corvantine
