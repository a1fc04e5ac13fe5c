#pragma once

#include <memory>

#include "bridge/HostCloudSpeech.h"
#include "platform/GlobalShortcuts.h"
#include "input/PeerListener.h"
#include "platform/SpeechRecognizer.h"
#include "platform/SystemVoices.h"
#include "platform/TranslationService.h"
#include "platform/VirtualMicrophones.h"
#include "runtime/MainLoop.h"
#include "speech/SpeechEngines.h"
#include "studio/Studio.h"

namespace corvantine {

/// Everything the bridge needs from the machine, made once per process. Tests inject
/// fakes; a machine without some service gets a stand-in that fails with a clear message.
struct Platform {
    std::unique_ptr<TranslationService> translation;
    std::shared_ptr<SystemVoices> voices;
    std::unique_ptr<PeerListener> peer;
    /// Speech recognition, warmed up for the chosen source language; may be null.
    std::shared_ptr<SpeechRecognizers> recognizers;
    /// Makes the program's own virtual microphone; null where it cannot be made.
    std::shared_ptr<VirtualMicrophones> virtualMicrophones;
    StudioEnvironment studio;
    /// The desktop's global shortcuts, for the mute key; null: none.
    std::shared_ptr<GlobalShortcuts> shortcuts;
    /// The host's cloud recognition and translation, filled in by `corvantine_attach_cloud`;
    /// null: this platform has no cloud.
    std::shared_ptr<HostCloudSpeech> cloud;
    /// The choice between the device's engines and the cloud's, behind `recognizers` and
    /// `translation`; null: the device's engines alone.
    std::shared_ptr<SpeechEngines> engines;
    /// Backend objects the others borrow; kept as long as the platform.
    std::vector<std::shared_ptr<void>> keepAlive;
};

/// The Linux backends; defined by the one file that names them.
Platform makeLinuxPlatform(MainLoop& loop);

}  // namespace corvantine
