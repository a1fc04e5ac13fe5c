#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include <tl/expected.hpp>

namespace corvantine::process {

/// The process environment with every locale variable replaced by `LC_ALL=<locale>`:
/// the Apertium programs read and write UTF-8 only under a UTF-8 locale, and apt-cache's
/// output is parsed in the C locale. Any thread.
std::vector<std::string> environmentWithLocale(const std::string& locale);

/// The process environment as it is. Any thread.
std::vector<std::string> currentEnvironment();

/// Starts `argv[0]` (looked up on PATH) as a child process with `argv` — never through a
/// shell, so no text reaches a command line as code. Its standard input and output are
/// `inputFd` and `outputFd`, its standard error is /dev/null, it inherits no other
/// descriptor, starts with default signal dispositions and an empty signal mask, and
/// joins process group `group` (0: a new group whose leader is the child, so that one
/// kill reaches every process of a pipeline). Returns the child's pid or the errno of
/// the failure. Any thread.
tl::expected<pid_t, int> spawnChild(const std::vector<std::string>& argv, int inputFd, int outputFd, pid_t group,
                                    const std::vector<std::string>& environment);

/// Kills every process of `group` (when not 0) with SIGKILL and waits for each of
/// `pids`. A child that someone else already reaped is skipped. Any thread; returns once
/// no process of `pids` is left.
void killAndReap(pid_t group, const std::vector<pid_t>& pids);

/// Milliseconds left until `deadline`, at least 0, for poll(2).
int millisecondsUntil(std::chrono::steady_clock::time_point deadline);

struct CapturedRun {
    int exitCode = -1;  ///< the exit status; -1 when it ended by a signal
    std::string output; ///< standard output, at most the requested number of bytes
};

/// Runs `argv` to its end with standard input on /dev/null and collects its standard
/// output (more than `maxBytes` is discarded). A run that has not ended within `limit`
/// is killed. Empty when the program could not be started or was killed. Blocks the
/// calling thread: workers only.
std::optional<CapturedRun> runAndCapture(const std::vector<std::string>& argv, std::chrono::milliseconds limit,
                                         std::size_t maxBytes, const std::vector<std::string>& environment);

}  // namespace corvantine::process
