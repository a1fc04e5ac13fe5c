/*
 * Turns device and application choices into recordings on one shared connection, returning each as
 * a plain AudioStream and passing on the error of an opening that fails. The playback watch made
 * at construction serves both application calls: it supplies the facts for the list and is handed
 * to each application recording when it opens.
 */
#include "platform/linux/pulse/PulseAudioInputs.h"

#include <unistd.h>

#include "platform/linux/pulse/PulseApplicationRecording.h"
#include "platform/linux/pulse/PulseDeviceRecording.h"

namespace corvantine {

// `playback_` is built from the member `connection_`, because the parameter has already been moved
// from; this relies on `connection_` being declared first.
PulseAudioInputs::PulseAudioInputs(MainLoop& loop, std::shared_ptr<PulseConnection> connection,
                                   PulseInputLimits limits)
    : loop_(loop),
      connection_(std::move(connection)),
      limits_(limits),
      playback_(std::make_unique<PulsePlaybackWatch>(connection_)) {}

Result<std::unique_ptr<AudioStream>> PulseAudioInputs::recordDevice(const SoundDevice& device, AudioSink audio,
                                                                    DeviceFailureSink failed) {
    // A virtual microphone is listed under its sink; what it carries is the sink's monitor.
    const std::string source = device.hasOutput ? device.id + ".monitor" : device.id;
    // An output device with id "mic" is opened as "mic.monitor"; one without output keeps its id.
    auto recording =
        PulseDeviceRecording::open(loop_, connection_, source, std::move(audio), std::move(failed), limits_.server);
    if (!recording) return fail(recording.error());
    return std::unique_ptr<AudioStream>(std::move(*recording));
}

std::vector<ListeningApp> PulseAudioInputs::applications() {
    const auto facts = playback_->facts();
    return facts ? pulseListeningApps(*facts, getpid()) : std::vector<ListeningApp>{};
}

Result<std::unique_ptr<AudioStream>> PulseAudioInputs::recordApplication(const std::string& id, AudioSink audio,
                                                                         FailureSink failed) {
    // An id that does not parse as a process id gets the same answer as a process that has gone.
    const auto process = parseProcessId(id);
    // This program never listens to itself.
    if (!process || *process == getpid()) return fail(PulseApplicationRecording::kGoneMessage);
    auto recording = PulseApplicationRecording::open(loop_, connection_, *playback_, *process, std::move(audio),
                                                     std::move(failed), {limits_.quiet});
    if (!recording) return fail(recording.error());
    return std::unique_ptr<AudioStream>(std::move(*recording));
}

std::shared_ptr<AudioInputs> makePulseAudioInputs(MainLoop& loop, std::shared_ptr<PulseConnection> connection) {
    return std::make_shared<PulseAudioInputs>(loop, std::move(connection), PulseInputLimits{});
}

}  // namespace corvantine
