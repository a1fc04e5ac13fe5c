#pragma once

// Stand-ins for services a machine (or a build) does not offer: each fails with a clear
// message, or reports nothing, so the rest of the library works without them.

#include <memory>

#include "output/Broadcast.h"
#include "input/Capture.h"
#include "platform/DefaultsStore.h"
#include "input/PeerListener.h"
#include "platform/SystemVoices.h"
#include "platform/TranslationService.h"

namespace corvantine {

/// Speech capture that cannot start: "本机所选语言的听写不可用。…".
std::shared_ptr<Capture> makeUnavailableCapture();
/// Speech output that fails every line and tone with "无法播放译音。".
std::unique_ptr<Broadcast> makeUnavailableBroadcast();
/// A listener that lists no applications and refuses to start.
std::unique_ptr<PeerListener> makeUnavailablePeerListener();
/// No voices at all.
std::shared_ptr<SystemVoices> makeUnavailableSystemVoices();
/// No translation languages.
std::unique_ptr<TranslationService> makeUnavailableTranslationService();

/// A platform with nothing available but the given defaults store and translation
/// service (either may be null: none then, and nothing stored).
struct Platform;
Platform makeBarePlatform(std::shared_ptr<DefaultsStore> defaults, std::unique_ptr<TranslationService> translation);

}  // namespace corvantine
