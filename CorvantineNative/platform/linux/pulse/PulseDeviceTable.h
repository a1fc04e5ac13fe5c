#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/SoundDevice.h"

namespace corvantine {

/// What the sound server says about one sink (a playback device).
struct PulseSinkFacts {
    std::uint32_t index = 0;
    std::string name;
    std::string description;
    std::string deviceClass;  ///< the "device.class" property: "sound", "abstract", "filter", …
    bool hardware = false;    ///< the HARDWARE flag
    bool operator==(const PulseSinkFacts&) const = default;
};

/// What the sound server says about one source (a recording device).
struct PulseSourceFacts {
    std::uint32_t index = 0;
    std::string name;
    std::string description;
    std::string deviceClass;
    std::string masterDevice;  ///< "device.master_device": the source a remap or filter source reads
    bool hardware = false;
    std::optional<std::uint32_t> monitorOfSink;  ///< set for a sink's monitor source
    bool operator==(const PulseSourceFacts&) const = default;
};

/// One reading of the server's devices, in the server's order.
struct PulseDeviceFacts {
    std::vector<PulseSinkFacts> sinks;
    std::vector<PulseSourceFacts> sources;
    std::string defaultSource;  ///< the default source's name; empty when none
    bool operator==(const PulseDeviceFacts&) const = default;
};

/// Turns the server's sinks and sources into the program's devices. Decided from
/// properties, never from driver names (they differ under PipeWire's server).
///
/// - Monitor sources (`monitorOfSink` set, or class "monitor") are never devices.
/// - A null sink (class "abstract") is a virtual microphone: one device with `isVirtual`,
///   `hasOutput`, and `hasInput` when its monitor or a source reading that monitor (a
///   remap source) exists; those sources are part of it, not devices of their own.
///   `id` = the sink's name, `name` = its description, `object` = its index.
/// - A source with the HARDWARE flag or class "sound" is a physical microphone.
/// - Other sinks are outputs only (virtual unless hardware or class "sound"); other
///   sources are virtual inputs without output (neither a microphone nor a virtual
///   microphone).
/// - Objects without a name or description are left out.
///
/// The list is sorted by name in the user's collation (collation::compareLocalized), numeric
/// ordering; the sort is stable. Pure; any thread.
std::vector<SoundDevice> pulseSoundDevices(const PulseDeviceFacts& facts);

/// The `id` of the device of `pulseSoundDevices(facts)` that the server's default
/// source belongs to, or none (no default, a plain monitor, or an unlisted source).
std::optional<std::string> pulseDefaultInput(const PulseDeviceFacts& facts);

/// Sorts devices by `name` as people read them ("Mic 2" before "Mic 10"), stably.
void sortDevicesByName(std::vector<SoundDevice>& devices);

}  // namespace corvantine
