#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "input/MicrophoneRecognitionQueue.h"
#include "input/UtteranceSegmenter.h"
#include "platform/AudioInputs.h"
#include "input/Capture.h"
#include "platform/SpeechRecognizer.h"
#include "runtime/MainLoop.h"
#include "runtime/Uuid.h"

namespace corvantine {

/// What a microphone capture is built with.
struct MicrophoneCaptureEnvironment {
    /// Records the microphone. Required.
    std::shared_ptr<AudioInputs> audio;
    /// Makes recognition sessions. Required.
    std::shared_ptr<SpeechRecognizers> recognizers;
    /// A fresh enumeration of the machine's devices, read at every `listen` so that a
    /// microphone unplugged since the studio's last refresh is refused. Required.
    std::function<std::vector<SoundDevice>()> devices;
    /// The recognition slot shared by the captures (the platform factory makes one);
    /// null: `create` makes one for the capture, `factory` one for all it makes.
    std::shared_ptr<MicrophoneRecognitionQueue> queue;
};

/// `Capture` on a recording of the chosen microphone, one utterance per `listen`.
///
/// Audio flows from the start of `listen` into the utterance's recognition session, which
/// keeps it until the queue grants this capture the recognition slot. The utterance ends
/// after 1.05 s without a new partial result, at `endInput`, or at the 45-second limit;
/// the final text is then awaited for at most 5 s. The input level reaches `level` about
/// ten times a second.
///
/// Every asynchronous step remembers the utterance's generation and does nothing once
/// `stop` (or a new `listen`) has replaced it, so nothing of an abandoned utterance is
/// ever delivered. Main thread only, except the recording's audio callback, which runs
/// on the audio thread and touches only its own meter and the session's `append`.
class MicrophoneCapture final : public Capture, public std::enable_shared_from_this<MicrophoneCapture> {
public:
    /// `listen` fails with this when the device is virtual, cannot record, or is not (or no
    /// longer exactly) among the machine's devices.
    static constexpr const char* disconnectedMessage = "所选麦克风已断开，请重新选择输入设备。";
    /// `listen` fails with this when the machine has no recognizer for the language.
    static constexpr const char* dictationUnavailableMessage =
        "本机所选语言的听写不可用。请安装该语言的语音识别模型，或更换源语言。";
    /// `listen` fails with this when the recording cannot be opened, and the utterance
    /// ends with it when the sound server refuses the recording or does not start it.
    static constexpr const char* openFailedMessage = "无法打开所选麦克风，请检查设备。";
    /// Delivered when no final text came within `finalWait` after the input ended.
    static constexpr const char* timeoutMessage = "听写超时，请重新开始收音。";
    /// Delivered when the recognizer found no speech although partial text was heard.
    static constexpr const char* incompleteMessage = "这段语音未能完成听写，请重新陈述。";
    /// Delivered when the recording fails after it started (the microphone was unplugged),
    /// or when the sound server goes away, also before the recording started. The studio's own device notice, so that the user
    /// reads the same words whether the recording or the device list noticed first.
    static constexpr const char* recordingLostMessage = "音频设备已断开。请检查音频路由后重新开始。";
    /// Delivered for a recognizer error that carries no message of its own.
    static constexpr const char* recognitionFailedMessage = "听写失败，请重新开始收音。";

    /// End of utterance after this long without a new partial result.
    static constexpr std::chrono::milliseconds silenceWait{1050};
    /// The longest utterance: the input ends by itself at this mark.
    static constexpr std::chrono::seconds utteranceLimit{45};
    /// How long the final text is awaited after the input ended.
    static constexpr std::chrono::seconds finalWait{5};

    /// A new idle capture.
    static std::shared_ptr<MicrophoneCapture> create(MainLoop& loop, MicrophoneCaptureEnvironment environment);
    /// The studio's `makeCapture`: every capture it makes shares `environment` (and so the
    /// recognition slot).
    static CaptureFactory factory(MainLoop& loop, MicrophoneCaptureEnvironment environment);
    ~MicrophoneCapture() override;

    MicrophoneCapture(const MicrophoneCapture&) = delete;
    MicrophoneCapture& operator=(const MicrophoneCapture&) = delete;

    /// Desktop sound-server clients need no permission: granted, unless `whileCurrent`
    /// says (before or after each step) that the caller no longer wants the capture, which
    /// ends with the cancellation error. Kept as steps so that a sandboxed build can ask.
    Task<Result<void>> authorize(std::function<bool()> whileCurrent) override;

    /// Abandons any earlier utterance, checks the device (flags, then a fresh enumeration:
    /// equal in every field) and the recognizer, opens the recording and starts the
    /// utterance. On failure nothing is left running and the capture is idle.
    Result<void> listen(const SoundDevice& device, const std::string& language, Partial partial, Level level,
                        Completed completed) override;

    /// Closes the input: the recording stops now, the final text follows (or the time-out
    /// after `finalWait`). Nothing when no utterance is in progress.
    void endInput() override;

    /// Abandons the utterance at once: no `partial`, `level` or `completed` of it arrives
    /// afterwards. Releases the recognition slot (passed on in a later turn).
    void stop() override;

    /// Speech-recognition permission: granted on the desktop (see `authorize`). Also used
    /// by peer listening.
    static Task<Result<void>> speechPermission();

private:
    MicrophoneCapture(MainLoop& loop, MicrophoneCaptureEnvironment environment);

    void startRecognition(const Uuid& token);
    void recognitionEvent(const Uuid& token, RecognitionEvent event);
    /// The input has been closed (by `endInput` or the segmenter): the recording stops
    /// and, once recognition has begun, the final text is awaited.
    void inputClosed();
    void recordingFailed(const Uuid& token, AudioInputs::DeviceFailure failure);
    /// `stop`, then the utterance's completion (if it still had one) with `result`.
    void complete(Result<std::string> result);
    void stopRecording();

    static Task<Result<void>> authorizeSteps(std::function<bool()> whileCurrent);

    MainLoop& loop_;
    MicrophoneCaptureEnvironment environment_;

    /// Identity of the current utterance; replaced by `stop`.
    Uuid generation_ = Uuid::make();
    /// The recording; absent once the input has ended.
    std::unique_ptr<AudioStream> stream_;
    /// The utterance's recognition; it buffers audio until `start`.
    std::shared_ptr<RecognitionSession> session_;
    /// The queue granted the slot and the session was started.
    bool recognizing_ = false;
    /// The utterance's silence, limit and final wait.
    UtteranceSegmenter segmenter_;
    Partial partial_;
    Level level_;
    Completed completion_;
};

}  // namespace corvantine
