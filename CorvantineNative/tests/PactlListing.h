#pragma once

// Reads what `pactl list sinks`, `pactl list sources`, `pactl list source-outputs` and the
// "Default Source:" line of `pactl info` print into the facts the device table works
// from, so that recordings of real servers (fixtures/devices/) test the classification.

#include <string>

#include "platform/linux/pulse/PulseDeviceTable.h"

namespace corvantine::testing {

/// The facts in `listing` (lines starting with '#' are comments). A monitor's "Monitor of
/// Sink:" names its sink, whose index it takes.
PulseDeviceFacts parsePactlListing(const std::string& listing);

}  // namespace corvantine::testing
