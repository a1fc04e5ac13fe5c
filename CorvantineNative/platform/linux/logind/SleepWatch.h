#pragma once

#include <functional>
#include <string>

#include "runtime/Subscription.h"

namespace corvantine {

/// Calls `goingToSleep` on the main thread each time logind announces that the system is
/// about to sleep (PrepareForSleep with true). Without a reachable system bus there is
/// nothing to observe and the subscription is empty. `busAddress` (for tests) names a
/// bus other than the system bus. Call on the main thread, which runs the GLib default
/// context.
Subscription watchSystemSleep(std::function<void()> goingToSleep, const std::string& busAddress = {});

}  // namespace corvantine
