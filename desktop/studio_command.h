#pragma once

#include <functional>
#include <memory>

#include "cloud_preference.h"
#include "commands.h"
#include "ptt.h"
#include "snapshot_memo.h"
#include "state_watch.h"

namespace desktop::commands {

/// The `studio_command` handler: push-to-talk presses and releases go through `ptt`'s
/// transitions, everything else to `studio` (platform_command); every reply passes
/// through `ptt`'s shortcut update before the console gets it. A "snapshot" whose
/// arguments carry the string `since` (the console's polls) is answered through `memo`.
/// `ptt` and `memo` outlive the handler.
///
/// With `watch` (which outlives the handler too), a poll that also carries `wait` true and
/// whose answer would be "unchanged" is held until the studio's state changes (then it
/// gets the new snapshot) or the watch's limit has passed since it came (then it is
/// answered "unchanged"). Every other command wakes the held polls once it has run.
///
/// With `cloud`, the studio action "cloud_first" (member `on`, a boolean) stores the user's
/// choice of the cloud engines first and answers with a snapshot; every object reply gets
/// the members `cloudKey` (a key for the cloud engines is saved) and `cloudFirst`.
struct CloudChoice {
    /// Whether a key is known; any thread, never waits.
    std::function<bool()> key_available;
    /// The stored choice; null until start-up has read it (then the device first).
    std::function<std::shared_ptr<CloudPreference>()> preference;
};
TextTaskHandler make_studio_command(ptt::StudioCall studio, ptt::PushToTalk& ptt, SnapshotMemo& memo,
                                    CloudChoice cloud = {}, StateWatch* watch = nullptr);

}  // namespace desktop::commands
