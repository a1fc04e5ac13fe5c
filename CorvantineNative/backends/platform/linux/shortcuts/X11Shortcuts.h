#pragma once

#include <memory>
#include <string>

#include "platform/GlobalShortcuts.h"

namespace corvantine {

/// Global shortcuts as passive key grabs on the root window, on an X connection of its
/// own (opened from $DISPLAY at the first bind) whose events the GLib default main
/// context dispatches. Each combination is grabbed with and without Caps Lock and Num
/// Lock; a grab another client holds (BadAccess) makes the bind fail.
std::unique_ptr<GlobalShortcuts> makeX11Shortcuts();

}  // namespace corvantine
