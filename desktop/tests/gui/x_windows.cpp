/*
 * Looks at the windows of an X display and acts as another application on it, through an Xlib
 * connection of its own. windows() asks the server anew on every call, while wait_until() and
 * take_key_presses() run pump(), which drains the event queue and records key presses for this
 * client's window. That window is created on the first focus_own_window(), so presses can be
 * recorded only after it. The Xlib error handler is process-wide: the constructor sets it to
 * ignore errors, and grab_key() swaps it for a moment.
 */
#include "x_windows.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <poll.h>

#include <chrono>
#include <cstring>
#include <stdexcept>
#include <utility>

namespace desktop::testing {

namespace {

std::optional<std::vector<unsigned char>> property(Display* display, Window window, const char* name, Atom type) {
    Atom actual_type;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, window, XInternAtom(display, name, False), 0, 1024, False, type, &actual_type,
                           &format, &count, &after, &data) != Success ||
        data == nullptr) {
        return std::nullopt;
    }
    // Xlib returns 32-bit items as an array of long, whatever the size of long. Where long has 8
    // bytes, two atoms give 2 * 8 = 16 bytes, while five items of format 8 give 5 * 1.
    std::size_t bytes = count * static_cast<std::size_t>(format == 32 ? sizeof(long) : format / 8);
    std::vector<unsigned char> out(data, data + bytes);
    XFree(data);
    return out;
}

// Xlib's default handler exits the process. Another client's window can vanish between being
// listed and being read, and that must not end the test.
int ignore_errors(Display*, XErrorEvent*) { return 0; }
// Xlib passes its error handler no user data, so the code is handed to grab_key() through this
// variable.
int last_error = 0;
int record_error(Display*, XErrorEvent* event) {
    last_error = event->error_code;
    return 0;
}

}  // namespace

XClient::XClient() : display_(XOpenDisplay(nullptr)) {
    if (display_ == nullptr) throw std::runtime_error("no X display");
    XSetErrorHandler(ignore_errors);
    // Creating, mapping or destroying a child of the root now produces an event, which wakes
    // wait_until().
    XSelectInput(display_, DefaultRootWindow(display_), SubstructureNotifyMask | PropertyChangeMask);
}

XClient::~XClient() { XCloseDisplay(display_); }

std::vector<XWindowFacts> XClient::windows(const std::string& title) {
    std::vector<XWindowFacts> found;
    Window root_return, parent;
    Window* children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display_, DefaultRootWindow(display_), &root_return, &parent, &children, &count)) return found;
    Atom utf8 = XInternAtom(display_, "UTF8_STRING", False);
    Atom above = XInternAtom(display_, "_NET_WM_STATE_ABOVE", False);
    for (unsigned i = 0; i < count; ++i) {
        auto name = property(display_, children[i], "_NET_WM_NAME", utf8);
        // A window that has vanished or has no such name gives nullopt and is skipped like one
        // with another title.
        if (!name || std::string(name->begin(), name->end()) != title) continue;
        XWindowAttributes attributes;
        if (!XGetWindowAttributes(display_, children[i], &attributes)) continue;
        XWindowFacts facts;
        facts.id = children[i];
        facts.title = title;
        facts.width = attributes.width;
        facts.height = attributes.height;
        facts.viewable = attributes.map_state == IsViewable;
        XSizeHints hints;
        long supplied = 0;
        // The minimum size fields mean something only when the flag is set; otherwise the facts
        // keep 0.
        if (XGetWMNormalHints(display_, children[i], &hints, &supplied) && (hints.flags & PMinSize)) {
            facts.min_width = hints.min_width;
            facts.min_height = hints.min_height;
        }
        if (auto state = property(display_, children[i], "_NET_WM_STATE", XA_ATOM)) {
            const auto* atoms = reinterpret_cast<const Atom*>(state->data());
            // The property is a list of states, so each atom is compared and one match is enough.
            for (std::size_t k = 0; k < state->size() / sizeof(Atom); ++k) facts.above |= atoms[k] == above;
        }
        // The size check keeps an empty property from being read as a long; the pid then stays 0.
        if (auto pid = property(display_, children[i], "_NET_WM_PID", XA_CARDINAL); pid && pid->size() >= sizeof(long)) {
            facts.pid = static_cast<pid_t>(*reinterpret_cast<const long*>(pid->data()));
        }
        if (facts.viewable) found.push_back(facts);
    }
    if (children != nullptr) XFree(children);
    return found;
}

void XClient::pump() {
    while (XPending(display_) > 0) {
        XEvent event;
        XNextEvent(display_, &event);
        // Presses caught by grab_key() are reported on the root window and are left out here.
        // Other events are only consumed; their arrival has already served to wake the waiter.
        if (event.type == KeyPress && event.xkey.window == own_) {
            // Index 0 is the unshifted symbol, so Shift with the A key is recorded as "a".
            KeySym keysym = XLookupKeysym(&event.xkey, 0);
            const char* name = XKeysymToString(keysym);
            presses_.emplace_back(name != nullptr ? name : "?");
        }
    }
}

// Events are pumped before `ready` is asked, so it may rely on recorded presses. It is also asked
// before the deadline is checked, so even 0 seconds gives it one try.
bool XClient::wait_until(const std::function<bool()>& ready, int seconds) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    for (;;) {
        pump();
        if (ready()) return true;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        // Woken by the next X event; property changes of other clients' windows that do
        // not reach us are caught by re-checking at least every 50 ms.
        pollfd fd{ConnectionNumber(display_), POLLIN, 0};
        // Events that `ready` pulled into Xlib's queue with its own requests no longer make the
        // socket readable; the 50 ms cap covers those too. With 20 ms left, the poll lasts 20.
        poll(&fd, 1, static_cast<int>(std::min<long>(left.count(), 50)));
    }
}

void XClient::focus_own_window() {
    if (own_ == 0) {
        own_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 200, 100, 0, 0, 0);
        XStoreName(display_, own_, "another application");
        XSelectInput(display_, own_, KeyPressMask | StructureNotifyMask | FocusChangeMask);
        XMapRaised(display_, own_);
        XSync(display_, False);
        // The X server refuses to focus a window that is not viewable, so the mapping has to take
        // effect first.
        wait_until([this] {
            XWindowAttributes a;
            return XGetWindowAttributes(display_, own_, &a) && a.map_state == IsViewable;
        });
    }
    XSetInputFocus(display_, own_, RevertToParent, CurrentTime);
    XSync(display_, False);
    presses_.clear();
}

std::vector<std::string> XClient::take_key_presses() {
    pump();
    return std::exchange(presses_, {});
}

void XClient::request_close(Window window) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display_, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display_, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    // With an empty event mask the server delivers the event to the client that created the
    // window. No reply is awaited, hence the explicit flush.
    XSendEvent(display_, window, False, NoEventMask, &event);
    XFlush(display_);
}

bool XClient::grab_key(const char* keysym) {
    KeyCode code = XKeysymToKeycode(display_, XStringToKeysym(keysym));
    // Errors of earlier requests are collected under the old handler, so they are not mistaken for
    // a refused grab.
    XSync(display_, False);
    last_error = 0;
    XSetErrorHandler(record_error);
    // A grab matches the modifier state exactly, so Caps Lock (LockMask) and Mod2, usually Num
    // Lock, each need their own grab, alone and together.
    for (unsigned locks : {0u, unsigned(LockMask), unsigned(Mod2Mask), unsigned(LockMask | Mod2Mask)}) {
        XGrabKey(display_, code, locks, DefaultRootWindow(display_), False, GrabModeAsync, GrabModeAsync);
    }
    // XGrabKey has no reply, and a refusal arrives later as an error. The sync brings it in while
    // record_error is still installed.
    XSync(display_, False);
    XSetErrorHandler(ignore_errors);
    return last_error == 0;
}

}  // namespace desktop::testing
