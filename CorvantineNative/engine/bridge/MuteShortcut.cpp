#include "bridge/MuteShortcut.h"

namespace corvantine {

ShortcutKey MuteShortcut::key() { return ShortcutKey{"mute", "静音译文播出", "m", true, true}; }

MuteShortcut::MuteShortcut(std::shared_ptr<GlobalShortcuts> shortcuts, std::function<void()> mute)
    : shortcuts_(std::move(shortcuts)) {
    shortcuts_->bind(
        key(),
        [mute = std::move(mute)](bool pressed) {
            if (pressed) mute();
        },
        [registered = std::weak_ptr<bool>(registered_)](bool ok) {
            if (auto flag = registered.lock()) *flag = ok;
        });
}

MuteShortcut::~MuteShortcut() {
    *registered_ = false;
    shortcuts_->unbind(key().id, [](bool) {});
}

}  // namespace corvantine
