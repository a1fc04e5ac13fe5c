#pragma once

#include <functional>
#include <memory>
#include <string>

namespace corvantine {

/// One key combination of the whole desktop.
struct ShortcutKey {
    /// Stable identifier of the shortcut within its owner ("push-to-talk", "mute").
    std::string id;
    /// What the shortcut does, for desktops that ask the user before granting it.
    std::string description;
    /// X keysym name of the key without modifiers: "F4", "m".
    std::string keysym;
    bool control = false;
    bool shift = false;
};

/// System-wide keyboard shortcuts: they fire whichever application has the focus.
///
/// Main thread only: every member is called on the thread that iterates the GLib default
/// main context, and every callback arrives there. Presses are reported once per physical
/// press (auto-repeat is not reported).
class GlobalShortcuts {
public:
    /// true: the combination went down; false: it came up again.
    using Handler = std::function<void(bool pressed)>;
    /// Outcome of a registration (true: registered) or unregistration (true: gone).
    using Done = std::function<void(bool ok)>;

    virtual ~GlobalShortcuts() = default;

    /// Registers `key`; `done` is called exactly once, possibly before `bind` returns.
    /// A key already owned by another program fails. Binding an id that is bound
    /// replaces it.
    virtual void bind(const ShortcutKey& key, Handler handler, Done done) = 0;

    /// Unregisters the shortcut `id`; its handler is not called any more once `done` has
    /// been called with true. An id that is not bound succeeds.
    virtual void unbind(const std::string& id, Done done) = 0;
};

/// The desktop's facility: the desktop portal in a Wayland session, X11 key grabs
/// otherwise. Nothing connects before the first `bind`.
std::shared_ptr<GlobalShortcuts> makeSystemShortcuts();

}  // namespace corvantine
