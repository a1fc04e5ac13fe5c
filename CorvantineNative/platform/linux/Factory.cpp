// The one place that names the concrete Linux backends.
#include "platform/Platform.h"

namespace corvantine {

Platform makeLinuxPlatform(MainLoop& /*loop*/) {
    Platform platform;
    return platform;
}

}  // namespace corvantine
