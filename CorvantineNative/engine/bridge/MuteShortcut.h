#pragma once

#include <functional>
#include <memory>

#include "platform/GlobalShortcuts.h"

namespace corvantine {

/// The system-wide mute key Ctrl+Shift+M: pressing it runs `mute`, whichever application
/// has the focus. It only mutes; unmuting is the console's. Registration is asked for at
/// construction and may be answered later; a failed registration is not retried.
/// Unregisters at destruction. Main thread only.
class MuteShortcut {
public:
    static ShortcutKey key();

    MuteShortcut(std::shared_ptr<GlobalShortcuts> shortcuts, std::function<void()> mute);
    ~MuteShortcut();

    MuteShortcut(const MuteShortcut&) = delete;
    MuteShortcut& operator=(const MuteShortcut&) = delete;

    /// The combination is registered: presses reach `mute`.
    bool registered() const { return *registered_; }

private:
    std::shared_ptr<GlobalShortcuts> shortcuts_;
    // Shared with the registration's answer, which may come after this object is gone.
    std::shared_ptr<bool> registered_ = std::make_shared<bool>(false);
};

}  // namespace corvantine
