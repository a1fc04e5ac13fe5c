#pragma once

#include <sys/types.h>

namespace corvantine::childprocesses {

/// The process groups of the library's child processes (translation pipelines, package
/// manager runs), so that closing the program can stop them instead of waiting for them.
/// Every function is thread-safe.

/// Remembers the process group `group` (its leader's pid) as alive.
void track(pid_t group);

/// Forgets `group`: call it once its processes have been reaped, before the id can be
/// reused, so a later `killAll` never reaches a stranger.
void forget(pid_t group);

/// Kills every remembered group with SIGKILL (their owners still reap them) and stops
/// remembering them. For the process's exit.
void killAll();

}  // namespace corvantine::childprocesses
