// The one place that names the concrete Linux backends.
#include "platform/Platform.h"
#include "platform/Unavailable.h"
#include "platform/linux/defaults/JsonFileDefaults.h"

namespace corvantine {

Platform makeLinuxPlatform(MainLoop& /*loop*/) {
    Platform platform;
    platform.translation = makeUnavailableTranslationService();
    platform.voices = makeUnavailableSystemVoices();
    platform.peer = makeUnavailablePeerListener();
    platform.studio.defaults = JsonFileDefaults::standard();
    platform.studio.availableDevices = [] { return std::vector<SoundDevice>{}; };
    platform.studio.defaultInputId = [] { return std::string(); };
    platform.studio.broadcast = makeUnavailableBroadcast();
    platform.studio.makeCapture = [] { return makeUnavailableCapture(); };
    return platform;
}

}  // namespace corvantine
