#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/SystemVoices.h"
#include "platform/linux/espeak/EspeakCatalog.h"
#include "runtime/MainLoop.h"

namespace corvantine::espeak {

class ToolProcess;

/// System voices on espeak-ng: the voices of the installed espeak-ng data, rendered
/// with the library (22050 Hz mono), and the default English voice rendered by the
/// espeak-ng command line with the voice "en-us".
///
/// Main-thread object. The voice list is read once, at construction. Syntheses run on
/// workers of the loop, one at a time across the process (espeak-ng's state is global).
class EspeakVoices final : public SystemVoices {
public:
    struct Options {
        /// The espeak-ng command line (an absolute path).
        std::string toolPath = "/usr/bin/espeak-ng";
        /// Tests only: called on the synthesizer's thread after each buffer has been
        /// handled, with the library lock held.
        std::function<void()> afterBuffer;
    };

    /// `loop` is the loop the returned tasks run on; it outlives this object. Reads the
    /// voice list (a few milliseconds).
    explicit EspeakVoices(MainLoop& loop);
    EspeakVoices(MainLoop& loop, Options options);
    ~EspeakVoices() override;

    const std::vector<SystemVoice>& voices() const override { return catalog_.voices(); }
    const SystemVoice* defaultVoice(std::string_view language) const override;
    Task<Result<std::string>> renderSystem(std::string text, std::string voiceId, std::string language,
                                           std::string folder) override;
    Task<Result<std::string>> renderDefaultEnglish(std::string text, std::string folder) override;
    void stopSpeaking() override;

    /// The voice the command line uses for the default English voice.
    static constexpr const char* defaultEnglishVoice = "en-us";

private:
    // Clears `speaker_` when it still holds `process`.
    void release(const std::shared_ptr<ToolProcess>& process);

    MainLoop& loop_;
    Options options_;
    Catalog catalog_;
    std::shared_ptr<ToolProcess> speaker_;
};

/// The system voices of this machine.
std::unique_ptr<SystemVoices> makeEspeakVoices(MainLoop& loop);

}  // namespace corvantine::espeak
