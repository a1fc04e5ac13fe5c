#pragma once

#include "commands.h"
#include "ptt.h"
#include "snapshot_memo.h"

namespace desktop::commands {

/// The `studio_command` handler: push-to-talk presses and releases go through `ptt`'s
/// transitions, everything else to `studio` (platform_command); every reply passes
/// through `ptt`'s shortcut update before the console gets it. A "snapshot" whose
/// arguments carry the string `since` (the console's polls) is answered through `memo`.
/// `ptt` and `memo` outlive the handler.
TextTaskHandler make_studio_command(ptt::StudioCall studio, ptt::PushToTalk& ptt, SnapshotMemo& memo);

}  // namespace desktop::commands
