#include "platform/linux/shortcuts/X11Shortcuts.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <glib-unix.h>

#include <map>
#include <vector>

namespace corvantine {
namespace {

// Xlib reports protocol errors through one process-wide handler. While our requests are
// checked, errors of our own connection are recorded here and those of any other
// connection (the toolkit's) go to the handler that was installed before.
Display* checkedDisplay = nullptr;
int checkedError = 0;
XErrorHandler previousHandler = nullptr;

int recordError(Display* display, XErrorEvent* event) {
    if (display == checkedDisplay) {
        if (checkedError == 0) checkedError = event->error_code;
        return 0;
    }
    return previousHandler != nullptr ? previousHandler(display, event) : 0;
}

/// Runs `requests` on `display` and returns the first protocol error they caused (0: none).
template <typename Requests>
int checked(Display* display, Requests&& requests) {
    XSync(display, False);
    checkedDisplay = display;
    checkedError = 0;
    previousHandler = XSetErrorHandler(recordError);
    requests();
    XSync(display, False);
    XSetErrorHandler(previousHandler);
    checkedDisplay = nullptr;
    return checkedError;
}

class X11Shortcuts final : public GlobalShortcuts {
public:
    ~X11Shortcuts() override {
        if (watch_ != 0) g_source_remove(watch_);
        if (display_ != nullptr) XCloseDisplay(display_);
    }

    void bind(const ShortcutKey& key, Handler handler, Done done) override {
        bool replaced = true;
        if (grabs_.count(key.id) != 0) unbind(key.id, [&replaced](bool ok) { replaced = ok; });
        if (!replaced || !connect()) return done(false);
        KeySym keysym = XStringToKeysym(key.keysym.c_str());
        KeyCode code = keysym == NoSymbol ? 0 : XKeysymToKeycode(display_, keysym);
        if (code == 0) return done(false);
        unsigned modifiers = (key.control ? ControlMask : 0u) | (key.shift ? ShiftMask : 0u);
        Window root = DefaultRootWindow(display_);
        int error = checked(display_, [&] {
            for (unsigned locks : lockVariants())
                XGrabKey(display_, code, modifiers | locks, root, False, GrabModeAsync, GrabModeAsync);
        });
        if (error != 0) {
            // Another client holds at least one variant: give back the ones we got.
            ungrab(code, modifiers);
            return done(false);
        }
        grabs_[key.id] = Grab{code, modifiers, std::move(handler), false};
        done(true);
    }

    void unbind(const std::string& id, Done done) override {
        auto found = grabs_.find(id);
        if (found == grabs_.end()) return done(true);
        Grab grab = std::move(found->second);
        grabs_.erase(found);
        done(ungrab(grab.code, grab.modifiers));
    }

private:
    struct Grab {
        KeyCode code;
        unsigned modifiers;
        Handler handler;
        bool down;
    };

    bool connect() {
        if (display_ != nullptr) return true;
        display_ = XOpenDisplay(nullptr);
        if (display_ == nullptr) return false;
        // Held keys then repeat as presses only, without the synthetic releases between.
        Bool supported = False;
        XkbSetDetectableAutoRepeat(display_, True, &supported);
        numLock_ = numLockMask(display_);
        watch_ = g_unix_fd_add(ConnectionNumber(display_), G_IO_IN, &X11Shortcuts::readable, this);
        return true;
    }

    static unsigned numLockMask(Display* display) {
        unsigned mask = 0;
        KeyCode numLock = XKeysymToKeycode(display, XK_Num_Lock);
        XModifierKeymap* map = XGetModifierMapping(display);
        if (map != nullptr && numLock != 0) {
            for (int modifier = 0; modifier < 8; ++modifier) {
                for (int i = 0; i < map->max_keypermod; ++i) {
                    if (map->modifiermap[modifier * map->max_keypermod + i] == numLock) mask = 1u << modifier;
                }
            }
        }
        if (map != nullptr) XFreeModifiermap(map);
        return mask != 0 ? mask : Mod2Mask;
    }

    std::vector<unsigned> lockVariants() const { return {0u, LockMask, numLock_, LockMask | numLock_}; }

    bool ungrab(KeyCode code, unsigned modifiers) {
        Window root = DefaultRootWindow(display_);
        return checked(display_, [&] {
                   for (unsigned locks : lockVariants()) XUngrabKey(display_, code, modifiers | locks, root);
               }) == 0;
    }

    static gboolean readable(gint, GIOCondition, gpointer self) {
        static_cast<X11Shortcuts*>(self)->drain();
        return G_SOURCE_CONTINUE;
    }

    void drain() {
        while (XPending(display_) > 0) {
            XEvent event;
            XNextEvent(display_, &event);
            if (event.type != KeyPress && event.type != KeyRelease) continue;
            bool pressed = event.type == KeyPress;
            unsigned state = event.xkey.state & ~(LockMask | numLock_) & 0xff;
            for (auto& [id, grab] : grabs_) {
                if (grab.code != event.xkey.keycode) continue;
                // A release counts whatever modifiers are still down; a press only with
                // exactly the grabbed ones. Repeated presses of a held key are dropped.
                if (pressed ? (grab.down || state != grab.modifiers) : !grab.down) continue;
                grab.down = pressed;
                Handler handler = grab.handler;
                handler(pressed);
                break;  // the handler may have changed the grabs
            }
        }
    }

    Display* display_ = nullptr;
    guint watch_ = 0;
    unsigned numLock_ = Mod2Mask;
    std::map<std::string, Grab> grabs_;
};

}  // namespace

std::unique_ptr<GlobalShortcuts> makeX11Shortcuts() { return std::make_unique<X11Shortcuts>(); }

}  // namespace corvantine
