#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "bridge/ActionTable.h"
#include "include/CorvantineNative.h"
#include "platform/Platform.h"
#include "records/DesktopCommand.h"
#include "records/Snapshot.h"
#include "runtime/MainLoop.h"
#include "runtime/Task.h"
#include "studio/Studio.h"

namespace corvantine {

/// The host's three callbacks from `corvantine_attach`; any may be null.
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

/// The bridge object behind the C entry points: owns the studio and everything the
/// console's commands reach. One per process in the product; tests make their own with
/// injected loop and platform. Main thread only.
class DesktopStudio {
public:
    DesktopStudio(MainLoop& loop, Platform platform);

    DesktopStudio(const DesktopStudio&) = delete;
    DesktopStudio& operator=(const DesktopStudio&) = delete;

    /// Installs the host's callbacks (a later call replaces them) and, the first time a
    /// window comes, starts serving translations and loading the language list.
    void attach(void* window, HostCallbacks callbacks);

    /// Runs one command's JSON text (invalid UTF-8 already replaced) and returns the reply
    /// text: a snapshot, or an array for the list actions. None when it cannot be encoded.
    std::optional<std::string> command(std::string_view json);

    /// The snapshot of everything, answering a command with `accepted`.
    Snapshot snapshot(bool accepted) const;

    /// The translation languages of this machine, loaded once and cached (also when
    /// empty; a non-empty list is never reloaded).
    Task<std::vector<LanguageOption>> loadLanguageOptions();

    /// Starts a main-thread task that loads the language list and hands its JSON text (or
    /// none when it cannot be encoded) to `done`.
    void languageOptions(std::function<void(std::optional<std::string>)> done);

    Studio& studio() { return studio_; }
    const std::string& languageStatus() const { return languageStatus_; }
    const std::vector<LanguageOption>& cachedLanguageOptions() const { return languageOptions_; }
    const std::optional<Preparation>& preparation() const { return preparation_; }
    const HostCallbacks& hostCallbacks() const { return callbacks_; }
    bool attached() const { return hostAttached_; }
    MainLoop& loop() { return loop_; }

private:
    static Task<std::vector<LanguageOption>> loadLanguageOptionsTask(DesktopStudio* self);
    static Task<void> reportLanguageOptions(DesktopStudio* self, std::function<void(std::optional<std::string>)> done);

    MainLoop& loop_;
    Platform platform_;
    Studio studio_;
    ActionTable actions_;
    HostCallbacks callbacks_;
    bool hostAttached_ = false;
    std::string languageStatus_ = "正在检查";
    std::optional<Preparation> preparation_;
    std::vector<LanguageOption> languageOptions_;
    bool languageOptionsLoaded_ = false;
    bool globalMute_ = false;
};

}  // namespace corvantine
