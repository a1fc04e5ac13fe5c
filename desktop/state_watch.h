#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <utility>  // before Boost.Asio 1.74, whose awaitable.hpp uses std::exchange without it

#include <boost/asio/awaitable.hpp>
#include <glib.h>

#include "held_polls.h"

// Tells held polls when the studio's state may have changed.
namespace desktop::commands {

/// The studio keeps all its state on the main thread and changes it only in a turn of the
/// main loop (a command, a posted result, a timer, a device event). So while polls are
/// held, each turn of the loop ends with one reading of the studio's snapshot, compared
/// with what the held polls saw (at most one reading per 20 ms): a change wakes them at
/// once, and a loop with nothing to do costs nothing at all. Made and destroyed on the main thread, which must run the
/// GLib default main context.
class StateWatch {
public:
    /// The studio's snapshot text now, main thread (none when it cannot be read).
    using ReadText = std::function<std::optional<std::string>()>;

    /// `limit`: how long a poll is held at most.
    StateWatch(ReadText read, std::chrono::milliseconds limit);
    ~StateWatch();
    StateWatch(const StateWatch&) = delete;
    StateWatch& operator=(const StateWatch&) = delete;

    std::chrono::milliseconds limit() const { return limit_; }

    /// Resumes once the studio's text differs from `text` (the text the poll saw), after
    /// a `poke`, or at `deadline`; also when the main loop has ended. False when only the
    /// deadline passed and the studio's text is still `text`. Any thread.
    boost::asio::awaitable<bool> wait(std::string text, HeldPolls::Clock::time_point deadline);

    /// Wakes every held poll in the main thread's next turn. Any thread.
    void poke();

    /// Main thread: reads the studio and wakes the polls that should be answered.
    void check_now();

    /// How many polls are held now. Main thread.
    std::size_t held() const { return held_.size(); }

private:
    struct Source;
    static gboolean prepare(GSource* source, gint* timeout);
    static gboolean check(GSource* source);
    static gboolean dispatch(GSource* source, GSourceFunc, gpointer);
    static GSourceFuncs funcs_;

    ReadText read_;
    std::chrono::milliseconds limit_;
    // Main thread, as everything below.
    HeldPolls held_;
    bool pending_ = false;  // the loop woke while polls were held; not read since
    HeldPolls::Clock::time_point last_read_{};
    GSource* observer_ = nullptr;
    GSource* reader_ = nullptr;
};

}  // namespace desktop::commands
