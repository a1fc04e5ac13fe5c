#pragma once

#include <sys/types.h>

#include <chrono>

namespace corvantine::childprocesses {

/// The process groups of the library's child processes (translation pipelines, package
/// manager runs), so that closing the program can stop them instead of waiting for them.
/// Every function is thread-safe.

/// Remembers the process group `group` (its leader's pid) as alive.
void track(pid_t group);

/// Forgets `group`: call it once its processes have been reaped, before the id can be
/// reused, so a later `killAll` never reaches a stranger.
void forget(pid_t group);

/// Ends every remembered group and stops remembering them, for the process's exit (or a
/// worker pool's end): SIGTERM first, then SIGKILL for what is still there after
/// `grace`. Returns within about `grace`. While waiting it reaps the groups' children
/// that have ended, so that a group whose owner cannot reap now (the main thread is
/// the one exiting) is not waited for in vain; owners then find them gone (ECHILD).
void endAll(std::chrono::milliseconds grace = std::chrono::milliseconds(200));

}  // namespace corvantine::childprocesses
