#include <glib.h>

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "runtime/ChildProcesses.h"
#include "runtime/ExitCleanup.h"
#include "runtime/MainLoop.h"

namespace corvantine {
namespace {

using namespace std::chrono_literals;

/// How long closing waits at most, in all: first for the child processes to end after
/// SIGTERM (at most `terminationGrace`, then they are killed), then for jobs already
/// running, which are abandoned after it.
constexpr auto closingGrace = 500ms;
constexpr auto terminationGrace = 200ms;

/// Bounded worker threads, one queue per lane. Threads start when a lane has work and
/// none of its threads is free, up to the lane's bound.
///
/// Shutting down (destruction, or the process exiting) drops queued jobs without running
/// them, ends the library's child processes (SIGTERM, then SIGKILL) so that jobs waiting
/// on them return, waits a bounded time for running jobs and then abandons the rest:
/// their threads are detached and their state is kept alive, so an abandoned job never
/// touches a destroyed pool. At the process's exit the library's leftover files and
/// folders go last (runtime/ExitCleanup.h).
class WorkerPool {
public:
    WorkerPool() : state_(std::make_shared<State>()) {
        registerForExit(state_);
    }
    ~WorkerPool() { shutdown(state_); }

    void submit(std::function<void()> job, WorkLane lane) {
        auto& queue = state_->lanes[static_cast<std::size_t>(lane)];
        {
            std::lock_guard lock(state_->mutex);
            if (state_->stopping) return;  // the process is closing: the job would never be waited for
            queue.jobs.push_back(std::move(job));
            if (queue.idle == 0 && queue.threads < boundOf(lane)) {
                ++queue.threads;
                ++state_->running;
                state_->threads.emplace_back([state = state_, lane] { work(state, lane); });
            }
        }
        state_->wake.notify_all();
    }

    /// Bound of each lane. Speech keeps the four threads the whole pool used to have.
    static unsigned boundOf(WorkLane lane) {
        switch (lane) {
            case WorkLane::speech: return 4;
            case WorkLane::cloudRender: return 3;
            case WorkLane::translation: return 2;
            case WorkLane::cloudTranslation: return 2;
            case WorkLane::packages: return 2;
            case WorkLane::install: return 1;
            case WorkLane::fileRead: return 2;
        }
        return 1;
    }

private:
    static constexpr std::size_t laneCount = static_cast<std::size_t>(WorkLane::fileRead) + 1;

    struct Lane {
        std::deque<std::function<void()>> jobs;
        unsigned threads = 0;
        unsigned idle = 0;
    };
    struct State {
        std::mutex mutex;
        std::condition_variable wake;
        std::array<Lane, laneCount> lanes;
        bool stopping = false;
        unsigned running = 0;  ///< threads not yet returned
        std::vector<std::thread> threads;
    };

    static void work(std::shared_ptr<State> state, WorkLane lane) {
        auto& queue = state->lanes[static_cast<std::size_t>(lane)];
        std::unique_lock lock(state->mutex);
        for (;;) {
            ++queue.idle;
            state->wake.wait(lock, [&] { return state->stopping || !queue.jobs.empty(); });
            --queue.idle;
            if (state->stopping) break;
            auto job = std::move(queue.jobs.front());
            queue.jobs.pop_front();
            lock.unlock();
            job();
            job = nullptr;  // its captures go before the pool is told the thread is free
            lock.lock();
        }
        --state->running;
        lock.unlock();
        state->wake.notify_all();
    }

    static void shutdown(const std::shared_ptr<State>& state) {
        const auto deadline = std::chrono::steady_clock::now() + closingGrace;
        std::vector<std::function<void()>> dropped;
        std::vector<std::thread> threads;
        {
            std::lock_guard lock(state->mutex);
            if (state->stopping) return;
            state->stopping = true;
            for (auto& queue : state->lanes) {
                for (auto& job : queue.jobs) dropped.push_back(std::move(job));
                queue.jobs.clear();
            }
            threads.swap(state->threads);
        }
        state->wake.notify_all();
        dropped.clear();
        // Jobs waiting on a translation pipeline or a package manager run return once
        // their processes are gone.
        childprocesses::endAll(terminationGrace);
        bool finished;
        {
            std::unique_lock lock(state->mutex);
            finished = state->wake.wait_until(lock, deadline, [&] { return state->running == 0; });
        }
        for (auto& thread : threads) {
            if (finished) {
                thread.join();
            } else {
                thread.detach();
            }
        }
    }

    // The process's exit shuts every live pool down first: a pool owned by a static (or
    // never destroyed) must neither keep the process alive nor start queued jobs while
    // the process tears itself down.
    struct ExitList {
        std::mutex mutex;
        std::vector<std::weak_ptr<State>> pools;
    };
    static ExitList& exitList() {
        static ExitList* list = [] {
            auto* made = new ExitList;
            std::atexit(shutdownAtExit);
            return made;
        }();
        return *list;
    }
    static void registerForExit(const std::shared_ptr<State>& state) {
        auto& list = exitList();
        std::lock_guard lock(list.mutex);
        std::erase_if(list.pools, [](const std::weak_ptr<State>& p) { return p.expired(); });
        list.pools.push_back(state);
    }
    static void shutdownAtExit() {
        std::vector<std::shared_ptr<State>> live;
        {
            auto& list = exitList();
            std::lock_guard lock(list.mutex);
            for (auto& p : list.pools) {
                if (auto state = p.lock()) live.push_back(std::move(state));
            }
        }
        for (auto& state : live) shutdown(state);
        // Last: the children that wrote into them have ended, and no queued job runs.
        exitcleanup::removeAll();
    }

    std::shared_ptr<State> state_;
};

gboolean runOnce(gpointer data) {
    auto* fn = static_cast<std::function<void()>*>(data);
    (*fn)();
    return G_SOURCE_REMOVE;
}

void destroyFunction(gpointer data) { delete static_cast<std::function<void()>*>(data); }

class GLibMainLoop final : public MainLoop {
public:
    GLibMainLoop() = default;

    void post(std::function<void()> fn) override {
        GSource* source = g_idle_source_new();
        g_source_set_priority(source, G_PRIORITY_DEFAULT);
        g_source_set_callback(source, runOnce, new std::function<void()>(std::move(fn)), destroyFunction);
        g_source_attach(source, g_main_context_default());
        g_source_unref(source);
    }

    Timer postDelayed(Duration delay, std::function<void()> fn) override {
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
                if (!g_source_is_destroyed(source)) g_source_destroy(source);
            },
            std::move(ref));
    }

    TimePoint now() const override { return std::chrono::time_point_cast<Duration>(Clock::now()); }
    WallTime wallNow() const override { return std::chrono::system_clock::now(); }

    void runOnWorker(std::function<void()> job, WorkLane lane) override { workers_.submit(std::move(job), lane); }

private:
    WorkerPool workers_;
};

}  // namespace

std::unique_ptr<MainLoop> makeGLibMainLoop() { return std::make_unique<GLibMainLoop>(); }

}  // namespace corvantine
