#include <fcntl.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <csignal>
#include <filesystem>
#include <future>
#include <mutex>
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

// A burst of slow jobs of one kind fills only its own lane: speech work still runs, and
// the lane never runs more of them at once than its bound.
TEST(GLibMainLoop, ASaturatedLaneNeverDelaysSpeech) {
    auto loop = makeGLibMainLoop();
    std::mutex mutex;
    std::condition_variable changed;
    bool released = false;
    int running = 0, most = 0, finished = 0;
    constexpr int burst = 12;
    for (WorkLane lane : {WorkLane::packages, WorkLane::translation, WorkLane::cloudRender, WorkLane::fileRead}) {
        for (int i = 0; i < burst; ++i) {
            loop->runOnWorker(
                [&] {
                    std::unique_lock lock(mutex);
                    most = std::max(most, ++running);
                    changed.wait(lock, [&] { return released; });
                    --running;
                    ++finished;
                    changed.notify_all();
                },
                lane);
        }
    }
    std::promise<void> spoke;
    loop->runOnWorker([&] { spoke.set_value(); }, WorkLane::speech);
    // A bound on the wait, not a pause: the speech job answers at once unless it starves.
    EXPECT_EQ(spoke.get_future().wait_for(10s), std::future_status::ready);
    {
        std::lock_guard lock(mutex);
        EXPECT_LE(most, 4 * 3);  // each lane holds at most a few threads
        released = true;
    }
    changed.notify_all();
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return finished == 4 * burst; });
}

// Closing a process whose workers are blocked (a hung pipeline child, a job that never
// returns, a job still queued) ends it promptly: queued jobs never run, child processes
// are stopped (one that ignores SIGTERM too), the working folder left in use is removed.
// The helper's standard output reaches end-of-file only when the helper and its children
// have all gone.
TEST(GLibMainLoop, ExitNeverWaitsForBlockedWorkers) {
    char scratch[] = "/tmp/corvantine-exit-XXXXXX";
    ASSERT_NE(::mkdtemp(scratch), nullptr);
    const std::filesystem::path folder = std::filesystem::path(scratch) / "line";
    int out[2];
    ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    const char* argv[] = {PROCESS_EXIT_HELPER, folder.c_str(), nullptr};
    pid_t helper = 0;
    ASSERT_EQ(posix_spawn(&helper, PROCESS_EXIT_HELPER, &actions, nullptr, const_cast<char**>(argv), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);

    std::string output;
    const auto begin = std::chrono::steady_clock::now();
    bool ended = false;
    while (std::chrono::steady_clock::now() - begin < 10s) {
        pollfd p{out[0], POLLIN, 0};
        if (::poll(&p, 1, 1000) <= 0) continue;
        char buffer[256];
        const ssize_t n = ::read(out[0], buffer, sizeof buffer);
        if (n <= 0) {
            ended = true;
            break;
        }
        output.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(out[0]);
    if (!ended) ::kill(helper, SIGKILL);
    int status = 0;
    ::waitpid(helper, &status, 0);
    ASSERT_TRUE(ended) << "the helper (or its child) still ran after 10 s; output: " << output;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_NE(output.find("blocked\n"), std::string::npos) << output;
    EXPECT_EQ(output.find("queued job ran"), std::string::npos) << output;
    EXPECT_FALSE(std::filesystem::exists(folder)) << "the working folder is left behind";
    std::error_code ignored;
    std::filesystem::remove_all(scratch, ignored);
}
