#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "output/Broadcast.h"
#include "output/SpeechOutput.h"
#include "input/Capture.h"
#include "platform/DefaultsStore.h"
#include "platform/SoundDevice.h"
#include "platform/VoicePassthrough.h"
#include "records/StudioPreferences.h"
#include "runtime/Lifetime.h"
#include "runtime/MainLoop.h"
#include "runtime/Subscription.h"
#include "runtime/Task.h"
#include "runtime/Uuid.h"
#include "studio/Line.h"
#include "studio/TranslationJob.h"

namespace corvantine {

/// What the studio is built with. Everything is injected, so tests drive the studio with
/// fakes and virtual time.
struct StudioEnvironment {
    /// Persistence of the device choices and preferences. Required.
    std::shared_ptr<DefaultsStore> defaults;
    /// The machine's devices, read synchronously on the main thread.
    std::function<std::vector<SoundDevice>()> availableDevices;
    /// The identifier of the system's default input device; empty when none.
    std::function<std::string()> defaultInputId;
    /// Whether the devices have been read at least once, so that an empty list means no
    /// devices rather than none read yet (main thread). Empty: the list is always read.
    std::function<bool()> devicesRead;
    /// Calls the given function on the main thread whenever the device list may have
    /// changed, until the subscription ends. May be empty (no observation).
    std::function<Subscription(std::function<void()>)> observeDevices;
    /// Calls the given function on the main thread when the system is about to sleep.
    /// May be empty (no observation).
    std::function<Subscription(std::function<void()>)> observeSleep;
    /// Speech output. Required.
    std::unique_ptr<Broadcast> broadcast;
    /// Makes a fresh capture. Required.
    CaptureFactory makeCapture;
    /// Keeps the recording of the given microphone open (so that a push-to-talk press or
    /// the next phrase starts without a new stream and without losing its first syllable),
    /// or closes it (none). Called whenever that may have changed, often with the same
    /// value. May be empty.
    std::function<void(const std::optional<SoundDevice>&)> keepMicrophoneReady;
    /// Plays the original voice into the virtual microphone along the given route, or
    /// stops (none). Called whenever the route or its gain may have changed, often with
    /// the same value. May be empty.
    std::function<void(const std::optional<PassthroughRoute>&)> passthrough;
};

/// The engine behind the console: device choice, microphone capture, the lines and the
/// single worker that translates and speaks them one at a time, mute, test tone and the
/// user's notice.
///
/// Everything runs on the main thread. Work that waits (capture start, translation,
/// speech, the test tone) runs in tasks that remember the generation token they started
/// under and touch nothing once it has been replaced: starting or abandoning work
/// replaces the token, so late answers of abandoned work fall on the floor.
class Studio {
public:
    /// Messages the studio shows.
    static constexpr const char* sleepNotice = "电脑即将休眠，本次收音和播出已停止。";
    static constexpr const char* deviceLostNotice = "音频设备已断开。请检查音频路由后重新开始。";
    static constexpr const char* passthroughObsNotice = "原声直通只适用于会议虚拟麦克风。";

    /// Builds the studio: reads the stored choices and preferences, enumerates the
    /// devices and starts observing devices and system sleep.
    Studio(MainLoop& loop, StudioEnvironment environment);
    ~Studio();

    Studio(const Studio&) = delete;
    Studio& operator=(const Studio&) = delete;

    // --- operations (main thread; none of them waits) ---

    /// Re-reads the devices; stops everything when an active device went away or changed.
    void refresh();
    /// True once the device list has been read (or `firstReadingWait` has passed without
    /// a reading); asks the platform again, re-reading the devices, while it is not.
    bool devicesRead();
    /// Calls `ready` in a later turn once `devicesRead` holds (in the next turn when it
    /// already does). Calls still waiting are dropped with the studio.
    void whenDevicesRead(std::function<void()> ready);
    /// Chooses the input (`output` false) or the output; always stops everything first.
    void selectDevice(const std::string& id, bool output);
    /// "listen" in continuous mode: starts or stops capture.
    bool toggleCapture();
    /// Push-to-talk pressed: true when a capture start began or was already holding.
    bool pushToTalkDown();
    /// Push-to-talk released: the current utterance is still delivered.
    void pushToTalkUp();
    /// A new line from typed or recognised text; false when refused.
    bool submit(const std::string& text);
    /// Mutes (withdrawing pending lines) or unmutes spoken output.
    void setMuted(bool muted);
    /// Plays the test tone on the chosen output; false when refused.
    bool testOutput();
    /// Stops everything and then shows `notice` (empty clears it).
    void stopAll(const std::string& notice);
    /// Validates, stores and applies new preferences.
    Result<void> savePreferences(const StudioPreferences& preferences);
    /// Turns the original voice's passthrough on or off and stores the choice; false (and
    /// the notice says why) when turning it on while OBS is the chosen output.
    bool setPassthrough(bool on);
    /// Hands the host's callbacks to the broadcast as one value; OBS becomes the output
    /// when none is stored, and the link is probed when OBS is the output.
    void attachHost(BroadcastHost host);
    /// Probes the OBS link once when OBS is the chosen output.
    void prepareObsEndpoint();
    /// Serves the pending translation `id` with its text or failure; answers for anything
    /// but the pending job are ignored.
    void resolve(const Uuid& id, Result<std::string> outcome);

    // --- observable state ---

    const std::vector<SoundDevice>& devices() const { return devices_; }
    const std::string& inputID() const { return inputID_; }
    const std::string& outputID() const { return outputID_; }
    const std::vector<Line>& lines() const { return lines_; }
    bool listening() const { return listening_; }
    bool requesting() const { return requesting_; }
    bool muted() const { return muted_; }
    bool manuallyMuted() const { return manuallyMuted_; }
    bool testingOutput() const { return testingOutput_; }
    bool holdActive() const { return holdActive_; }
    const std::string& draft() const { return draft_; }
    double level() const { return level_; }
    const std::string& notice() const { return notice_; }
    void setNotice(std::string notice) { notice_ = std::move(notice); }
    const StudioPreferences& preferences() const { return preferences_; }
    const std::optional<TranslationJob>& translationJob() const { return translationJob_; }
    const std::optional<SpeechOutput>& activeOutput() const { return activeOutput_; }
    /// The user's passthrough choice (whether or not it applies to the chosen devices now).
    bool passthrough() const { return passthrough_; }
    /// Where the original voice goes now, and how loud; none when it goes nowhere.
    std::optional<PassthroughRoute> passthroughRoute() const;
    std::size_t finishingCount() const { return finishing_.size(); }
    Broadcast& broadcast() { return *broadcast_; }

    /// Called whenever `translationJob` changes (the translation host watches it).
    void setTranslationJobObserver(std::function<void()> observer) { jobObserver_ = std::move(observer); }

    // --- derived ---

    /// Physical devices that can record, in device-list order.
    std::vector<SoundDevice> inputs() const;
    /// Virtual devices that can record and play, in device-list order.
    std::vector<SoundDevice> outputs() const;
    /// The OBS output first when the OBS link is configured, then one per entry of `outputs`.
    std::vector<SpeechOutput> destinations() const;
    /// The chosen input when it is in `inputs`.
    std::optional<SoundDevice> input() const;
    /// The chosen output when it is in `destinations`.
    std::optional<SpeechOutput> output() const;
    /// Lines still pending (waiting, translating, synthesizing or playing).
    std::size_t queueCount() const;
    /// Not listening, not starting, nothing finishing, no test tone, nothing pending.
    bool canChangePreferences() const;

    /// Limits of the line pipeline.
    static constexpr std::size_t maxLineCharacters = 500;
    /// Bytes of UTF-8 a line may hold, refused with the same message as too many characters.
    static constexpr std::size_t maxLineBytes = 8 * 1024;
    static constexpr std::size_t maxPendingLines = 8;
    static constexpr std::size_t maxKeptLines = 200;
    static constexpr std::chrono::seconds translationWait{120};
    /// How long the first reading of the devices is waited for; after it the list counts
    /// as read (as it is), so that nothing waits for it for ever.
    static constexpr std::chrono::seconds firstReadingWait{3};

private:
    bool startCapture();
    /// Hands `keepMicrophoneReady` the chosen input while a phrase could start on it: hold
    /// mode chosen or continuous listening on, the input present, and no sleep since the
    /// user last acted; otherwise none.
    void readyMicrophone();
    /// Hands `passthrough` the route `passthroughRoute` gives.
    void routePassthrough();
    void invalidateWork();
    Result<void> nextPhrase(const SoundDevice& input, const Uuid& token);
    void phraseCompleted(const SoundDevice& input, const Uuid& token, Result<std::string> result);
    Line* findLine(const Uuid& id);
    void setTranslationJob(std::optional<TranslationJob> job);
    void markDevicesRead();

    static Task<void> startTask(Studio* self, Uuid token, SpeechOutput output, SoundDevice input,
                                Lifetime::Token alive);
    static Task<void> run(Studio* self, Uuid token, Lifetime::Token alive);
    static Task<Result<std::string>> translate(Studio* self, std::string text, std::string from, std::string to,
                                               std::vector<GlossaryEntry> glossary);
    static Task<void> translationGuard(Studio* self, Uuid jobId);
    static Task<void> testToneTask(Studio* self, Uuid token, SpeechOutput output, Lifetime::Token alive);

    MainLoop& loop_;
    std::shared_ptr<DefaultsStore> defaults_;
    std::function<std::vector<SoundDevice>()> availableDevices_;
    std::function<std::string()> defaultInputId_;
    std::function<bool()> devicesReadQuery_;
    std::unique_ptr<Broadcast> broadcast_;
    CaptureFactory makeCapture_;
    std::function<void(const std::optional<SoundDevice>&)> keepMicrophoneReady_;
    std::function<void(const std::optional<PassthroughRoute>&)> passthroughSink_;

    std::vector<SoundDevice> devices_;
    bool devicesRead_ = false;
    std::vector<std::function<void()>> whenDevicesRead_;
    MainLoop::Timer firstReadingLimit_;
    std::string inputID_;
    std::string outputID_;
    std::vector<Line> lines_;
    bool listening_ = false;
    bool requesting_ = false;
    bool muted_ = true;
    bool manuallyMuted_ = false;
    bool testingOutput_ = false;
    bool holdActive_ = false;
    bool passthrough_ = false;
    /// The system went to sleep and the user has not acted since: the microphone stays closed.
    bool asleep_ = false;
    std::string draft_;
    double level_ = 0;
    std::string notice_;
    StudioPreferences preferences_;

    std::shared_ptr<Capture> capture_;
    std::map<Uuid, std::shared_ptr<Capture>> finishing_;
    std::optional<SoundDevice> activeInput_;
    std::optional<SpeechOutput> activeOutput_;

    Uuid microphoneToken_ = Uuid::make();
    Uuid routeToken_ = Uuid::make();
    Uuid workToken_ = Uuid::make();

    std::optional<TaskHandle> worker_;
    std::optional<TaskHandle> outputTest_;
    std::optional<TranslationJob> translationJob_;
    Completion<std::string> translationReply_;
    std::optional<TaskHandle> translationTimeout_;
    std::function<void()> jobObserver_;

    Subscription observedDevices_;
    Subscription observer_;
    /// Expires with the studio; posted reactions and tasks check it before touching state.
    Lifetime lifetime_;

    friend class StudioTestAccess;
};

}  // namespace corvantine
