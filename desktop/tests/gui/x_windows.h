#pragma once

#include <X11/Xlib.h>
#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace desktop::testing {

/// What X knows about one top-level window.
struct XWindowFacts {
    Window id = 0;
    std::string title;  // _NET_WM_NAME
    int width = 0;
    int height = 0;
    int min_width = 0;  // WM_NORMAL_HINTS
    int min_height = 0;
    bool above = false;  // _NET_WM_STATE_ABOVE
    bool viewable = false;
    pid_t pid = 0;  // _NET_WM_PID
};

/// A test's own X client: reads the windows of the display and waits for changes of
/// them, with its own window that can take the keyboard focus.
class XClient {
public:
    XClient();
    ~XClient();
    XClient(const XClient&) = delete;
    XClient& operator=(const XClient&) = delete;

    /// The viewable top-level windows titled `title`.
    std::vector<XWindowFacts> windows(const std::string& title);

    /// Waits (at most `seconds`) until `ready` holds; re-checks at each event of the
    /// root window and of this client's window.
    bool wait_until(const std::function<bool()>& ready, int seconds = 20);

    /// Maps this client's own window and gives it the keyboard focus.
    void focus_own_window();
    /// Key presses this client's window received, as keysym names, since the last call.
    std::vector<std::string> take_key_presses();

    /// Asks `window` to close as a window manager does (WM_DELETE_WINDOW).
    void request_close(Window window);

    /// Grabs `keysym` with every lock variant on the root window, as another program
    /// owning the key. True when granted.
    bool grab_key(const char* keysym);

    Display* display() { return display_; }

private:
    void pump();

    Display* display_;
    Window own_ = 0;
    std::vector<std::string> presses_;
};

}  // namespace desktop::testing
