#include "testing/StudioHarness.h"

#include <stdexcept>

namespace corvantine::testing {

StudioHarness::~StudioHarness() {
    // Work still waiting on a fake ends now, while the studio can still take the answer;
    // what that starts may wait again, hence the rounds.
    for (int round = 0; round < 50; ++round) {
        loop.runUntilIdle();
        if (cancelHanging() == 0) break;
    }
    loop.runUntilIdle();
    bridge_.reset();
    studio_.reset();
    // Destroying cancels the studio's tasks; let them end.
    loop.runUntilIdle();
}

void StudioHarness::useStandardDevices() {
    devices.devices = {
        FakeDevices::microphone(usbMicrophone, "USB 麦克风", 11),
        FakeDevices::microphone(builtInMicrophone, "内置麦克风", 12),
        FakeDevices::virtualMicrophone(virtualMicrophone, "枢澜虚拟麦克风", 21),
        FakeDevices::speakers(speakers, "扬声器", 31),
    };
}

SpeechOutput StudioHarness::virtualOutput() {
    return SpeechOutput::device(FakeDevices::virtualMicrophone(virtualMicrophone, "枢澜虚拟麦克风", 21));
}

StudioEnvironment StudioHarness::environment() {
    StudioEnvironment environment;
    environment.defaults = defaults;
    devices.install(environment);
    auto fake = std::make_unique<FakeBroadcast>();
    broadcast = fake.get();
    environment.broadcast = std::move(fake);
    environment.makeCapture = captures.factory();
    environment.keepMicrophoneReady = keepMicrophoneReady;
    environment.passthrough = passthrough;
    return environment;
}

Studio& StudioHarness::makeStudio() {
    studio_ = std::make_unique<Studio>(loop, environment());
    return *studio_;
}

DesktopStudio& StudioHarness::makeBridge() {
    Platform platform;
    auto service = std::make_unique<FakeTranslationService>();
    translation = service.get();
    platform.translation = std::move(service);
    if (cloud) {
        auto shown = cloud;
        engines = std::make_shared<SpeechEngines>(loop, deviceRecognizers, std::move(platform.translation), cloud,
                                                  [shown] { return shown->cloudFirst; });
        platform.translation = engines->takeTranslation();
        platform.recognizers = engines->recognizers();
        platform.engines = engines;
    } else {
        platform.recognizers = deviceRecognizers;
    }
    voices = std::make_shared<FakeSystemVoices>();
    platform.voices = voices;
    auto listener = std::make_unique<FakePeerListener>();
    peer = listener.get();
    platform.peer = std::move(listener);
    platform.virtualMicrophones = virtualMicrophones;
    platform.studio = environment();
    bridge_ = std::make_unique<DesktopStudio>(loop, std::move(platform));
    return *bridge_;
}

Studio& StudioHarness::studio() {
    if (bridge_) return bridge_->studio();
    if (!studio_) throw std::logic_error("StudioHarness: no studio made yet");
    return *studio_;
}

DesktopStudio& StudioHarness::bridge() {
    if (!bridge_) throw std::logic_error("StudioHarness: no bridge made yet");
    return *bridge_;
}

bool StudioHarness::startListening() {
    bool started = studio().toggleCapture();
    loop.runUntilIdle();
    return started;
}

nlohmann::json StudioHarness::send(const nlohmann::json& command) {
    auto reply = bridge().command(command.dump());
    if (!reply) return nullptr;
    return nlohmann::json::parse(*reply);
}

bool StudioHarness::answerTranslation(Result<std::string> outcome) {
    auto job = studio().translationJob();
    if (!job) return false;
    studio().resolve(job->id, std::move(outcome));
    loop.runUntilIdle();
    return true;
}

std::size_t StudioHarness::cancelHanging() {
    std::size_t count = captures.cancelHanging();
    if (broadcast) count += broadcast->cancelHanging();
    if (translation) count += translation->cancelHanging();
    if (voices) count += voices->cancelHanging();
    count += virtualMicrophones->creations.cancelAll();
    return count;
}

}  // namespace corvantine::testing
