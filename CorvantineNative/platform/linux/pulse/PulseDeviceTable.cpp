/*
 * Turns one reading of the server into a device list, and finds which listed device the default
 * source belongs to. Both go through `virtualMicrophoneOf`, which ties a monitor, or a source
 * reading that monitor, to its null sink. For example, sink "vmic" of class "abstract", its
 * monitor "vmic.monitor" and a remap source with that master become one device with id "vmic". The
 * functions keep no state, and the internal pointers refer into the `facts` passed in.
 */
#include "platform/linux/pulse/PulseDeviceTable.h"

#include "runtime/Collation.h"

#include <unicode/coll.h>
#include <unicode/locid.h>

#include <algorithm>
#include <memory>

namespace corvantine {
namespace {

constexpr std::string_view kAbstract = "abstract";
constexpr std::string_view kSound = "sound";
constexpr std::string_view kMonitor = "monitor";

bool isMonitor(const PulseSourceFacts& source) { return source.monitorOfSink || source.deviceClass == kMonitor; }

bool isVirtualMicrophoneSink(const PulseSinkFacts& sink) { return sink.deviceClass == kAbstract; }

bool isHardwareLike(bool hardware, const std::string& deviceClass) { return hardware || deviceClass == kSound; }

/// The sink whose monitor `source` is, if any.
const PulseSinkFacts* monitoredSink(const PulseDeviceFacts& facts, const PulseSourceFacts& source) {
    for (const auto& sink : facts.sinks) {
        // The index decides when the server gave one. Otherwise the name does: "vmic.monitor"
        // belongs to sink "vmic".
        if (source.monitorOfSink ? *source.monitorOfSink == sink.index : source.name == sink.name + ".monitor") {
            return &sink;
        }
    }
    return nullptr;
}

/// The null sink a source records from: its monitor, or a source reading that monitor.
const PulseSinkFacts* virtualMicrophoneOf(const PulseDeviceFacts& facts, const PulseSourceFacts& source) {
    const PulseSourceFacts* monitor = nullptr;
    if (isMonitor(source)) {
        monitor = &source;
    } else if (!source.masterDevice.empty()) {
        // Only one step is followed: the master must itself be a monitor, so a source reading
        // another remap source finds no sink here.
        for (const auto& candidate : facts.sources) {
            if (candidate.name == source.masterDevice && isMonitor(candidate)) monitor = &candidate;
        }
    }
    if (!monitor) return nullptr;
    const PulseSinkFacts* sink = monitoredSink(facts, *monitor);
    // The monitor of an ordinary sink ends here as null, so a source reading it can be listed as
    // an input of its own.
    return sink && isVirtualMicrophoneSink(*sink) ? sink : nullptr;
}

}  // namespace

std::vector<SoundDevice> pulseSoundDevices(const PulseDeviceFacts& facts) {
    std::vector<SoundDevice> devices;
    for (const auto& sink : facts.sinks) {
        if (sink.name.empty() || sink.description.empty()) continue;
        SoundDevice device{sink.index, sink.name, sink.description, false, false, true};
        if (isVirtualMicrophoneSink(sink)) {
            device.isVirtual = true;
            device.hasInput = std::any_of(facts.sources.begin(), facts.sources.end(), [&](const auto& source) {
                // Compares addresses: both sides point into `facts.sinks`, which holds only while
                // the outer loop takes `sink` by reference.
                return virtualMicrophoneOf(facts, source) == &sink;
            });
        } else {
            device.isVirtual = !isHardwareLike(sink.hardware, sink.deviceClass);
        }
        devices.push_back(std::move(device));
    }
    for (const auto& source : facts.sources) {
        if (source.name.empty() || source.description.empty()) continue;
        if (isMonitor(source) || virtualMicrophoneOf(facts, source)) continue;
        devices.push_back(SoundDevice{source.index, source.name, source.description,
                                      !isHardwareLike(source.hardware, source.deviceClass), true, false});
    }
    sortDevicesByName(devices);
    return devices;
}

std::optional<std::string> pulseDefaultInput(const PulseDeviceFacts& facts) {
    if (facts.defaultSource.empty()) return std::nullopt;
    const auto source = std::find_if(facts.sources.begin(), facts.sources.end(),
                                     [&](const auto& s) { return s.name == facts.defaultSource; });
    if (source == facts.sources.end()) return std::nullopt;
    std::string id = source->name;
    // Asked before the plain monitor test, because a null sink's monitor is a monitor too:
    // "vmic.monitor" gives "vmic", while the monitor of a hardware sink gives none.
    if (const PulseSinkFacts* sink = virtualMicrophoneOf(facts, *source)) {
        id = sink->name;
    } else if (isMonitor(*source)) {
        return std::nullopt;
    }
    const auto devices = pulseSoundDevices(facts);
    // The list leaves out objects without a description, so an id found above may have no device;
    // a null sink without a description ends here.
    if (std::none_of(devices.begin(), devices.end(), [&](const SoundDevice& d) { return d.id == id; })) {
        return std::nullopt;
    }
    return id;
}

void sortDevicesByName(std::vector<SoundDevice>& devices) {
    collation::stableSortLocalized(devices, [](const SoundDevice& d) -> const std::string& { return d.name; });
}

}  // namespace corvantine
