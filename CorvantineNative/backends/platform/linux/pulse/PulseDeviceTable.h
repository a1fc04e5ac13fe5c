#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/SoundDevice.h"

namespace corvantine {

/// What the sound server says about one sink (a playback device). PulseAudio and
/// PipeWire's PulseAudio server (pipewire-pulse) describe the same kind of device with
/// different properties; both sets are read.
struct PulseSinkFacts {
    std::uint32_t index = 0;
    std::string name;
    std::string description;
    std::string deviceClass;  ///< the "device.class" property: "sound", "abstract", "filter", …
    bool hardware = false;    ///< the HARDWARE flag (pipewire-pulse sets it for every node with a "device.api")
    std::string deviceApi;    ///< "device.api" (PipeWire): "alsa", "bluez5", … for nodes a device backs
    std::string factoryName;  ///< "factory.name" (PipeWire): "support.null-audio-sink" for a null sink
    bool nodeVirtual = false;  ///< "node.virtual" is "true" (PipeWire)
    bool operator==(const PulseSinkFacts&) const = default;
};

/// What the sound server says about one source (a recording device).
struct PulseSourceFacts {
    std::uint32_t index = 0;
    std::string name;
    std::string description;
    std::string deviceClass;
    std::string masterDevice;  ///< "device.master_device" (PulseAudio): the source a remap or filter source reads
    bool hardware = false;
    std::optional<std::uint32_t> monitorOfSink;  ///< set for a sink's monitor source
    /// "node.link-group" (PipeWire): shared by the two sides of a loopback or filter. A
    /// remap source's other side is a recording (`PulseRecordingFacts`) of its master.
    std::string linkGroup;
    bool operator==(const PulseSourceFacts&) const = default;
};

/// One recording stream of the server (a source output). Only PipeWire's loopbacks and
/// filters matter here: through the one in a source's link group that source reads its
/// master, which pipewire-pulse names nowhere else.
struct PulseRecordingFacts {
    std::optional<std::uint32_t> source;  ///< the source it records from, once linked
    std::string linkGroup;                ///< "node.link-group"
    std::string target;                   ///< "target.object": the node it asks for
    bool capturesSink = false;            ///< "stream.capture.sink": `target` is a sink whose monitor it records
    bool operator==(const PulseRecordingFacts&) const = default;
};

/// One reading of the server's devices, in the server's order.
struct PulseDeviceFacts {
    std::vector<PulseSinkFacts> sinks;
    std::vector<PulseSourceFacts> sources;
    std::vector<PulseRecordingFacts> recordings;
    std::string defaultSource;  ///< the default source's name; empty when none
    bool operator==(const PulseDeviceFacts&) const = default;
};

/// Turns the server's sinks and sources into the program's devices, the same way on
/// PulseAudio and on pipewire-pulse. Decided from properties, never from driver names
/// (they are all "PipeWire" under PipeWire's server).
///
/// - Monitor sources (`monitorOfSink` set, or class "monitor") are never devices.
/// - A sink that no hardware backs is a virtual microphone: PulseAudio's null sink
///   (class "abstract"), or on PipeWire a sink without class and "device.api" that is a
///   null-audio-sink or a virtual node. It is one device with `isVirtual`, `hasOutput`,
///   and `hasInput` when its monitor or a source reading that monitor (a remap or
///   loopback source: its master named by "device.master_device", or on PipeWire
///   recorded by the other side of its link group) exists; those sources are part of
///   it, not devices of their own. `id` = the sink's name, `name` = its description,
///   `object` = its index.
/// - A sink or source with the HARDWARE flag or class "sound" is hardware-like: a
///   sound card's output, or a physical microphone.
/// - Other sinks are virtual outputs only (filters); other sources are virtual inputs
///   without output (neither a microphone nor a virtual microphone).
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
