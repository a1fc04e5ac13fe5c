#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "runtime/MainLoop.h"

namespace corvantine::testing {

/// A main loop with virtual time for tests. Nothing runs until the test drives the loop
/// with `runUntilIdle` or `advance`; time moves only through `advance`. The thread that
/// created the loop is its main thread.
///
/// Worker jobs run on real threads; `runUntilIdle` waits for every outstanding job to
/// return (each posts its result before returning), so worker results arrive
/// deterministically, without sleeping.
class ManualLoop final : public MainLoop {
public:
    /// Virtual time starts at zero; wall-clock time starts at `wallStart`.
    explicit ManualLoop(WallTime wallStart = WallTime(std::chrono::milliseconds(1'780'000'000'000)));
    ~ManualLoop() override;

    void post(std::function<void()> fn) override;
    Timer postDelayed(Duration delay, std::function<void()> fn) override;
    TimePoint now() const override;
    WallTime wallNow() const override;
    void runOnWorker(std::function<void()> job, WorkLane lane = WorkLane::speech) override;

    /// Runs posted functions and due timers until none is ready and no worker job is
    /// outstanding. Returns the number of functions run.
    std::size_t runUntilIdle();

    /// Moves virtual time forward by `by`, running every timer in due order (and what
    /// each posts) at its own instant, then runs until idle at the new time.
    void advance(Duration by);

    /// Pending timers (not cancelled, not yet run).
    std::size_t pendingTimers() const;

private:
    struct TimerEntry {
        TimePoint due;
        std::uint64_t sequence;
    };

    bool runOneReady();

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::function<void()>> ready_;
    std::map<std::pair<TimePoint, std::uint64_t>, std::function<void()>> timers_;
    std::uint64_t nextSequence_ = 0;
    TimePoint now_{};
    WallTime wallStart_;
    int outstandingJobs_ = 0;
    std::vector<std::thread> threads_;
};

}  // namespace corvantine::testing
