#include <glib.h>
#include <gtest/gtest.h>

#include <thread>

#include "runtime/Task.h"

using namespace corvantine;
using namespace std::chrono_literals;

namespace {
Task<Result<int>> sleepAndCompute(std::thread::id* worker) {
    auto slept = co_await sleepFor(20ms);
    if (!slept) co_return fail(slept.error());
    auto computing = onWorker([worker] {
        *worker = std::this_thread::get_id();
        return 6 * 7;
    });
    co_return co_await computing;
}
}  // namespace

// The real loop: a task with a timer and a worker job completes when the default
// context is iterated, and resumes on the thread that iterates it.
TEST(GLibMainLoop, RunsTasksOnTheDefaultContext) {
    auto loop = makeGLibMainLoop();
    std::thread::id worker;
    std::optional<Result<int>> result;
    std::thread::id resumedOn;
    spawn(*loop, sleepAndCompute(&worker), [&](Result<int> r) {
        result = r;
        resumedOn = std::this_thread::get_id();
    });
    // Bounded by the test's own time limit; each iteration blocks until a source is ready.
    while (!result) g_main_context_iteration(nullptr, TRUE);
    ASSERT_TRUE(*result);
    EXPECT_EQ(**result, 42);
    EXPECT_EQ(resumedOn, std::this_thread::get_id());
    EXPECT_NE(worker, std::this_thread::get_id());
}

TEST(GLibMainLoop, CancelledTimerNeverRuns) {
    auto loop = makeGLibMainLoop();
    bool ran = false;
    bool after = false;
    auto timer = loop->postDelayed(5ms, [&] { ran = true; });
    timer.cancel();
    loop->postDelayed(30ms, [&] { after = true; });
    while (!after) g_main_context_iteration(nullptr, TRUE);
    EXPECT_FALSE(ran);
    timer.cancel();  // harmless twice
}
