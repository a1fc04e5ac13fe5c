#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bridge/ActionTable.h"
#include "bridge/EngineWarmth.h"
#include "CorvantineNative.h"
#include "bridge/Platform.h"
#include "records/DesktopCommand.h"
#include "records/Snapshot.h"
#include "runtime/Lifetime.h"
#include "runtime/MainLoop.h"
#include "runtime/Task.h"
#include "studio/Studio.h"

namespace corvantine {

class MuteShortcut;
class TranslationHost;

/// The host's three callbacks from `corvantine_attach`; any may be null (absent).
struct HostCallbacks {
    CorvantineCloudRender render = nullptr;
    CorvantineObsWrite obsWrite = nullptr;
    CorvantineObsRelease obsRelease = nullptr;
};

/// A language pair whose resources are being prepared.
struct Preparation {
    std::string sourceLanguage;
    std::string targetLanguage;
};

/// The bridge object behind the C entry points: owns the studio, the peer listener, the
/// translation host and the language list, and runs the console's commands. One per
/// process in the product; tests make their own with an injected loop and platform.
/// Main thread only.
class DesktopStudio {
public:
    static constexpr const char* statusChecking = "正在检查";

    DesktopStudio(MainLoop& loop, Platform platform);
    ~DesktopStudio();

    DesktopStudio(const DesktopStudio&) = delete;
    DesktopStudio& operator=(const DesktopStudio&) = delete;

    /// Installs the host's callbacks (a later call replaces them) and, the first time a
    /// window comes, starts serving translations and loading the language list. The
    /// window is only checked for presence; no reference to it is kept.
    void attach(void* window, HostCallbacks callbacks);

    /// Installs the host's cloud speech services (null removes them). The language list
    /// is read anew afterwards, so that it holds the cloud's languages.
    void attachCloud(const CorvantineCloudSpeech* cloud);

    /// Refuses work that needs the cloud when no key is saved: sets the notice and
    /// answers false. `source` → `target` is the direction of the work.
    bool cloudKeyReady(const std::string& source, const std::string& target);

    /// Runs one command's JSON text (invalid UTF-8 already replaced) and returns the reply
    /// text: a snapshot, or an array for the list actions. None when it cannot be encoded.
    ///
    /// Until the devices have been read once (`Studio::devicesRead`), an action that uses
    /// them, and any changing action after one, is held instead: the reply is the
    /// snapshot as it is, accepted, and the held commands run in their order once the
    /// reading is there (a refusal then shows as the notice). Reading actions never wait.
    std::optional<std::string> command(std::string_view json);

    /// The snapshot of everything, answering a command with `accepted`.
    Snapshot snapshot(bool accepted) const;

    /// The translation languages of this machine, loaded once and cached (an empty result
    /// is asked for again next time; a non-empty list is never reloaded).
    Task<std::vector<LanguageOption>> loadLanguageOptions();

    /// Starts a main-thread task that loads the language list and hands its JSON text (or
    /// none when it cannot be encoded) to `done`.
    void languageOptions(std::function<void(std::optional<std::string>)> done);

    /// Refreshes `languageStatus` for the saved preferences; an answer for a pair that is
    /// no longer chosen changes nothing.
    Task<void> checkLanguages();
    /// Starts `checkLanguages` as a task of its own.
    void startLanguageCheck();

    // Used by the action table.
    Studio& studio() { return *studio_; }
    const Studio& studio() const { return *studio_; }
    PeerListener& peer() { return *platform_.peer; }
    SystemVoices& voices() { return *platform_.voices; }
    /// The "preferences" procedure: refuses with a notice and false, or saves and accepts.
    bool applyPreferences(const std::optional<StudioPreferences>& preferences);
    /// The "prepare" action.
    void requestPreparation();
    /// The "create_virtual_mic" action: refuses with a notice and false while the studio
    /// listens, tests its output or has lines pending; otherwise selects the program's
    /// own virtual microphone as the output, first making it when the machine has none
    /// (in a task: the notice tells when it is there). True when accepted.
    bool createVirtualMicrophone();

    const std::string& languageStatus() const { return languageStatus_; }
    const std::vector<LanguageOption>& cachedLanguageOptions() const { return languageOptions_; }
    const std::optional<Preparation>& preparation() const { return preparation_; }
    /// Ends the preparation under way (the translation host calls it when it is done).
    void finishPreparation();
    const HostCallbacks& hostCallbacks() const { return callbacks_; }
    bool translationHostInstalled() const { return host_ != nullptr; }
    /// When the on-device engines are loaded and released; null without a translation
    /// service.
    EngineWarmth* warmth() { return warmth_.get(); }
    /// Listening begins with the microphone (`peer` false) or with the other party's
    /// sound: the engines its direction needs start loading now.
    void warmForListening(bool peer);
    /// A typed line was queued: its translation starts loading now.
    void warmForLine();
    MainLoop& loop() { return loop_; }

private:
    static Task<std::vector<LanguageOption>> loadLanguageOptionsTask(DesktopStudio* self);
    static Task<void> reportLanguageOptions(DesktopStudio* self, std::function<void(std::optional<std::string>)> done);
    static Task<void> checkLanguagesTask(DesktopStudio* self);
    static Task<void> createVirtualMicrophoneTask(DesktopStudio* self, Lifetime::Token alive);
    /// Why the output cannot be changed for the virtual microphone now; empty when it can.
    std::string virtualMicrophoneRefusal() const;
    /// Selects the program's virtual microphone when it is listed, with the notice.
    void selectVirtualMicrophone();
    void installHostCallbacks(HostCallbacks callbacks);
    /// Whether `command` must wait for the first reading of the devices.
    bool waitsForDevices(const DesktopCommand& command);
    /// Runs the commands held for the first reading of the devices, in order.
    void runHeldCommands();

    MainLoop& loop_;
    Platform platform_;
    std::unique_ptr<Studio> studio_;
    ActionTable actions_;
    HostCallbacks callbacks_;
    std::unique_ptr<TranslationHost> host_;
    std::string languageStatus_ = statusChecking;
    std::optional<Preparation> preparation_;
    std::vector<LanguageOption> languageOptions_;
    // The mute key, made by the first attach that brings a window. It is destroyed
    // (and unregistered) before the studio its action uses.
    std::unique_ptr<MuteShortcut> muteShortcut_;
    LineJsonCache lineJson_;
    std::optional<TaskHandle> virtualMicrophoneTask_;
    /// Commands waiting for the first reading of the devices, oldest first.
    std::deque<DesktopCommand> held_;
    /// Expires with the bridge; its tasks check it before touching anything.
    Lifetime lifetime_;
    /// Goes first: its question looks at the studio, the listener and the preparation.
    std::unique_ptr<EngineWarmth> warmth_;
};

}  // namespace corvantine
