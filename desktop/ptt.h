#pragma once

#include <utility>  // before Boost.Asio 1.74, whose awaitable.hpp uses std::exchange without it
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "async_mutex.h"
#include "async_queue.h"
#include "command_result.h"
#include "studio_reply.h"

// Push-to-talk: the console's hold button and the global F4 key share the microphone.
namespace desktop::ptt {

enum class Source { console, shortcut };

/// Registers the global push-to-talk key with the desktop. Any runtime thread.
class ShortcutRegistrar {
public:
    virtual ~ShortcutRegistrar() = default;
    /// Registers the key; `handler` gets presses (true) and releases (false) on the main
    /// thread and must not block. True when registered.
    virtual boost::asio::awaitable<bool> register_key(std::function<void(bool pressed)> handler) = 0;
    /// True when the key is no longer registered.
    virtual boost::asio::awaitable<bool> unregister_key() = 0;
};

/// Sends one studio command (the runtime's platform_command).
using StudioCall = std::function<boost::asio::awaitable<StudioResult>(nlohmann::json command)>;

/// The arbitration between the two controls, the registration of the global key (only
/// while the talk mode is "hold") and the failures of the key's path, shown as the
/// notice of later replies. Made once at start-up; lives until the process ends.
///
/// Locks: `holder_` (fair, first come first served) serialises every transition and is
/// never held together with the others; `registration_` is taken before `error_`. Neither
/// of those two is held across a wait: a registration (a portal may take a minute) runs
/// in a task of its own, so no reply ever waits for it.
class PushToTalk {
public:
    PushToTalk(StudioCall studio, std::shared_ptr<ShortcutRegistrar> registrar);

    /// Starts the task that turns key events into transitions, on `executor`.
    void install(const boost::asio::any_io_executor& executor);

    /// `changed` is told, from any thread, whenever what this adds to a reply changes
    /// outside a console command (a key's failure, the key's registration), so that polls
    /// the shell holds look again. Set before `install`.
    void on_change(std::function<void()> changed) { changed_ = std::move(changed); }

    /// One press or release from `source`; the studio's reply or an error text.
    boost::asio::awaitable<StudioResult> transition(Source source, bool pressed);

    /// Follows the talk mode of a studio reply: starts registering or unregistering the
    /// key in the background, and adds `pttHotkey` (the key as registered now, so a new
    /// registration shows in a later reply) and a pending error as `notice`. Never waits
    /// for the registration. A reply without a talk mode is returned unchanged.
    boost::asio::awaitable<StudioReply> update_shortcut(StudioReply reply);

    /// Forgets the pending error. Any thread.
    void clear_error();

    /// The key's handler: queues the event for the task. Never blocks. Any thread.
    void key_event(bool pressed) { events_.push(pressed); }

    /// Ends the task after the queued events.
    void close() { events_.close(); }

private:
    boost::asio::awaitable<void> run();
    /// Registers or unregisters until the key follows the last talk mode seen; one task at
    /// a time (`reconciling_`).
    boost::asio::awaitable<void> reconcile();

    StudioCall studio_;
    std::shared_ptr<ShortcutRegistrar> registrar_;
    AsyncQueue<bool> events_;

    AsyncMutex holder_lock_;
    std::optional<Source> holder_;  // guarded by holder_lock_

    std::mutex registration_;
    bool hold_mode_ = false;    // guarded by registration_
    bool registered_ = false;   // guarded by registration_
    bool attempted_ = false;    // the talk mode ("hold") the key last followed; guarded by registration_
    bool reconciling_ = false;  // a reconcile task runs; guarded by registration_

    std::mutex error_lock_;
    std::optional<std::string> error_;

    std::function<void()> changed_;  // set before install, then only read
};

}  // namespace desktop::ptt
