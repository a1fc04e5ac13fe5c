/*
 * Drives coroutine tasks on a hand-operated loop, so sleeps, worker jobs, host callbacks and
 * cancellation can be checked step by step. spawn() only queues a task; runUntilIdle() carries it
 * to its first wait, and a timer, worker, callback or cancel() then supplies the outcome. A later
 * turn of the loop resumes the coroutine, and its final Result goes to the function given to
 * spawn(). The coroutines write to test locals through pointers, so those locals must outlive the
 * task.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "runtime/Task.h"
#include "testing/ManualLoop.h"

using namespace corvantine;
using namespace std::chrono_literals;
using corvantine::testing::ManualLoop;

namespace {

// Logs each stage so that a test can see how far the task got. A cancelled sleep arrives as an
// error value, not an exception, so it must be checked and passed on by hand.
Task<Result<int>> sleepThenAnswer(MainLoop& loop, MainLoop::Duration delay, std::vector<std::string>* log) {
    log->push_back("start");
    auto slept = co_await sleepFor(delay);
    if (!slept) {
        log->push_back("cancelled");
        co_return fail(slept.error());
    }
    // The time comes from the loop's own clock, which makes the logged number exact: a 1s sleep
    // begun at 0 logs 1000.
    log->push_back("woke at " + std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                   loop.now().time_since_epoch())
                                                   .count()));
    co_return 42;
}

Task<Result<int>> twoSteps(MainLoop& loop, std::vector<std::string>* log) {
    auto first = co_await sleepThenAnswer(loop, 1s, log);
    // Returning the failed Result as it is keeps the cancellation error intact and stops the
    // second sleep from starting.
    if (!first) co_return first;
    auto second = co_await sleepThenAnswer(loop, 2s, log);
    if (!second) co_return second;
    co_return *first + *second;
}

}  // namespace

TEST(Task, SpawnedTaskStartsInALaterTurnAndSleepsInVirtualTime) {
    ManualLoop loop;
    std::vector<std::string> log;
    std::optional<Result<int>> result;
    auto handle = spawn(loop, twoSteps(loop, &log), [&](Result<int> r) { result = r; });
    EXPECT_TRUE(log.empty());  // nothing runs inside spawn
    loop.runUntilIdle();
    EXPECT_EQ(log, (std::vector<std::string>{"start"}));
    // Leaves the 1s timer one millisecond short, so the log must not grow yet.
    loop.advance(999ms);
    EXPECT_EQ(log.size(), 1u);
    loop.advance(1ms);
    // The second "start" shows that the finished inner task resumed its caller within the same
    // advance().
    EXPECT_EQ(log, (std::vector<std::string>{"start", "woke at 1000", "start"}));
    loop.advance(5s);
    ASSERT_TRUE(result.has_value());
    // One star opens the optional, the other the Result; 84 is 42 from each step.
    EXPECT_EQ(**result, 84);
    EXPECT_TRUE(handle.finished());
    // The clock stood at 1000 and advance(5s) takes it to 6000, yet the 2s sleep wakes at 3000.
    // Timers therefore see their own due time, not the end of the jump.
    EXPECT_EQ(log[3], "woke at 3000");
}

TEST(Task, CancellationWakesTheWaitAtOnceWithTheCancellationError) {
    ManualLoop loop;
    std::vector<std::string> log;
    std::optional<Result<int>> result;
    auto handle = spawn(loop, twoSteps(loop, &log), [&](Result<int> r) { result = r; });
    loop.runUntilIdle();
    handle.cancel();
    EXPECT_FALSE(result.has_value());  // woken in a later turn, not inside cancel()
    loop.runUntilIdle();
    ASSERT_TRUE(result.has_value());
    ASSERT_FALSE(*result);
    EXPECT_TRUE(result->error().isCancellation());
    EXPECT_EQ(loop.pendingTimers(), 0u);  // the sleep's timer was withdrawn
    // One "cancelled" and no second "start": twoSteps returned at its first check.
    EXPECT_EQ(log, (std::vector<std::string>{"start", "cancelled"}));
}

TEST(Task, CancelledBeforeStartEndsAtTheFirstWaitWithoutStartingIt) {
    ManualLoop loop;
    std::vector<std::string> log;
    std::optional<Result<int>> result;
    auto handle = spawn(loop, twoSteps(loop, &log), [&](Result<int> r) { result = r; });
    // Nothing has run yet, so the cancellation has to be remembered until the coroutine reaches
    // its first wait.
    handle.cancel();
    loop.runUntilIdle();
    ASSERT_TRUE(result && !*result);
    EXPECT_TRUE(result->error().isCancellation());
    EXPECT_EQ(loop.pendingTimers(), 0u);
}

namespace {
// The job writes through the pointer on the worker thread; awaiting its result before going on is
// what orders that write before the test's read.
Task<Result<std::string>> workerThenSleep(std::thread::id* workerThread) {
    auto computing = onWorker([workerThread] {
        *workerThread = std::this_thread::get_id();
        return std::string("computed");
    });
    auto value = co_await computing;
    if (!value) co_return value;
    auto slept = co_await sleepFor(10ms);
    if (!slept) co_return fail(slept.error());
    co_return *value + " and slept";
}

Task<Result<int>> failingWorker() {
    // The job itself returns a Result, and awaiting it gives that same Result<int> rather than one
    // nested in another.
    auto failing = onWorker([]() -> Result<int> { return fail("出错了"); });
    co_return co_await failing;
}
}  // namespace

TEST(Task, WorkerJobsRunOffTheMainThreadAndResumeOnIt) {
    ManualLoop loop;
    std::thread::id workerThread;
    std::thread::id resumedOn;
    std::optional<Result<std::string>> result;
    // The returned handle is dropped, and the task still runs to its end: letting go of a handle
    // does not cancel.
    spawn(loop, workerThenSleep(&workerThread), [&](Result<std::string> r) {
        resumedOn = std::this_thread::get_id();
        result = r;
    });
    loop.runUntilIdle();  // waits for the worker's result, then stops at the sleep
    EXPECT_NE(workerThread, std::this_thread::get_id());
    EXPECT_FALSE(result.has_value());
    loop.advance(10ms);
    ASSERT_TRUE(result && *result);
    EXPECT_EQ(**result, "computed and slept");
    EXPECT_EQ(resumedOn, std::this_thread::get_id());

    std::optional<Result<int>> failed;
    spawn(loop, failingWorker(), [&](Result<int> r) { failed = r; });
    loop.runUntilIdle();
    ASSERT_TRUE(failed && !*failed);
    EXPECT_EQ(failed->error().message(), "出错了");
    EXPECT_FALSE(failed->error().isCancellation());
}

namespace {
// Lets the test play the host: the completion is copied out for the test to call, and the returned
// function is what cancellation runs to abort the operation.
Task<Result<int>> awaitHostCallback(Completion<int>* stash, bool* aborted) {
    auto waiting = awaitCallback<int>([stash, aborted](MainLoop&, Completion<int> done) -> std::function<void()> {
        *stash = done;
        return [aborted] { *aborted = true; };
    });
    co_return co_await waiting;
}
}  // namespace

TEST(Task, CallbackWaitTakesTheFirstOutcomeOnly) {
    ManualLoop loop;
    Completion<int> done;
    bool aborted = false;
    std::optional<Result<int>> result;
    spawn(loop, awaitHostCallback(&done, &aborted),
          [&](Result<int> r) { result = r; });
    loop.runUntilIdle();
    // The completion starts out empty and becomes callable once the loop has run the task as far
    // as its wait.
    ASSERT_TRUE(done);
    // Completion from another thread, twice: the first counts.
    std::thread([&] {
        done(7);
        done(8);
    }).join();
    // Both calls were made before this turn, so the 7 must have been kept when 8 arrived, not
    // overwritten.
    loop.runUntilIdle();
    ASSERT_TRUE(result && *result);
    EXPECT_EQ(**result, 7);
    // A wait that ends with an answer must not run its abort function.
    EXPECT_FALSE(aborted);
}

TEST(Task, CancellingACallbackWaitAbortsTheOperationAndIgnoresItsLateAnswer) {
    ManualLoop loop;
    Completion<int> done;
    bool aborted = false;
    std::optional<Result<int>> result;
    auto handle = spawn(loop, awaitHostCallback(&done, &aborted),
                        [&](Result<int> r) { result = r; });
    loop.runUntilIdle();
    handle.cancel();
    // The abort runs inside cancel() itself; no turn of the loop lies between the two lines.
    EXPECT_TRUE(aborted);
    done(5);  // late answer of the abandoned operation
    loop.runUntilIdle();
    ASSERT_TRUE(result && !*result);
    EXPECT_TRUE(result->error().isCancellation());
}
