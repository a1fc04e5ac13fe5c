/*
 * Runs functions on GLib's default main context and jobs on four worker threads. Each posted or
 * delayed function becomes a one-shot GSource that owns a heap copy of it, which GLib frees
 * through destroyFunction whether the source fired or was cancelled. runOnWorker bypasses GLib:
 * the job enters a mutex-guarded queue that the pool's threads drain, so a job that needs the main
 * thread has to post back to it.
 */
#include <glib.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "runtime/MainLoop.h"

namespace corvantine {
namespace {

/// A fixed pool of worker threads. Jobs that outlive the pool's owner are finished
/// before the pool goes away.
class WorkerPool {
public:
    explicit WorkerPool(unsigned count) {
        for (unsigned i = 0; i < count; ++i) threads_.emplace_back([this] { work(); });
    }
    ~WorkerPool() {
        {
            // Set under the lock so that a worker between testing its condition and going to sleep
            // cannot miss the wake-up, which would hang the join.
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        for (auto& t : threads_) t.join();
    }
    void submit(std::function<void()> job) {
        {
            std::lock_guard lock(mutex_);
            jobs_.push_back(std::move(job));
        }
        wake_.notify_one();
    }

private:
    void work() {
        for (;;) {
            std::function<void()> job;
            {
                std::unique_lock lock(mutex_);
                wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
                // Stopping alone does not end a worker: it leaves only once the queue is empty, so
                // jobs already submitted still run.
                if (jobs_.empty()) return;
                job = std::move(jobs_.front());
                jobs_.pop_front();
            }
            // Runs with the lock released, so other workers can take jobs and this one may submit
            // more.
            job();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> jobs_;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

gboolean runOnce(gpointer data) {
    auto* fn = static_cast<std::function<void()>*>(data);
    (*fn)();
    return G_SOURCE_REMOVE;
}

void destroyFunction(gpointer data) { delete static_cast<std::function<void()>*>(data); }

class GLibMainLoop final : public MainLoop {
public:
    GLibMainLoop() : workers_(4) {}

    void post(std::function<void()> fn) override {
        GSource* source = g_idle_source_new();
        // Idle sources start at a lower priority; this puts posted functions level with timers.
        g_source_set_priority(source, G_PRIORITY_DEFAULT);
        g_source_set_callback(source, runOnce, new std::function<void()>(std::move(fn)), destroyFunction);
        g_source_attach(source, g_main_context_default());
        // The context took its own reference on attach, so dropping this one leaves it to free the
        // source.
        g_source_unref(source);
    }

    Timer postDelayed(Duration delay, std::function<void()> fn) override {
        // Rounds up so the timer does not fire early: 1.2 ms becomes 2. Negative delays are
        // clamped because the cast to guint would turn them into huge ones.
        auto ms = std::chrono::ceil<std::chrono::milliseconds>(delay).count();
        if (ms < 0) ms = 0;
        GSource* source = g_timeout_source_new(static_cast<guint>(ms));
        g_source_set_priority(source, G_PRIORITY_DEFAULT);
        g_source_set_callback(source, runOnce, new std::function<void()>(std::move(fn)), destroyFunction);
        g_source_attach(source, g_main_context_default());
        // The handle keeps a reference, so cancelling after the source fired is safe.
        std::shared_ptr<void> ref(source, [](void* s) { g_source_unref(static_cast<GSource*>(s)); });
        return Timer(
            [source] {
                // Destroying a source that has not fired frees its function without running it.
                if (!g_source_is_destroyed(source)) g_source_destroy(source);
            },
            std::move(ref));
    }

    TimePoint now() const override { return std::chrono::time_point_cast<Duration>(Clock::now()); }
    WallTime wallNow() const override { return std::chrono::system_clock::now(); }

    void runOnWorker(std::function<void()> job) override { workers_.submit(std::move(job)); }

private:
    WorkerPool workers_;
};

}  // namespace

std::unique_ptr<MainLoop> makeGLibMainLoop() { return std::make_unique<GLibMainLoop>(); }

}  // namespace corvantine
