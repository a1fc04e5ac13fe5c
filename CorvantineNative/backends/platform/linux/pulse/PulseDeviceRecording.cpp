#include "platform/linux/pulse/PulseDeviceRecording.h"

namespace corvantine {
namespace {

constexpr const char* kStreamName = "枢澜收音";
constexpr const char* kDisconnectedMessage = "所选麦克风已断开，请重新选择输入设备。";
constexpr const char* kOpenFailedMessage = "无法打开所选麦克风，请检查设备。";

}  // namespace

std::string PulseDeviceRecording::failureMessage(int error) {
    switch (error) {
        case PA_ERR_KILLED:
        case PA_ERR_NOENTITY:
            return kDisconnectedMessage;
        case PA_ERR_CONNECTIONTERMINATED:
            return kPulseServiceMessage;
        default:
            return "麦克风录音中断（PulseAudio " + std::to_string(error) + "）。";
    }
}

std::string PulseDeviceRecording::openingMessage(int error) {
    switch (error) {
        case PA_ERR_KILLED:
        case PA_ERR_NOENTITY:
            return kDisconnectedMessage;
        case PA_ERR_CONNECTIONTERMINATED:
            return kPulseServiceMessage;
        default:
            return kOpenFailedMessage;
    }
}

PulseDeviceRecording::PulseDeviceRecording(MainLoop& loop, std::shared_ptr<PulseConnection> connection,
                                           AudioInputs::FailureSink failed)
    : connection_(std::move(connection)), report_(loop, std::move(failed)) {}

PulseDeviceRecording::~PulseDeviceRecording() { stop(); }

Result<std::unique_ptr<PulseDeviceRecording>> PulseDeviceRecording::open(MainLoop& loop,
                                                                         std::shared_ptr<PulseConnection> connection,
                                                                         const std::string& source,
                                                                         AudioInputs::AudioSink audio,
                                                                         AudioInputs::FailureSink failed,
                                                                         std::chrono::milliseconds limit) {
    if (!connection) return fail(kPulseServiceMessage);
    std::unique_ptr<PulseDeviceRecording> recording(new PulseDeviceRecording(loop, connection, std::move(failed)));
    PulseDeviceRecording* self = recording.get();
    PulseConnection::Lock lock(*connection);
    pa_context* context = connection->context();
    if (!context) return fail(kPulseServiceMessage);

    self->stream_ = std::make_unique<PulseRecordStream>(*connection);
    const int error = self->stream_->open(context, kStreamName, source, std::nullopt, std::move(audio), [self](int e) {
        // A stream that ends before it ever ran could not be opened.
        self->end(self->stream_->started() ? failureMessage(e) : openingMessage(e));
    });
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
        self->end(openingMessage(PA_ERR_TIMEOUT));
    }
}

void PulseDeviceRecording::end(const std::string& message) {
    if (opening_) connection_->cancelTimer(opening_);
    opening_ = nullptr;
    // Only detached: this may run inside the stream's own callback, where it must not be
    // destroyed. Detaching silences it and lets the server close it.
    if (stream_) stream_->detach();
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
