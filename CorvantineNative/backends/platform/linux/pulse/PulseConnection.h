#pragma once

#include <pulse/pulseaudio.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>

namespace corvantine {

/// The program's one connection to the PulseAudio server, made once and kept for the
/// life of the program.
///
/// It runs libpulse's threaded main loop: a thread of its own (the "pulse thread") on
/// which every libpulse callback runs, with the loop's lock held. The connection heals
/// itself: when the server goes away (or is not there yet) the context is dropped and a
/// new one is tried after `retryInterval` (growing while failures repeat) until the
/// server answers again, so listeners see the devices vanish and come back.
///
/// Threads: libpulse objects, and every member below unless it says otherwise, are used
/// only with the loop locked (`Lock`), either inside a callback (already locked) or from
/// another thread. Waiting (`wait`, `awaitContext`) is never allowed on the pulse thread.
class PulseConnection {
public:
    enum class Event {
        connected,       ///< the context is ready (after start or a reconnection)
        disconnected,    ///< a ready context was lost
        devicesChanged,  ///< the server reported a sink, source or server change
        /// a playback stream (sink input) appeared, changed (moved, got its sink) or ended;
        /// told only to listeners that ask for it (see `addListener`)
        playbackChanged,
    };
    /// Called on the pulse thread with the lock held; must not wait.
    using Listener = std::function<void(Event)>;

    struct Options {
        /// The server to use; empty means libpulse's usual choice (PULSE_SERVER, then the
        /// user's own server). A server is never spawned.
        std::string server;
        /// The first retry comes this long after a failure; each further failure doubles
        /// the wait, up to `longestRetry`, so that a machine without a server is not
        /// asked twice a second forever.
        std::chrono::milliseconds retryInterval{500};
        std::chrono::milliseconds longestRetry{5000};
    };

    /// Starts the loop and the first connection attempt, without waiting for it. Null
    /// when the loop itself cannot be started (an absent server is not a failure). Any
    /// thread but the pulse thread.
    static std::shared_ptr<PulseConnection> start(Options options);
    static std::shared_ptr<PulseConnection> start() { return start(Options{}); }

    /// Stops the loop and closes the connection. Listeners must be gone by then; no
    /// callback runs afterwards. Not on the pulse thread.
    ~PulseConnection();

    PulseConnection(const PulseConnection&) = delete;
    PulseConnection& operator=(const PulseConnection&) = delete;

    /// Holds the loop's lock for its scope. Nests with the lock a callback already holds
    /// only on the pulse thread itself (where it does nothing).
    class Lock {
    public:
        explicit Lock(PulseConnection& connection);
        ~Lock();
        Lock(const Lock&) = delete;
        Lock& operator=(const Lock&) = delete;

    private:
        PulseConnection& connection_;
        bool locked_ = false;
    };

    /// The context when it is ready, else null.
    pa_context* context() const { return ready_ ? context_ : nullptr; }

    /// The last connection attempt failed and the next one has not begun: no server
    /// answers now.
    bool unreachable() const { return !ready_ && !connecting_; }

    /// While a connection attempt is under way, waits for its outcome, at most `limit`.
    /// Returns `context()`.
    pa_context* awaitContext(std::chrono::milliseconds limit);

    /// Waits until `done()` holds, the context that was ready at the call is lost, or
    /// `limit` has passed; `done` is evaluated with the lock held. Returns `done()`.
    /// Every operation waited on must call `signal` from its callback.
    bool wait(const std::function<bool()>& done, std::chrono::milliseconds limit);

    /// Wakes every `wait` so that it looks at its condition again.
    void signal();

    /// Adds a listener for connection and device events, and for `playbackChanged` too
    /// when `playback` is set; returns its key for `removeListener`.
    int addListener(Listener listener, bool playback = false);
    void removeListener(int key);

    /// Runs `callback(userdata)` once on the pulse thread after `delay`. Free the returned
    /// event with `cancelTimer` unless it has run; a callback that has run must not be
    /// freed again.
    using TimerCallback = void (*)(void* userdata);
    pa_time_event* startTimer(std::chrono::milliseconds delay, TimerCallback callback, void* userdata);
    void cancelTimer(pa_time_event* timer);

    /// True on the pulse thread. Any thread.
    bool onPulseThread() const;

private:
    explicit PulseConnection(Options options);

    void connect();
    void scheduleRetry();
    void dropContext();
    void notify(Event event);

    static void onContextState(pa_context* context, void* userdata);
    static void onSubscription(pa_context* context, pa_subscription_event_type_t type, std::uint32_t index,
                               void* userdata);

    Options options_;
    pa_threaded_mainloop* loop_ = nullptr;
    pa_context* context_ = nullptr;
    bool ready_ = false;
    bool connecting_ = false;
    pa_time_event* retry_ = nullptr;
    std::chrono::milliseconds retryDelay_{0};
    struct Registration {
        Listener listener;
        bool playback = false;
    };
    std::map<int, Registration> listeners_;
    int nextListener_ = 0;
};

}  // namespace corvantine
