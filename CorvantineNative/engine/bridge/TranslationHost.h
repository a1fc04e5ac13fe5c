#pragma once

#include <optional>

#include "input/PeerListener.h"
#include "platform/TranslationService.h"
#include "runtime/Task.h"
#include "studio/Studio.h"

namespace corvantine {

class DesktopStudio;

/// Serves translations once the host window is there: the studio's pending job, the
/// peer listener's pending job and the bridge's language preparation, each through the
/// translation service and the glossary procedure. A new job restarts the work for its
/// side; the studio and the listener ignore answers for jobs no longer pending. Main
/// thread only; made by the bridge's first attach with a window and kept for good.
class TranslationHost {
public:
    static constexpr const char* translationFailedPrefix = "系统翻译暂不可用。";
    static constexpr const char* preparationFailedPrefix = "语言资源准备未完成。";

    TranslationHost(DesktopStudio& bridge, TranslationService& service, Studio& studio, PeerListener& peer);
    ~TranslationHost();

    TranslationHost(const TranslationHost&) = delete;
    TranslationHost& operator=(const TranslationHost&) = delete;

    /// The host became visible: checks the pair's availability, and serves what is
    /// already pending.
    void shown();
    /// The bridge's `preparation` changed.
    void preparationChanged();

private:
    void studioJobChanged();
    void peerJobChanged();
    static Task<void> serveStudio(TranslationHost* self, TranslationJob job);
    static Task<void> servePeer(TranslationHost* self, TranslationJob job);
    static Task<void> prepare(TranslationHost* self, std::string source, std::string target);
    TranslateFunction translator(const TranslationJob& job);

    DesktopStudio& bridge_;
    TranslationService& service_;
    Studio& studio_;
    PeerListener& peer_;
    std::optional<TaskHandle> studioTask_;
    std::optional<Uuid> studioJob_;
    std::optional<TaskHandle> peerTask_;
    std::optional<Uuid> peerJob_;
    std::optional<TaskHandle> preparationTask_;
};

}  // namespace corvantine
