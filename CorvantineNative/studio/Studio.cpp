/*
 * Computes device lists, speech destinations and the pending count from the engine's current
 * state. Each call scans afresh and returns its own copy, so a result does not follow later
 * changes.
 */
#include "studio/Studio.h"

#include <algorithm>

namespace corvantine {

Studio::Studio(MainLoop& loop) : loop_(loop) {}

std::vector<SoundDevice> Studio::inputs() const {
    std::vector<SoundDevice> out;
    std::copy_if(devices_.begin(), devices_.end(), std::back_inserter(out),
                 [](const SoundDevice& d) { return d.isPhysicalMicrophone(); });
    return out;
}

std::vector<SoundDevice> Studio::outputs() const {
    std::vector<SoundDevice> out;
    std::copy_if(devices_.begin(), devices_.end(), std::back_inserter(out),
                 [](const SoundDevice& d) { return d.isVirtualMicrophone(); });
    return out;
}

std::vector<SpeechOutput> Studio::destinations() const {
    std::vector<SpeechOutput> out;
    // This entry does not depend on devices_, so the list can be non-empty even when no virtual
    // microphone exists.
    if (obsConfigured_) out.push_back(SpeechOutput::obs());
    for (auto& device : outputs()) out.push_back(SpeechOutput::device(device));
    return out;
}

std::size_t Studio::queueCount() const {
    return static_cast<std::size_t>(
        std::count_if(lines_.begin(), lines_.end(), [](const Line& line) { return isPending(line.state); }));
}

}  // namespace corvantine
