#pragma once

#include <mutex>
#include <optional>

#include "CorvantineNative.h"
#include "output/CloudSpeechFeed.h"
#include "platform/CloudSpeech.h"
#include "runtime/MainLoop.h"

namespace corvantine {

/// `CloudSpeech` served by the host program through the callbacks of
/// `corvantine_attach_cloud`. Until they are installed (and for every callback the host
/// leaves out) the cloud serves nothing: no languages, no key, no recognition, and
/// translations fail with `unavailableMessage`.
///
/// `install` and everything but `translate` and a task's `append` run on the main
/// thread; the callbacks are copied under a lock, so a translation on a worker always
/// sees one complete set.
class HostCloudSpeech final : public CloudSpeech {
public:
    static constexpr const char* unavailableMessage = "此版本的枢澜没有云端识别与翻译。";
    /// The translation's room, as the host is told; a longer translation fails.
    static constexpr std::size_t outputCapacity = 64 * 1024;
    static constexpr std::size_t errorCapacity = 2048;

    /// Copies the host's callbacks (null removes them). Members beyond the host's `size`
    /// count as absent.
    void install(const CorvantineCloudSpeech* callbacks);

    /// Whether the user chose the cloud first (and the host can tell).
    bool cloudFirst();

    CloudLanguages languages() override;
    bool keyAvailable() override;
    std::unique_ptr<CloudRecognitionTask> openRecognition(const std::string& language, EventSink events) override;
    Result<std::string> translate(const std::string& text, const std::string& source, const std::string& target,
                                  const std::vector<GlossaryEntry>& glossary) override;

    /// Starts streaming a cloud voice's line (voice without "minimax:"); its events reach
    /// a feed that posts to `loop`. Null when the host does not stream, or could not
    /// start. Main thread.
    std::unique_ptr<CloudSpeechStream> openSpeech(MainLoop& loop, const std::string& text,
                                                  const std::string& language, const std::string& voice);

private:
    CorvantineCloudSpeech callbacks();

    std::mutex mutex_;
    CorvantineCloudSpeech callbacks_{};
    /// The parsed language list, with the host text it was parsed from.
    const char* languagesText_ = nullptr;
    CloudLanguages languages_;
};

}  // namespace corvantine
