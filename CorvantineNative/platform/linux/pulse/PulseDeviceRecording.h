#pragma once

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
/// Samples reach the sink on the pulse thread. When the source goes away, or the stream
/// fails, `failed` is told once on the main thread. `stop` (or destruction) silences the
/// stream first and then waits, boundedly, for the server to close it: no callback comes
/// afterwards. Main thread only; `loop` and the connection outlive the object.
class PulseDeviceRecording final : public AudioStream {
public:
    /// Opens the record stream on `source` and waits, at most `limit`, until it runs.
    /// Fails with a Chinese message when the server is away, the source is missing or the
    /// stream does not start.
    static Result<std::unique_ptr<PulseDeviceRecording>> open(MainLoop& loop,
                                                              std::shared_ptr<PulseConnection> connection,
                                                              const std::string& source, AudioInputs::AudioSink audio,
                                                              AudioInputs::FailureSink failed,
                                                              std::chrono::milliseconds limit);
    ~PulseDeviceRecording() override;

    void stop() override;

    /// What the user reads when the recording of a microphone ends with libpulse error
    /// `error`.
    static std::string failureMessage(int error);
    /// What the user reads when the microphone cannot be opened.
    static std::string openingMessage(int error);

private:
    PulseDeviceRecording(MainLoop& loop, std::shared_ptr<PulseConnection> connection, AudioInputs::FailureSink failed);

    std::shared_ptr<PulseConnection> connection_;
    PulseFailureReport report_;
    // Under the connection's lock.
    std::unique_ptr<PulseRecordStream> stream_;
    bool running_ = false;  ///< opened: a failure from here on is reported
};

/// The message of a sound server that cannot be reached (also used by the application
/// recordings).
inline constexpr const char* kPulseServiceMessage = "无法读取本机音频服务状态。";

}  // namespace corvantine
