#pragma once

#include "commands.h"
#include "ptt.h"

namespace desktop::commands {

/// The `studio_command` handler: push-to-talk presses and releases go through `ptt`'s
/// transitions, everything else to `studio` (platform_command); every reply passes
/// through `ptt`'s shortcut update before the console gets it. Both outlive the handler.
TextTaskHandler make_studio_command(ptt::StudioCall studio, ptt::PushToTalk& ptt);

}  // namespace desktop::commands
