/*
 * Opens a record stream on one source, keeps it until `stop`, and turns libpulse errors into the
 * user's messages. `open` holds the connection's lock while it waits for a context and then for
 * the stream, both under one limit. An error before the stream is ready is returned from `open`; a
 * later one goes through `report_`. `running_` marks the border between the two, and `stop` clears
 * it before closing the stream.
 */
#include "platform/linux/pulse/PulseDeviceRecording.h"

namespace corvantine {
namespace {

constexpr const char* kStreamName = "枢澜收音";
constexpr const char* kDisconnectedMessage = "所选麦克风已断开，请重新选择输入设备。";
constexpr const char* kOpenFailedMessage = "无法打开所选麦克风，请检查设备。";
/// The server answers a close at once; this only bounds a server that hangs.
constexpr std::chrono::milliseconds kCloseLimit{1000};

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
            // Also the answer to a timeout: `open` passes PA_ERR_TIMEOUT when the stream has
            // neither started nor ended.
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
    // Declared before `lock`, so a failed return releases the lock first and only then runs the
    // destructor, whose `stop` takes it again.
    std::unique_ptr<PulseDeviceRecording> recording(new PulseDeviceRecording(loop, connection, std::move(failed)));
    // The callbacks keep this plain pointer. It stays valid when the `unique_ptr` is moved to the
    // caller, since the object itself does not move.
    PulseDeviceRecording* self = recording.get();
    PulseConnection::Lock lock(*connection);
    const auto start = std::chrono::steady_clock::now();
    pa_context* context = connection->awaitContext(limit);
    if (!context) return fail(kPulseServiceMessage);

    self->stream_ = std::make_unique<PulseRecordStream>(*connection);
    const int error = self->stream_->open(context, kStreamName, source, std::nullopt, std::move(audio), [self](int e) {
        if (self->running_) self->report_.report(StudioError::failure(failureMessage(e)));
    });
    if (error != PA_OK) {
        self->stream_.reset();
        return fail(openingMessage(error));
    }
    // The limit covers both waits: of 2000 ms, a context that took 300 ms leaves 1700 ms for the
    // stream. When nothing is left, the wait still gets 1 ms.
    const auto left = limit - std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    connection->wait([self] { return self->stream_->ready() || self->stream_->ended(); },
                     std::max(left, std::chrono::milliseconds(1)));
    if (!self->stream_->ready()) {
        const int why = self->stream_->ended() ? self->stream_->error() : PA_ERR_TIMEOUT;
        self->stream_->detach();
        connection->wait([self] { return self->stream_->closed(); }, kCloseLimit);
        self->stream_.reset();
        return fail(openingMessage(why));
    }
    self->running_ = true;
    return recording;
}

void PulseDeviceRecording::stop() {
    {
        PulseConnection::Lock lock(*connection_);
        running_ = false;
        // A second `stop`, such as the destructor's after an explicit one, finds no stream and
        // skips the close.
        if (stream_) {
            stream_->detach();
            connection_->wait([this] { return stream_->closed(); }, kCloseLimit);
            stream_.reset();
        }
    }
    // By now `running_` is false, so the stream's callback adds no report after this withdrawal.
    report_.withdraw();
}

}  // namespace corvantine
