#include "platform/linux/pulse/PulseDeviceTable.h"

#include "runtime/Collation.h"

#include <unicode/coll.h>
#include <unicode/locid.h>

#include <algorithm>
#include <memory>

namespace corvantine {
namespace {

/// What a sink is to the program.
enum class SinkRole {
    hardware,           ///< a sound card's output
    virtualMicrophone,  ///< a sink no hardware backs: what meeting programs hear through its monitor
    filter,             ///< a virtual output on top of another device
};

/// The rules that decide a sink's role, tried in order; the first that matches holds.
/// PulseAudio marks its devices with "device.class"; pipewire-pulse passes on the
/// PipeWire node's properties, where a null sink has no class but its factory, and a
/// sound card's node has a "device.api" (and so the HARDWARE flag).
struct SinkRule {
    bool (*matches)(const PulseSinkFacts&);
    SinkRole role;
};

constexpr std::string_view kSoundClass = "sound";        // a sound card (or what stands for one)
constexpr std::string_view kAbstractClass = "abstract";  // PulseAudio's null sink
constexpr std::string_view kMonitorClass = "monitor";
constexpr std::string_view kNullSinkFactory = "support.null-audio-sink";  // PipeWire's null sink

constexpr SinkRule kSinkRules[] = {
    {[](const PulseSinkFacts& s) { return s.hardware || s.deviceClass == kSoundClass; }, SinkRole::hardware},
    {[](const PulseSinkFacts& s) { return s.deviceClass == kAbstractClass; }, SinkRole::virtualMicrophone},
    // Any other class ("filter": echo cancelling, remapping, …) sits on another device.
    {[](const PulseSinkFacts& s) { return !s.deviceClass.empty(); }, SinkRole::filter},
    {[](const PulseSinkFacts& s) {
         return s.deviceApi.empty() && (s.factoryName == kNullSinkFactory || s.nodeVirtual);
     },
     SinkRole::virtualMicrophone},
};

SinkRole roleOf(const PulseSinkFacts& sink) {
    for (const auto& rule : kSinkRules) {
        if (rule.matches(sink)) return rule.role;
    }
    return SinkRole::filter;
}

bool isMonitor(const PulseSourceFacts& source) { return source.monitorOfSink || source.deviceClass == kMonitorClass; }

bool isHardwareLike(const PulseSourceFacts& source) { return source.hardware || source.deviceClass == kSoundClass; }

const PulseSourceFacts* sourceNamed(const PulseDeviceFacts& facts, const std::string& name) {
    for (const auto& source : facts.sources) {
        if (source.name == name) return &source;
    }
    return nullptr;
}

const PulseSourceFacts* sourceAt(const PulseDeviceFacts& facts, std::uint32_t index) {
    for (const auto& source : facts.sources) {
        if (source.index == index) return &source;
    }
    return nullptr;
}

bool monitors(const PulseSourceFacts& source, const PulseSinkFacts& sink) {
    return source.monitorOfSink ? *source.monitorOfSink == sink.index : source.name == sink.name + ".monitor";
}

/// The sink whose monitor `source` is, if any.
const PulseSinkFacts* monitoredSink(const PulseDeviceFacts& facts, const PulseSourceFacts& source) {
    for (const auto& sink : facts.sinks) {
        if (monitors(source, sink)) return &sink;
    }
    return nullptr;
}

const PulseSourceFacts* monitorOf(const PulseDeviceFacts& facts, const std::string& sinkName) {
    for (const auto& sink : facts.sinks) {
        if (sink.name != sinkName) continue;
        for (const auto& source : facts.sources) {
            if (isMonitor(source) && monitors(source, sink)) return &source;
        }
    }
    return nullptr;
}

/// The source `source` reads, when it is a remap or loopback source: PulseAudio names it
/// in "device.master_device"; on PipeWire the other side of the link group records it
/// (linked: its source; not yet linked: the node it asks for).
const PulseSourceFacts* masterOf(const PulseDeviceFacts& facts, const PulseSourceFacts& source) {
    if (!source.masterDevice.empty()) return sourceNamed(facts, source.masterDevice);
    if (source.linkGroup.empty()) return nullptr;
    for (const auto& recording : facts.recordings) {
        if (recording.linkGroup != source.linkGroup) continue;
        if (recording.source) return sourceAt(facts, *recording.source);
        if (recording.target.empty()) return nullptr;
        return recording.capturesSink ? monitorOf(facts, recording.target) : sourceNamed(facts, recording.target);
    }
    return nullptr;
}

/// The virtual microphone's sink a source records from: its monitor, or a source reading
/// that monitor.
const PulseSinkFacts* virtualMicrophoneOf(const PulseDeviceFacts& facts, const PulseSourceFacts& source) {
    const PulseSourceFacts* monitor = isMonitor(source) ? &source : masterOf(facts, source);
    if (!monitor || !isMonitor(*monitor)) return nullptr;
    const PulseSinkFacts* sink = monitoredSink(facts, *monitor);
    return sink && roleOf(*sink) == SinkRole::virtualMicrophone ? sink : nullptr;
}

}  // namespace

std::vector<SoundDevice> pulseSoundDevices(const PulseDeviceFacts& facts) {
    std::vector<SoundDevice> devices;
    for (const auto& sink : facts.sinks) {
        if (sink.name.empty() || sink.description.empty()) continue;
        const SinkRole role = roleOf(sink);
        SoundDevice device{sink.index, sink.name, sink.description, role != SinkRole::hardware, false, true};
        if (role == SinkRole::virtualMicrophone) {
            device.hasInput = std::any_of(facts.sources.begin(), facts.sources.end(), [&](const auto& source) {
                return virtualMicrophoneOf(facts, source) == &sink;
            });
        }
        devices.push_back(std::move(device));
    }
    for (const auto& source : facts.sources) {
        if (source.name.empty() || source.description.empty()) continue;
        if (isMonitor(source) || virtualMicrophoneOf(facts, source)) continue;
        devices.push_back(SoundDevice{source.index, source.name, source.description, !isHardwareLike(source), true, false});
    }
    sortDevicesByName(devices);
    return devices;
}

std::optional<std::string> pulseDefaultInput(const PulseDeviceFacts& facts) {
    if (facts.defaultSource.empty()) return std::nullopt;
    const PulseSourceFacts* source = sourceNamed(facts, facts.defaultSource);
    if (!source) return std::nullopt;
    std::string id = source->name;
    if (const PulseSinkFacts* sink = virtualMicrophoneOf(facts, *source)) {
        id = sink->name;
    } else if (isMonitor(*source)) {
        return std::nullopt;
    }
    const auto devices = pulseSoundDevices(facts);
    if (std::none_of(devices.begin(), devices.end(), [&](const SoundDevice& d) { return d.id == id; })) {
        return std::nullopt;
    }
    return id;
}

void sortDevicesByName(std::vector<SoundDevice>& devices) {
    collation::stableSortLocalized(devices, [](const SoundDevice& d) -> const std::string& { return d.name; });
}

}  // namespace corvantine
