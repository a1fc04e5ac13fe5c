#pragma once

#include <functional>
#include <string>

#include "runtime/Subscription.h"

namespace corvantine {

/// Calls `goingToSleep` on the main thread each time logind announces that the system is
/// about to sleep (PrepareForSleep with true). While watching it holds a logind delay
/// inhibitor for sleep, closed once `goingToSleep` has returned (so what it stops is
/// stopped before the machine sleeps) and taken again on waking; ending the subscription
/// closes it. Where logind refuses the inhibitor, sleep is only observed. Without a reachable system bus there is
/// nothing to observe and the subscription is empty. `busAddress` (for tests) names a
/// bus other than the system bus. Call on the main thread, which runs the GLib default
/// context.
Subscription watchSystemSleep(std::function<void()> goingToSleep, const std::string& busAddress = {});

}  // namespace corvantine
