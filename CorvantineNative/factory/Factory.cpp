// The one place that names the concrete Linux backends.
#include "input/MicrophoneCapture.h"
#include "input/MicrophoneStandby.h"
#include "input/PeerListening.h"
#include "output/SpeechBroadcast.h"
#include "bridge/Platform.h"
#include "bridge/Unavailable.h"
#include "platform/linux/apertium/ApertiumTranslationService.h"
#include "platform/linux/defaults/JsonFileDefaults.h"
#include "platform/linux/espeak/EspeakVoices.h"
#include "platform/linux/logind/SleepWatch.h"
#include "platform/linux/pulse/PulseAudioDevices.h"
#include "platform/linux/pulse/PulseAudioInputs.h"
#include "platform/linux/pulse/PulseConnection.h"
#include "platform/linux/pulse/PulseDevicePlayback.h"
#include "platform/linux/pulse/PulsePassthrough.h"
#include "platform/linux/pulse/PulseVirtualMicrophones.h"
#include "platform/linux/sphinx/SphinxRecognizers.h"

namespace corvantine {

Platform makeLinuxPlatform(MainLoop& loop) {
    // Recognition and translation: the device's engines where they serve the language,
    // the host's cloud engines otherwise.
    auto cloud = std::make_shared<HostCloudSpeech>();
    std::shared_ptr<SpeechRecognizers> deviceRecognizers = makeSphinxRecognizers(loop);
    auto engines = std::make_shared<SpeechEngines>(loop, deviceRecognizers, makeApertiumTranslationService(loop), cloud,
                                                   [cloud] { return cloud->cloudFirst(); });
    Platform platform = makeBarePlatform(JsonFileDefaults::standard(), engines->takeTranslation());
    platform.cloud = cloud;
    platform.engines = engines;
    platform.voices = espeak::makeEspeakVoices(loop);

    // One connection to the sound server for the life of the process; it reconnects by
    // itself when the server comes back. Null when its loop cannot even be started: the
    // device lists then stay empty, and whatever needs the server says so.
    auto connection = PulseConnection::start();
    auto devices = std::make_shared<PulseAudioDevices>(loop, connection);
    auto playback = std::make_shared<PulseDevicePlayback>(loop, connection, *devices);
    platform.studio.availableDevices = [devices] { return devices->all(); };
    platform.studio.defaultInputId = [devices] { return devices->defaultInput().value_or(""); };
    platform.studio.devicesRead = [devices] { return devices->firstReadingDone(); };
    platform.studio.observeDevices = [devices](std::function<void()> changed) {
        return devices->observe(std::move(changed));
    };
    // The broadcast borrows the voices and the playback; the platform keeps them for good.
    platform.keepAlive.push_back(devices);
    platform.keepAlive.push_back(playback);
    // The original voice into the virtual microphone, whenever the studio routes it.
    auto passthrough = std::make_shared<PulsePassthrough>(connection);
    platform.studio.passthrough = [passthrough](const std::optional<PassthroughRoute>& route) {
        passthrough->route(route);
    };
    platform.virtualMicrophones = std::make_shared<PulseVirtualMicrophones>(loop, connection, *devices);
    platform.studio.broadcast = std::make_unique<SpeechBroadcast>(loop, *platform.voices, *playback);
    auto observeSleep = [](std::function<void()> goingToSleep) { return watchSystemSleep(std::move(goingToSleep)); };
    platform.studio.observeSleep = observeSleep;

    // Speech input: recordings from the sound server, recognised on the device.
    std::shared_ptr<AudioInputs> inputs = makePulseAudioInputs(loop, connection);
    std::shared_ptr<SpeechRecognizers> recognizers = engines->recognizers();
    platform.recognizers = recognizers;
    auto freshDevices = [devices] { return devices->all(); };
    // Phrases record through the microphone the studio keeps open (hold mode, listening).
    auto standby = std::make_shared<MicrophoneStandby>(loop, inputs);
    platform.studio.keepMicrophoneReady = [standby](const std::optional<SoundDevice>& device) { standby->keep(device); };
    platform.studio.makeCapture =
        MicrophoneCapture::factory(loop, MicrophoneCaptureEnvironment{standby, recognizers, freshDevices,
                                                                std::make_shared<MicrophoneRecognitionQueue>(loop)});
    platform.peer = std::make_unique<PeerListening>(loop, PeerListeningEnvironment{inputs, recognizers, observeSleep});
    platform.shortcuts = makeSystemShortcuts();
    return platform;
}

}  // namespace corvantine
