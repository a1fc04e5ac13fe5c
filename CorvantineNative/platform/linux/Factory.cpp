// The one place that names the concrete Linux backends.
#include "platform/Platform.h"
#include "platform/Unavailable.h"
#include "platform/linux/apertium/ApertiumTranslationService.h"
#include "platform/linux/defaults/JsonFileDefaults.h"
#include "platform/linux/espeak/EspeakVoices.h"
#include "platform/linux/logind/SleepWatch.h"

namespace corvantine {

Platform makeLinuxPlatform(MainLoop& loop) {
    Platform platform = makeBarePlatform(JsonFileDefaults::standard(), makeApertiumTranslationService(loop));
    platform.voices = espeak::makeEspeakVoices(loop);
    // The lambda is needed because a stored function loses its default arguments: it offers the
    // one-argument call and leaves `busAddress` at its default, the system bus. The returned
    // subscription passes to whoever observes.
    platform.studio.observeSleep = [](std::function<void()> goingToSleep) {
        return watchSystemSleep(std::move(goingToSleep));
    };
    return platform;
}

}  // namespace corvantine
