#include "platform/linux/pulse/PulseDeviceRecording.h"

#include <optional>
#include <string>

namespace corvantine {
namespace {

constexpr const char* kStreamName = "枢澜收音";
constexpr const char* kDisconnectedMessage = "所选麦克风已断开，请重新选择输入设备。";
constexpr const char* kOpenFailedMessage = "无法打开所选麦克风，请检查设备。";

}  // namespace

namespace {

/// The text for the errors that mean the same while opening and while recording: the
/// device or the whole server went away.
std::optional<std::string> lossMessage(int error) {
    switch (error) {
        case PA_ERR_KILLED:
        case PA_ERR_NOENTITY:
            return kDisconnectedMessage;
        case PA_ERR_CONNECTIONTERMINATED:
            return kPulseServiceMessage;
        default:
            return std::nullopt;
    }
}

}  // namespace

std::string PulseDeviceRecording::failureMessage(int error) {
    return lossMessage(error).value_or("麦克风录音中断（PulseAudio " + std::to_string(error) + "）。");
}

std::string PulseDeviceRecording::openingMessage(int error) {
    return lossMessage(error).value_or(kOpenFailedMessage);
}

AudioInputs::DeviceFailure PulseDeviceRecording::failureKind(bool started, int error) {
    // A server that goes away takes every device with it: that is the loss of the device,
    // also when it happens while the stream is still being set up.
    if (started || error == PA_ERR_CONNECTIONTERMINATED) return AudioInputs::DeviceFailure::lost;
    return AudioInputs::DeviceFailure::notOpened;
}

PulseDeviceRecording::PulseDeviceRecording(MainLoop& loop, std::shared_ptr<PulseConnection> connection,
                                           AudioInputs::DeviceFailureSink failed)
    : connection_(std::move(connection)),
      failure_(std::make_shared<std::atomic<AudioInputs::DeviceFailure>>(AudioInputs::DeviceFailure::lost)),
      report_(loop, [failed = std::move(failed), failure = failure_](const StudioError& error) {
          if (failed) failed(failure->load(), error);
      }) {}

PulseDeviceRecording::~PulseDeviceRecording() { stop(); }

Result<std::unique_ptr<PulseDeviceRecording>> PulseDeviceRecording::open(MainLoop& loop,
                                                                         std::shared_ptr<PulseConnection> connection,
                                                                         const std::string& source,
                                                                         AudioInputs::AudioSink audio,
                                                                         AudioInputs::DeviceFailureSink failed,
                                                                         std::chrono::milliseconds limit) {
    if (!connection) return fail(kPulseServiceMessage);
    std::unique_ptr<PulseDeviceRecording> recording(new PulseDeviceRecording(loop, connection, std::move(failed)));
    PulseDeviceRecording* self = recording.get();
    PulseConnection::Lock lock(*connection);
    pa_context* context = connection->context();
    if (!context) return fail(kPulseServiceMessage);

    self->stream_ = std::make_unique<PulseRecordStream>(*connection);
    const int error = self->stream_->open(
        context, kStreamName, source, std::nullopt, std::move(audio),
        [self](int e) {
            // A stream that ends before it ever ran could not be opened.
            const bool started = self->stream_->started();
            self->end(failureKind(started, e), started ? failureMessage(e) : openingMessage(e));
        },
        PulseRecordStream::kSpeechFragment);
    if (error != PA_OK) {
        self->stream_.reset();
        return fail(openingMessage(error));
    }
    self->opening_ = connection->startTimer(limit, &PulseDeviceRecording::onOpeningLimit, self);
    return recording;
}

void PulseDeviceRecording::onOpeningLimit(void* userdata) {
    auto* self = static_cast<PulseDeviceRecording*>(userdata);
    self->opening_ = nullptr;  // it has run: not to be freed again
    if (self->stream_ && !self->stream_->ready() && !self->stream_->started()) {
        self->end(failureKind(false, PA_ERR_TIMEOUT), openingMessage(PA_ERR_TIMEOUT));
    }
}

void PulseDeviceRecording::end(AudioInputs::DeviceFailure failure, const std::string& message) {
    if (opening_) connection_->cancelTimer(opening_);
    opening_ = nullptr;
    // Only detached: this may run inside the stream's own callback, where it must not be
    // destroyed. Detaching silences it and lets the server close it.
    if (stream_) stream_->detach();
    failure_->store(failure);
    report_.report(StudioError::failure(message));
}

void PulseDeviceRecording::stop() {
    {
        PulseConnection::Lock lock(*connection_);
        if (opening_) connection_->cancelTimer(opening_);
        opening_ = nullptr;
        stream_.reset();
    }
    report_.withdraw();
}

}  // namespace corvantine
