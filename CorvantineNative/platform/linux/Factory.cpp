// The one place that names the concrete Linux backends.
#include "platform/Platform.h"
#include "platform/Unavailable.h"
#include "platform/linux/defaults/JsonFileDefaults.h"

namespace corvantine {

Platform makeLinuxPlatform(MainLoop& /*loop*/) {
    Platform platform = makeBarePlatform(JsonFileDefaults::standard(), nullptr);
    return platform;
}

}  // namespace corvantine
