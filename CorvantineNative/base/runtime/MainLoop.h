#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

namespace corvantine {

/// The kinds of blocking work, each served by its own bounded set of worker threads, so
/// that a burst of one kind (a hung translation pipeline, a slow package manager) never
/// delays another, and above all never delays speech.
enum class WorkLane {
    speech,       ///< short jobs on the speaking path: system voice renders, pattern compiles, reaping
    cloudRender,  ///< the host's cloud renders (they may be abandoned and still run for a while)
    translation,  ///< translation pipelines and their warm-up
    cloudTranslation,  ///< the host's cloud translations (each bounded by the host's time limit)
    packages,     ///< package manager status checks
    install,      ///< package installs (minutes)
    fileRead,     ///< reading rendered audio files for playback
};

/// The library's one door to time and scheduling on the main thread.
///
/// All studio state lives on the thread that runs the loop. `post` may be called from
/// any thread (workers post their results back with it); everything else is main-thread
/// only. Posted functions run in the order they were posted, each in its own turn of
/// the loop, never inside the call that posted them.
class MainLoop {
public:
    using Clock = std::chrono::steady_clock;
    using Duration = std::chrono::nanoseconds;
    using TimePoint = std::chrono::time_point<Clock, Duration>;
    using WallTime = std::chrono::system_clock::time_point;

    /// Cancels a delayed function. Dropping the handle does not cancel; `cancel` after the
    /// function ran, or twice, does nothing. Main thread only.
    class Timer {
    public:
        Timer() = default;
        /// `cancel` stops the function from running; `resource` is kept alive as long as
        /// the handle (a backend's own reference to its timer).
        explicit Timer(std::function<void()> cancel, std::shared_ptr<void> resource = nullptr)
            : cancel_(std::move(cancel)), resource_(std::move(resource)) {}
        void cancel() {
            if (cancel_) {
                auto c = std::move(cancel_);
                cancel_ = nullptr;
                c();
            }
        }
        explicit operator bool() const { return static_cast<bool>(cancel_); }

    private:
        std::function<void()> cancel_;
        std::shared_ptr<void> resource_;
    };

    virtual ~MainLoop() = default;

    /// Runs `fn` on the main thread in a later turn. Any thread.
    virtual void post(std::function<void()> fn) = 0;

    /// Runs `fn` on the main thread once `delay` has passed (a delay of zero or less runs
    /// it in a later turn, like `post`). Main thread only.
    virtual Timer postDelayed(Duration delay, std::function<void()> fn) = 0;

    /// Monotonic time, for measuring intervals.
    virtual TimePoint now() const = 0;

    /// Wall-clock time, for dates shown to the user (line creation).
    virtual WallTime wallNow() const = 0;

    /// Runs a blocking job on a worker thread of `lane`; the job hands its result back with
    /// `post` before it returns. A test loop counts the job as outstanding work until it
    /// has returned, so running the loop until idle also waits for its result. Once the
    /// process is exiting, jobs not yet started never run. Any thread.
    virtual void runOnWorker(std::function<void()> job, WorkLane lane = WorkLane::speech) = 0;
};

/// The loop on the GLib default main context: the one the GTK main loop (or a test that
/// iterates the context) runs. Workers are bounded thread pools, one per `WorkLane`, owned
/// by the loop. Destroying the loop, or the process exiting, drops the queued jobs, kills
/// the child processes started through `runtime/ChildProcesses.h` and waits at most half a
/// second for running jobs; those still running then are abandoned (never joined).
std::unique_ptr<MainLoop> makeGLibMainLoop();

}  // namespace corvantine
