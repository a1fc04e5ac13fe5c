/*
 * Implements the service interfaces with objects that hold no device or engine, and assembles them
 * into a Platform. Requests that would have to deliver something fail with a fixed message through
 * the usual Result or error callback, so callers need no separate test for a missing service;
 * queries give empty values and stops do nothing. The classes are private to this file and reached
 * through the factory functions at its end, which makeBarePlatform also calls.
 */
#include "bridge/Unavailable.h"

#include <map>

#include "bridge/Platform.h"

namespace corvantine {
namespace {

// Same wording as MicrophoneCapture::dictationUnavailableMessage, so the user reads one text
// whichever capture is in place; change both together.
constexpr const char* dictationUnavailable = "本机所选语言的听写不可用。请安装该语言的语音识别模型，或更换源语言。";
constexpr const char* outputUnavailable = "无法播放译音。";
constexpr const char* translationUnavailable = "本机没有可用的翻译引擎。";

// Refuses at both steps, so a caller that skips authorize still gets the message from listen. The
// callbacks given to listen are dropped uncalled: the returned failure is the only answer.
class UnavailableCapture final : public Capture {
public:
    Task<Result<void>> authorize(std::function<bool()>) override { return refuse(); }
    Result<void> listen(const SoundDevice&, const std::string&, Partial, Level, Completed) override {
        return fail(dictationUnavailable);
    }
    void endInput() override {}
    void stop() override {}

private:
    static Task<Result<void>> refuse() { co_return fail(dictationUnavailable); }
};

// Preparing succeeds although nothing can be played, so the failure appears with the first line or
// test tone and not before. The callback passed to play is never called.
class UnavailableBroadcast final : public Broadcast {
public:
    Task<Result<void>> prepare(SpeechOutput, std::function<bool()>) override { return ok(); }
    Task<Result<void>> play(std::string, std::string, std::string, SpeechOutput, std::function<void()>) override {
        return refuse();
    }
    Task<Result<void>> playTestTone(SpeechOutput) override { return refuse(); }
    void stop() override {}

private:
    static Task<Result<void>> ok() { co_return Result<void>(); }
    static Task<Result<void>> refuse() { co_return fail(outputUnavailable); }
};

class UnavailablePeerListener final : public PeerListener {
public:
    const std::string& appId() const override { return empty_; }
    const std::string& status() const override { return empty_; }
    const std::string& draft() const override { return empty_; }
    const std::vector<Line>& lines() const override { return lines_; }
    std::vector<IdName> apps() override { return {}; }
    // The refusal is delivered before start returns, so onError runs inside the caller's own call.
    void start(const std::string&, const StudioPreferences&, std::function<void(const std::string&)> onError) override {
        if (onError) onError("无法读取该应用的声音。");
    }
    void stop() override {}
    const std::optional<TranslationJob>& job() const override { return job_; }
    // The observer can be dropped because job_ never changes from empty.
    void setJobObserver(std::function<void()>) override {}
    void resolve(const Uuid&, const std::string&, const std::string&) override {}

private:
    // Never written. They exist because the getters return references, which need an object that
    // lives as long as the listener.
    std::string empty_;
    std::vector<Line> lines_;
    std::optional<TranslationJob> job_;
};

class UnavailableSystemVoices final : public SystemVoices {
public:
    const std::vector<SystemVoice>& voices() const override { return voices_; }
    const SystemVoice* defaultVoice(std::string_view) const override { return nullptr; }
    Task<Result<std::string>> renderSystem(std::string, std::string, std::string, std::string) override {
        return refuse(VoiceMessages::voiceUnavailable);
    }
    Task<Result<std::string>> renderDefaultEnglish(std::string, std::string) override {
        return refuse(VoiceMessages::englishUnavailable);
    }
    void stopSpeaking() override {}

private:
    // The coroutine keeps the pointer, not a copy of the text, so a message passed here must
    // outlive the task.
    static Task<Result<std::string>> refuse(const char* message) { co_return fail(message); }
    std::vector<SystemVoice> voices_;
};

class UnavailableTranslationService final : public TranslationService {
public:
    Task<Result<std::vector<std::string>>> supportedLanguages() override { return none(); }
    // An unsupported pair is a successful answer, not an error, as is the empty language list;
    // only prepare and translate fail.
    Task<Result<PairStatus>> status(std::string, std::string) override { return unsupported(); }
    Task<Result<void>> prepare(std::string, std::string, std::function<void(double)>) override { return refuse(); }
    Task<Result<std::string>> translate(std::string, std::string, std::string) override { return refuseText(); }
    void pairChosen(const std::string&, const std::string&) override {}

private:
    static Task<Result<std::vector<std::string>>> none() { co_return std::vector<std::string>{}; }
    static Task<Result<PairStatus>> unsupported() { co_return PairStatus::unsupported; }
    static Task<Result<void>> refuse() { co_return fail(translationUnavailable); }
    static Task<Result<std::string>> refuseText() { co_return fail(translationUnavailable); }
};

/// Keeps values for the process only.
class TransientDefaults final : public DefaultsStore {
public:
    std::optional<std::string> text(const std::string& key) const override {
        // Looked up with find so that reading adds no entry, and a key stored with empty text
        // stays distinct from a missing one, which gives nullopt.
        auto it = values_.find(key);
        return it == values_.end() ? std::nullopt : std::optional<std::string>(it->second);
    }
    void setText(const std::string& key, const std::string& value) override { values_[key] = value; }
    void remove(const std::string& key) override { values_.erase(key); }

private:
    std::map<std::string, std::string> values_;
};

}  // namespace

Platform makeBarePlatform(std::shared_ptr<DefaultsStore> defaults, std::unique_ptr<TranslationService> translation) {
    Platform platform;
    // A null argument selects the fallback; otherwise ownership moves into the platform.
    platform.translation = translation ? std::move(translation) : makeUnavailableTranslationService();
    platform.voices = makeUnavailableSystemVoices();
    platform.peer = makeUnavailablePeerListener();
    platform.studio.defaults = defaults ? std::move(defaults) : std::make_shared<TransientDefaults>();
    // These are set even though they have nothing to report, because calling an empty
    // std::function throws.
    platform.studio.availableDevices = [] { return std::vector<SoundDevice>{}; };
    platform.studio.defaultInputId = [] { return std::string(); };
    platform.studio.broadcast = makeUnavailableBroadcast();
    // Makes a new capture per call, whereas the broadcast above is a single object owned by the
    // platform.
    platform.studio.makeCapture = [] { return makeUnavailableCapture(); };
    return platform;
}

std::shared_ptr<Capture> makeUnavailableCapture() { return std::make_shared<UnavailableCapture>(); }
std::unique_ptr<Broadcast> makeUnavailableBroadcast() { return std::make_unique<UnavailableBroadcast>(); }
std::unique_ptr<PeerListener> makeUnavailablePeerListener() { return std::make_unique<UnavailablePeerListener>(); }
std::shared_ptr<SystemVoices> makeUnavailableSystemVoices() { return std::make_shared<UnavailableSystemVoices>(); }
std::unique_ptr<TranslationService> makeUnavailableTranslationService() {
    return std::make_unique<UnavailableTranslationService>();
}

}  // namespace corvantine
