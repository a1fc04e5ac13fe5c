#pragma once

#include <memory>

#include "platform/GlobalShortcuts.h"

namespace corvantine {

/// Global shortcuts through the desktop portal's GlobalShortcuts interface on the session
/// bus, for Wayland sessions, where key grabs see no other application's keys. Each bound
/// key has a portal session of its own; the key is offered as the preferred trigger and
/// Activated/Deactivated are its press and release. A portal that is absent, refuses, or
/// does not bind the key within the time limit fails the bind. `timeoutSeconds` bounds
/// each portal request (a desktop may ask the user first).
std::unique_ptr<GlobalShortcuts> makePortalShortcuts(unsigned timeoutSeconds = 30);

}  // namespace corvantine
