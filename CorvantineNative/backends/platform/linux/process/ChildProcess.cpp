/*
 * Spawns programs with posix_spawnp and, in runAndCapture, runs one to its end while gathering its
 * output. That path makes a pipe, starts the child as leader of its own group through spawnChild,
 * reads until end of file or the deadline, then reaps the child itself or leaves that to
 * killAndReap. A child started with group 0 is registered in childprocesses under its pid, which
 * is also its group id, and the entry has to be dropped once the child is reaped.
 */
#include "platform/linux/process/ChildProcess.h"

#include "runtime/ChildProcesses.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

extern char** environ;

namespace corvantine::process {
namespace {

// The equals signs keep the match exact for two names: LANGUAGE_X=1 stays in the environment,
// while anything beginning with LC_ goes.
bool isLocaleVariable(std::string_view entry) {
    return entry.starts_with("LC_") || entry.starts_with("LANG=") || entry.starts_with("LANGUAGE=");
}

// The result borrows the strings' buffers, so `texts` must outlive it unchanged. The closing null
// marks the end of the array for exec: two texts give three pointers.
std::vector<char*> pointers(const std::vector<std::string>& texts) {
    std::vector<char*> out;
    out.reserve(texts.size() + 1);
    for (const auto& t : texts) out.push_back(const_cast<char*>(t.c_str()));
    out.push_back(nullptr);
    return out;
}

void closeQuietly(int fd) {
    if (fd >= 0) ::close(fd);
}

}  // namespace

std::vector<std::string> environmentWithLocale(const std::string& locale) {
    std::vector<std::string> out;
    for (char** e = environ; e && *e; ++e) {
        std::string_view entry(*e);
        if (!isLocaleVariable(entry)) out.emplace_back(entry);
    }
    out.push_back("LC_ALL=" + locale);
    return out;
}

std::vector<std::string> currentEnvironment() {
    std::vector<std::string> out;
    for (char** e = environ; e && *e; ++e) out.emplace_back(*e);
    return out;
}

tl::expected<pid_t, int> spawnChild(const std::vector<std::string>& argv, int inputFd, int outputFd, pid_t group,
                                    const std::vector<std::string>& environment) {
    if (argv.empty() || argv.front().empty()) return tl::unexpected(ENOENT);

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);

    // File actions run in the order they are added, so both dup2 calls must precede the closefrom,
    // which closes the original descriptors. A dup2 copy loses close-on-exec, so pipe ends opened
    // with O_CLOEXEC still reach the child.
    posix_spawn_file_actions_adddup2(&actions, inputFd, STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, outputFd, STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    // Descriptors other parts of the program opened without O_CLOEXEC must not keep
    // pipes or sockets alive in the engine's processes.
    posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);

    sigset_t none;
    sigemptyset(&none);
    sigset_t defaults;
    sigemptyset(&defaults);
    for (int s : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGCHLD, SIGUSR1, SIGUSR2}) sigaddset(&defaults, s);
    // A blocked mask and ignored signals both survive exec, so each is reset; otherwise a child
    // could inherit an ignored SIGPIPE and keep writing to a closed pipe.
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setpgroup(&attr, group);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    auto args = pointers(argv);
    auto env = pointers(environment);
    pid_t pid = 0;
    int rc = posix_spawnp(&pid, args[0], &actions, &attr, args.data(), env.data());

    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawnp returns the error number itself, so errno is not consulted.
    if (rc != 0) return tl::unexpected(rc);
    // A new group is stopped as a whole when the program closes while it still runs.
    if (group == 0) childprocesses::track(pid);
    return pid;
}

void killAndReap(pid_t group, const std::vector<pid_t>& pids) {
    // The group is killed before any wait, since the waits below block until each child has ended.
    // Without a group, each pid is killed just before its own wait. ECHILD ends the loop, and only
    // EINTR repeats it.
    if (group > 0) ::kill(-group, SIGKILL);
    for (pid_t pid : pids) {
        if (group <= 0) ::kill(pid, SIGKILL);
        while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
    if (group > 0) childprocesses::forget(group);
}

int millisecondsUntil(std::chrono::steady_clock::time_point deadline) {
    // Rounding up matters: 0.3 ms left becomes 1, where 0 would make poll return at once and look
    // like a timeout. The upper bound keeps the cast within int.
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) return 0;
    if (left > 1'000'000) return 1'000'000;
    return static_cast<int>(left);
}

std::optional<CapturedRun> runAndCapture(const std::vector<std::string>& argv, std::chrono::milliseconds limit,
                                         std::size_t maxBytes, const std::vector<std::string>& environment) {
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) return std::nullopt;
    int devNull = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (devNull < 0) {
        closeQuietly(pipeFds[0]);
        closeQuietly(pipeFds[1]);
        return std::nullopt;
    }
    auto pid = spawnChild(argv, devNull, pipeFds[1], 0, environment);
    closeQuietly(devNull);
    // The parent's copy of the write end has to go, or the read below would never see end of file
    // after the child exits.
    closeQuietly(pipeFds[1]);
    if (!pid) {
        closeQuietly(pipeFds[0]);
        return std::nullopt;
    }

    const auto deadline = std::chrono::steady_clock::now() + limit;
    CapturedRun run;
    bool timedOut = false;
    char buffer[16384];
    for (;;) {
        pollfd p{pipeFds[0], POLLIN, 0};
        int ready = ::poll(&p, 1, millisecondsUntil(deadline));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) {
            timedOut = true;
            break;
        }
        ssize_t n = ::read(pipeFds[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        // Reading goes on past the limit so that the child does not block on a full pipe. With
        // maxBytes 20000, a first read of 16384 leaves room for 3616, and later bytes are dropped.
        std::size_t room = maxBytes > run.output.size() ? maxBytes - run.output.size() : 0;
        run.output.append(buffer, std::min<std::size_t>(room, static_cast<std::size_t>(n)));
    }
    closeQuietly(pipeFds[0]);

    if (timedOut) {
        killAndReap(*pid, {*pid});
        return std::nullopt;
    }
    // Output ended: the program is exiting. Still bound the wait, in case it closed its
    // output and went on running.
    int status = 0;
    for (;;) {
        // WNOHANG lets this loop share the deadline already partly used up by the reading.
        pid_t done = ::waitpid(*pid, &status, WNOHANG);
        if (done == *pid) {
            childprocesses::forget(*pid);
            break;
        }
        if (done < 0 && errno != EINTR) {
            childprocesses::forget(*pid);
            return std::nullopt;
        }
        if (millisecondsUntil(deadline) == 0) {
            killAndReap(*pid, {*pid});
            return std::nullopt;
        }
        // With no descriptors, this poll is merely a 5 ms pause between checks.
        pollfd none{-1, 0, 0};
        ::poll(&none, 0, 5);
    }
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

}  // namespace corvantine::process
