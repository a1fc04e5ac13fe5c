#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "bridge/DesktopStudio.h"
#include "studio/Studio.h"
#include "testing/FakeBroadcast.h"
#include "testing/FakeCloudSpeech.h"
#include "testing/FakeSpeechRecognizers.h"
#include "testing/FakeCapture.h"
#include "testing/FakeDevices.h"
#include "testing/FakePeerListener.h"
#include "testing/FakeVirtualMicrophones.h"
#include "testing/FakeSystemVoices.h"
#include "testing/FakeTranslationService.h"
#include "testing/ManualLoop.h"
#include "testing/MemoryDefaults.h"

namespace corvantine::testing {

/// Builds a `Studio`, or a whole `DesktopStudio`, from the fakes on a virtual-time loop.
///
/// Set up the fakes (`defaults`, `devices`, `captures`) first, then call `makeStudio` or
/// `makeBridge`; the pointers to the fakes the studio or bridge owns are set then. Nothing
/// runs until the test drives `loop`. On destruction every hanging fake call is ended with
/// the cancellation error and the loop drained while everything is still alive, then the
/// studio or bridge is destroyed before the fakes and the loop. Main thread only.
class StudioHarness {
public:
    // The devices of `useStandardDevices`.
    static constexpr const char* usbMicrophone = "mic-usb";
    static constexpr const char* builtInMicrophone = "mic-built-in";
    static constexpr const char* virtualMicrophone = "vmic";
    static constexpr const char* speakers = "speakers";

    StudioHarness() = default;
    ~StudioHarness();
    StudioHarness(const StudioHarness&) = delete;
    StudioHarness& operator=(const StudioHarness&) = delete;

    ManualLoop loop;
    std::shared_ptr<MemoryDefaults> defaults = std::make_shared<MemoryDefaults>();
    FakeDevices devices;
    FakeCaptureFactory captures;
    /// Owned by the studio; set by `makeStudio` / `makeBridge`.
    FakeBroadcast* broadcast = nullptr;
    /// Owned by the bridge; set by `makeBridge`.
    FakeTranslationService* translation = nullptr;
    FakePeerListener* peer = nullptr;
    /// Makes the virtual microphone in `devices`; the bridge shares it.
    std::shared_ptr<FakeVirtualMicrophones> virtualMicrophones = std::make_shared<FakeVirtualMicrophones>(devices);
    std::shared_ptr<FakeSystemVoices> voices;
    /// Set before `makeBridge`: the bridge routes between the device (`translation` and
    /// `deviceRecognizers`) and this cloud. Null: the device alone, without routing.
    std::shared_ptr<FakeCloudSpeech> cloud;
    /// Given to the studio as its `keepMicrophoneReady` (none: empty).
    std::function<void(const std::optional<SoundDevice>&)> keepMicrophoneReady;
    /// Given to the studio as its `passthrough` (none: empty).
    std::function<void(const std::optional<PassthroughRoute>&)> passthrough;
    /// The device's recognizers (English): behind the routing when `cloud` is set, the
    /// bridge's own otherwise.
    std::shared_ptr<FakeSpeechRecognizers> deviceRecognizers = std::make_shared<FakeSpeechRecognizers>(loop);
    /// The routing the bridge got; set by `makeBridge` when `cloud` is set.
    std::shared_ptr<SpeechEngines> engines;

    /// Two microphones ("USB 麦克风", "内置麦克风"), one virtual microphone and speakers.
    void useStandardDevices();
    /// The standard virtual microphone as a speech output.
    static SpeechOutput virtualOutput();

    /// The environment made of the fakes, with a new `FakeBroadcast`.
    StudioEnvironment environment();
    /// Builds the studio alone.
    Studio& makeStudio();
    /// Builds the bridge (and its studio) over the fakes. Not attached.
    DesktopStudio& makeBridge();

    Studio& studio();
    DesktopStudio& bridge();

    /// "listen" in continuous mode, then runs the loop until idle.
    bool startListening();
    /// Sends `command` to the bridge and parses the reply (null when there was none).
    nlohmann::json send(const nlohmann::json& command);
    /// Answers the studio's pending translation the way the translation host does, then
    /// runs the loop until idle; false when no translation is pending.
    bool answerTranslation(Result<std::string> outcome);

    /// Ends every hanging fake call with the cancellation error; returns how many.
    std::size_t cancelHanging();

private:
    std::unique_ptr<Studio> studio_;
    std::unique_ptr<DesktopStudio> bridge_;
};

}  // namespace corvantine::testing
