/*
 * Runs posted functions, timers and worker results in a fixed order, with all shared state under
 * one mutex. runOneReady takes posted functions first, then due timers, and otherwise sleeps until
 * a running worker job posts or ends. advance steps now_ from one due time to the next and drains
 * at each stop.
 */
#include "testing/ManualLoop.h"

namespace corvantine::testing {

ManualLoop::ManualLoop(WallTime wallStart) : wallStart_(wallStart) {}

ManualLoop::~ManualLoop() {
    // The threads use the mutex and condition variable, so they must end before the members go.
    for (auto& t : threads_) t.join();
}

void ManualLoop::post(std::function<void()> fn) {
    {
        std::lock_guard lock(mutex_);
        ready_.push_back(std::move(fn));
    }
    changed_.notify_all();
}

MainLoop::Timer ManualLoop::postDelayed(Duration delay, std::function<void()> fn) {
    if (delay <= Duration::zero()) {
        post(std::move(fn));
        return Timer([] {});
    }
    std::lock_guard lock(mutex_);
    // The sequence breaks ties: two timers due at 50 get keys (50, 0) and (50, 1) and run in that
    // order.
    auto key = std::make_pair(now_ + delay, nextSequence_++);
    timers_.emplace(key, std::move(fn));
    return Timer([this, key] {
        std::lock_guard inner(mutex_);
        timers_.erase(key);
    });
}

MainLoop::TimePoint ManualLoop::now() const {
    std::lock_guard lock(mutex_);
    return now_;
}

MainLoop::WallTime ManualLoop::wallNow() const {
    std::lock_guard lock(mutex_);
    return wallStart_ + std::chrono::duration_cast<std::chrono::system_clock::duration>(now_.time_since_epoch());
}

void ManualLoop::runOnWorker(std::function<void()> job, WorkLane) {
    std::lock_guard lock(mutex_);
    // Counted before the thread starts, so runOneReady cannot report idle while the job has yet to
    // begin.
    ++outstandingJobs_;
    threads_.emplace_back([this, job = std::move(job)]() mutable {
        job();
        job = nullptr;  // what the job holds goes before the job counts as done
        {
            std::lock_guard inner(mutex_);
            --outstandingJobs_;
        }
        changed_.notify_all();
    });
}

bool ManualLoop::runOneReady() {
    std::function<void()> fn;
    {
        std::unique_lock lock(mutex_);
        for (;;) {
            if (!ready_.empty()) {
                fn = std::move(ready_.front());
                ready_.pop_front();
                break;
            }
            if (!timers_.empty() && timers_.begin()->first.first <= now_) {
                auto it = timers_.begin();
                fn = std::move(it->second);
                timers_.erase(it);
                break;
            }
            if (outstandingJobs_ == 0) return false;
            // A worker job is still running and will post its result: wait for it.
            changed_.wait(lock);
        }
    }
    // Called without the lock, because fn may itself call post, postDelayed or now.
    fn();
    return true;
}

std::size_t ManualLoop::runUntilIdle() {
    std::size_t count = 0;
    while (runOneReady()) ++count;
    return count;
}

void ManualLoop::advance(Duration by) {
    TimePoint target;
    {
        std::lock_guard lock(mutex_);
        target = now_ + by;
    }
    // From 0 with timers at 10 and 30 and a step of 20, the loop stops at 10, runs that timer,
    // then breaks because 30 is past 20.
    for (;;) {
        runUntilIdle();
        std::unique_lock lock(mutex_);
        if (timers_.empty() || timers_.begin()->first.first > target) break;
        now_ = timers_.begin()->first.first;
    }
    {
        std::lock_guard lock(mutex_);
        now_ = target;
    }
    runUntilIdle();
}

std::size_t ManualLoop::pendingTimers() const {
    std::lock_guard lock(mutex_);
    return timers_.size();
}

}  // namespace corvantine::testing
