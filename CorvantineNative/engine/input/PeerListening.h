#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/AudioInputs.h"
#include "input/PeerListener.h"
#include "input/UtteranceSegmenter.h"
#include "platform/SpeechRecognizer.h"
#include "runtime/Lifetime.h"
#include "runtime/MainLoop.h"
#include "runtime/Subscription.h"
#include "runtime/Task.h"
#include "runtime/Uuid.h"

namespace corvantine {

/// What peer listening is built with.
struct PeerListeningEnvironment {
    /// Lists and records the applications that play sound. Required.
    std::shared_ptr<AudioInputs> audio;
    /// Makes recognition sessions. Required.
    std::shared_ptr<SpeechRecognizers> recognizers;
    /// Calls the given function on the main thread when the system is about to sleep,
    /// until the subscription ends. May be empty (no observation).
    std::function<Subscription(std::function<void()>)> observeSleep;
};

/// Listens to the sound another application plays (the other party of a call),
/// transcribes it phrase by phrase in the other party's language and queues every phrase
/// for translation into the user's own language. Lines are shown, never spoken.
///
/// The direction is the studio's preferences reversed. A phrase ends after 1 s without a
/// new partial result, at the recognizer's final result or "no speech", or at the
/// 45-second limit; its final text is awaited for at most 5 s. At most 8 translations
/// wait (later phrases are shown untranslated) and 200 lines are kept.
///
/// Every asynchronous step checks the session's generation (and its phrase) and does
/// nothing once `stop` or a new `start` has replaced it. The application quitting (its
/// recording ends with the cancellation error) and the system going to sleep end the
/// session silently; an application that only pauses its sound stays the one heard.
/// Every other failure, the sound server going away included, ends the session and then
/// reports one message through `onError`.
///
/// Main thread only, except the recording's audio callback (audio thread), which only
/// appends to the open phrase's session under a short lock.
class PeerListening final : public PeerListener {
public:
    static constexpr const char* connectingStatus = "连接中";
    static constexpr const char* listeningStatus = "听译中";

    static constexpr const char* notStartedPrefix = "听译未启动。";
    static constexpr const char* appGoneMessage = "应用已退出或不可收听，请重新选择。";
    static constexpr const char* dictationUnavailableMessage =
        "本机听译语言的听写不可用，请先安装该语言的语音识别模型。";
    static constexpr const char* recognitionStoppedPrefix = "对方听写已停止。";
    static constexpr const char* timeoutMessage = "对方听写超时，请重新选择听译应用。";
    static constexpr const char* backlogReason = "听译积压，此句仅显示原文。";

    static constexpr std::chrono::seconds phraseSilence{1};
    static constexpr std::chrono::seconds phraseLimit{45};
    static constexpr std::chrono::seconds finalWait{5};
    static constexpr std::size_t maxJobs = 8;
    static constexpr std::size_t maxLines = 200;

    /// Idle, with the default preferences reversed as direction; starts observing sleep.
    PeerListening(MainLoop& loop, PeerListeningEnvironment environment);
    ~PeerListening() override;

    PeerListening(const PeerListening&) = delete;
    PeerListening& operator=(const PeerListening&) = delete;

    const std::string& appId() const override { return appID_; }
    const std::string& status() const override { return status_; }
    const std::string& draft() const override { return draft_; }
    const std::vector<Line>& lines() const override { return lines_; }

    /// The applications the sound server lists as playing, in its display order.
    std::vector<IdName> apps() override;
    /// Stops any session, then starts hearing `id` in a later turn: "连接中" at once,
    /// "听译中" once its sound is recorded. Failures stop the session and reach `onError`
    /// as "听译未启动。" followed by the reason.
    void start(const std::string& id, const StudioPreferences& preferences,
               std::function<void(const std::string&)> onError) override;
    /// Ends the session at once and silently: pending lines are withdrawn, the queue and
    /// the job are emptied, `appId`, `status` and `draft` cleared.
    void stop() override;

    const std::optional<TranslationJob>& job() const override { return job_; }
    void setJobObserver(std::function<void()> observer) override { jobObserver_ = std::move(observer); }
    /// Serves the job at the head of the queue: the line becomes a subtitle, or is held
    /// with `error` as its reason. Anything but the head's id is ignored.
    void resolve(const Uuid& id, const std::string& target, const std::string& error) override;

    /// The preferences of the current (or last) session, reversed.
    const StudioPreferences& direction() const { return direction_; }

private:
    /// Where the audio thread finds the open phrase's session.
    struct AudioSlot {
        std::mutex mutex;
        std::shared_ptr<RecognitionSession> session;
    };

    static Task<void> startup(PeerListening* self, Uuid token, std::string id, Lifetime::Token alive);
    Result<void> connect(const Uuid& token, const std::string& id);
    void recognize();
    void phraseEvent(const Uuid& token, const Uuid& phrase, RecognitionEvent event);
    /// The phrase's input has been closed by the segmenter: its audio ends and its final
    /// text is awaited.
    void phraseInputClosed();
    void closePhrase();
    void closeAudio();
    void enqueue(const std::string& text);
    void streamFailed(const Uuid& token, const StudioError& error);
    /// `stop`, then `onError` of the session (if any) with `message`.
    void failWith(const std::string& message);
    void setJob(std::optional<TranslationJob> job);
    Line* findLine(const Uuid& id);

    MainLoop& loop_;
    PeerListeningEnvironment environment_;

    std::string appID_;
    std::string status_;
    std::string draft_;
    std::vector<Line> lines_;
    std::optional<TranslationJob> job_;
    std::function<void()> jobObserver_;
    StudioPreferences direction_;
    /// Jobs not yet answered, oldest first; the head is `job_`.
    std::deque<TranslationJob> queue_;

    std::unique_ptr<AudioStream> stream_;
    std::shared_ptr<AudioSlot> slot_;
    /// The current phrase's recognition; it may still be finishing after its audio ended.
    std::shared_ptr<RecognitionSession> recognition_;
    /// The current phrase still takes audio.
    bool requestOpen_ = false;
    /// The current phrase's silence, limit and final wait.
    UtteranceSegmenter segmenter_;
    std::function<void(const std::string&)> onError_;

    Uuid generation_ = Uuid::make();
    Uuid phrase_ = Uuid::make();
    std::optional<TaskHandle> startup_;
    Subscription sleepObserver_;
    /// Expires with the listener; posted reactions and tasks check it first.
    Lifetime lifetime_;
};

}  // namespace corvantine
