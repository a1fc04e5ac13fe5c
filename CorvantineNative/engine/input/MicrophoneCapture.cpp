#include "input/MicrophoneCapture.h"

#include <algorithm>
#include <type_traits>

#include "input/InputLevelMeter.h"

namespace corvantine {

namespace {

/// What the audio thread owns for one utterance: the session it feeds and its meter.
struct Tap {
    std::shared_ptr<RecognitionSession> session;
    InputLevelMeter meter{AudioInputs::sampleRate};
};

}  // namespace

std::shared_ptr<MicrophoneCapture> MicrophoneCapture::create(MainLoop& loop, MicrophoneCaptureEnvironment environment) {
    if (!environment.queue) environment.queue = std::make_shared<MicrophoneRecognitionQueue>(loop);
    return std::shared_ptr<MicrophoneCapture>(new MicrophoneCapture(loop, std::move(environment)));
}

CaptureFactory MicrophoneCapture::factory(MainLoop& loop, MicrophoneCaptureEnvironment environment) {
    if (!environment.queue) environment.queue = std::make_shared<MicrophoneRecognitionQueue>(loop);
    return [&loop, environment]() -> std::shared_ptr<Capture> { return create(loop, environment); };
}

MicrophoneCapture::MicrophoneCapture(MainLoop& loop, MicrophoneCaptureEnvironment environment)
    : loop_(loop),
      environment_(std::move(environment)),
      segmenter_(loop, UtteranceSegmenter::Timing{silenceWait, utteranceLimit, finalWait}) {}

MicrophoneCapture::~MicrophoneCapture() {
    // A capture dropped in the middle of an utterance must still give up the slot.
    stop();
}

// ---------------------------------------------------------------- permissions

Task<Result<void>> MicrophoneCapture::authorize(std::function<bool()> whileCurrent) {
    return authorizeSteps(std::move(whileCurrent));
}

Task<Result<void>> MicrophoneCapture::authorizeSteps(std::function<bool()> whileCurrent) {
    auto current = [&whileCurrent] { return !whileCurrent || whileCurrent(); };
    if (!current()) co_return cancelledError();
    // Microphone access: a client of the desktop session's sound server records without
    // asking anyone.
    if (!current()) co_return cancelledError();
    co_return co_await speechPermission();
}

Task<Result<void>> MicrophoneCapture::speechPermission() {
    // Recognition runs on this machine with models the user installed: nothing to grant.
    co_return Result<void>();
}

// ---------------------------------------------------------------- utterance

Result<void> MicrophoneCapture::listen(const SoundDevice& device, const std::string& language, Partial partial,
                                       Level level, Completed completed) {
    stop();
    if (device.isVirtual || !device.hasInput) return fail(disconnectedMessage);
    auto present = environment_.devices();
    if (std::find(present.begin(), present.end(), device) == present.end()) return fail(disconnectedMessage);

    auto& recognizers = *environment_.recognizers;
    if (!recognizers.supports(language)) return fail(dictationUnavailableMessage);
    recognizers.warmUp(language);
    auto session = recognizers.makeSession(language);
    if (!session) return fail(dictationUnavailableMessage);

    const Uuid token = generation_;
    std::weak_ptr<MicrophoneCapture> weak = weak_from_this();
    MainLoop* loop = &loop_;
    auto tap = std::make_shared<Tap>();
    tap->session = session;
    // Audio thread: append, count, and about ten times a second hand the level over.
    AudioInputs::AudioSink audio = [tap, loop, weak, token](const std::int16_t* samples, std::size_t count) {
        tap->session->append(samples, count);
        if (auto value = tap->meter.add(samples, count)) {
            loop->post([weak, token, value = *value] {
                auto self = weak.lock();
                if (self && self->generation_ == token && self->level_) self->level_(value);
            });
        }
    };
    // The sound server opens the recording after `recordDevice` has returned; the backend
    // tells whether it never opened or was lost (arrived audio is no sign of either).
    AudioInputs::DeviceFailureSink failed = [weak, token](AudioInputs::DeviceFailure failure, const StudioError&) {
        if (auto self = weak.lock()) self->recordingFailed(token, failure);
    };
    auto recording = environment_.audio->recordDevice(device, std::move(audio), std::move(failed));
    if (!recording || !*recording) {
        session->cancel();
        return fail(openFailedMessage);
    }

    stream_ = std::move(*recording);
    session_ = std::move(session);
    partial_ = std::move(partial);
    level_ = std::move(level);
    completion_ = std::move(completed);

    // The limit runs from here, also while this capture waits for the recognition slot.
    segmenter_.begin([this] { inputClosed(); }, [this] { complete(fail(timeoutMessage)); });

    MicrophoneRecognitionQueue* queue = environment_.queue.get();
    queue->enqueue(token, [weak, token, queue] {
        auto self = weak.lock();
        if (self && self->generation_ == token) {
            self->startRecognition(token);
        } else {
            queue->remove(token);  // abandoned while waiting: pass the slot on
        }
    });
    return {};
}

void MicrophoneCapture::startRecognition(const Uuid& token) {
    recognizing_ = true;
    std::weak_ptr<MicrophoneCapture> weak = weak_from_this();
    session_->start([weak, token](RecognitionEvent event) {
        if (auto self = weak.lock()) self->recognitionEvent(token, std::move(event));
    });
    if (!segmenter_.inputOpen()) {
        // The input ended while this capture waited for the slot.
        session_->endAudio();
        segmenter_.awaitFinal();
    }
}

void MicrophoneCapture::recognitionEvent(const Uuid& token, RecognitionEvent event) {
    if (token != generation_) return;
    if (auto* partial = std::get_if<RecognitionPartial>(&event)) {
        // Counted before the callback, which may stop the capture (and so the segmenter).
        segmenter_.partial(partial->text);
        if (partial_) partial_(partial->text);
    } else if (auto* finished = std::get_if<RecognitionFinal>(&event)) {
        complete(std::move(finished->text));
    } else {
        const auto& error = std::get<RecognitionError>(event);
        if (error.code == RecognitionError::noSpeech) {
            if (segmenter_.noSpeech() == UtteranceSegmenter::NoSpeech::cutShort) {
                complete(fail(incompleteMessage));
            } else {
                complete(std::string());  // nothing was said: the studio ignores empty text
            }
        } else if (error.code == RecognitionError::interrupted) {
            complete(fail(StudioError::interruption(error.message.empty() ? std::string(recognitionFailedMessage)
                                                                          : error.message)));
        } else {
            complete(fail(error.message.empty() ? std::string(recognitionFailedMessage) : error.message));
        }
    }
}

void MicrophoneCapture::inputClosed() {
    stopRecording();
    // A session still waiting for the slot gets its end of audio when it starts: the
    // recognizer is only told after it has begun.
    if (!recognizing_) return;
    session_->endAudio();
    segmenter_.awaitFinal();
}

void MicrophoneCapture::recordingFailed(const Uuid& token, AudioInputs::DeviceFailure failure) {
    // After the input ended the recording is gone on purpose; its failure means nothing.
    if (token != generation_ || !segmenter_.inputOpen() || !completion_) return;
    complete(fail(failure == AudioInputs::DeviceFailure::notOpened ? openFailedMessage : recordingLostMessage));
}

void MicrophoneCapture::endInput() {
    if (completion_ && segmenter_.closeInput()) inputClosed();
}

void MicrophoneCapture::complete(Result<std::string> result) {
    Completed completed = std::move(completion_);
    stop();
    if (completed) completed(std::move(result));
}

void MicrophoneCapture::stop() {
    const Uuid previous = generation_;
    generation_ = Uuid::make();
    segmenter_.reset();
    stopRecording();
    if (session_) {
        session_->cancel();
        session_.reset();
    }
    recognizing_ = false;
    partial_ = nullptr;
    level_ = nullptr;
    completion_ = nullptr;
    environment_.queue->remove(previous);
}

void MicrophoneCapture::stopRecording() {
    if (!stream_) return;
    // Stopped now, so that no audio follows the session's end; destroyed in a later turn,
    // because this may run inside the recording's own failure callback.
    std::shared_ptr<AudioStream> stream(std::move(stream_));
    stream->stop();
    loop_.post([stream = std::move(stream)]() mutable { stream.reset(); });
}

}  // namespace corvantine
