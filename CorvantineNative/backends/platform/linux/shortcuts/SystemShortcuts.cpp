#include <cstdlib>

#include "platform/linux/shortcuts/PortalShortcuts.h"
#include "platform/linux/shortcuts/X11Shortcuts.h"

namespace corvantine {

std::shared_ptr<GlobalShortcuts> makeSystemShortcuts() {
    // In a Wayland session X11 grabs (through Xwayland) see only Xwayland clients' keys.
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    if (wayland != nullptr && *wayland != '\0') return makePortalShortcuts();
    return makeX11Shortcuts();
}

}  // namespace corvantine
