// A program that ends while its workers are blocked, for the exit test: one job waits on a
// translation pipeline's child that would run for ten minutes, one waits on a pipe that
// nobody writes, and one more is queued behind them; a second child ignores SIGTERM, and
// a working folder (argv[1], made here) is still in use. It prints "blocked" once both
// jobs run, then returns from main with the loop still held by a static.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <latch>
#include <string>
#include <vector>

#include "platform/linux/process/ChildProcess.h"
#include "runtime/ExitCleanup.h"
#include "runtime/MainLoop.h"

extern char** environ;

using namespace corvantine;

int main(int argc, char** argv) {
    if (argc != 2) return 4;
    static const std::unique_ptr<MainLoop> loop = makeGLibMainLoop();
    std::vector<std::string> environment;
    for (char** entry = environ; *entry; ++entry) environment.emplace_back(*entry);
    // The children keep the helper's standard output, so the test sees them gone.
    auto child = process::spawnChild({"sleep", "600"}, STDIN_FILENO, STDOUT_FILENO, 0, environment);
    if (!child) return 2;
    // An ignored signal stays ignored across exec: only SIGKILL ends this one.
    auto stubborn = process::spawnChild({"sh", "-c", "trap '' TERM; exec sleep 600"}, STDIN_FILENO, STDOUT_FILENO,
                                        0, environment);
    if (!stubborn) return 2;
    const std::filesystem::path folder = argv[1];
    std::filesystem::create_directories(folder / "inside");
    std::ofstream(folder / "inside" / "speech.wav") << "RIFF";
    exitcleanup::track(folder);
    int never[2];
    if (::pipe(never) != 0) return 3;

    static std::latch started(2);
    const pid_t pid = *child;
    loop->runOnWorker(
        [pid] {
            started.count_down();
            int status = 0;
            ::waitpid(pid, &status, 0);
        },
        WorkLane::translation);
    loop->runOnWorker(
        [fd = never[0]] {
            started.count_down();
            char c;
            if (::read(fd, &c, 1) < 0) return;
        },
        WorkLane::translation);
    loop->runOnWorker([] { std::fputs("queued job ran\n", stdout); std::fflush(stdout); }, WorkLane::translation);
    started.wait();
    std::fputs("blocked\n", stdout);
    std::fflush(stdout);
    return 0;
}
