#pragma once

#include <sys/types.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "runtime/MainLoop.h"
#include "runtime/Result.h"

namespace corvantine::espeak {

/// A command-line tool run as a child process, watched by polling.
///
/// Main thread only. The process is reaped exactly once — by `poll`, by the worker job
/// that `terminate` starts, or by the destructor — and it is signalled only before it
/// has been reaped, so a signal can never reach a recycled process id.
class ToolProcess {
public:
    /// Starts `argv[0]` (an absolute path; no search, no shell) with `argv` and the
    /// current environment through `process::spawnChild` (its own process group, known to
    /// the exit's clean-up); its standard streams go to /dev/null and no other descriptor
    /// is inherited. Fails with a message naming the system's error.
    static Result<std::unique_ptr<ToolProcess>> start(const std::vector<std::string>& argv);

    ~ToolProcess();
    ToolProcess(const ToolProcess&) = delete;
    ToolProcess& operator=(const ToolProcess&) = delete;

    pid_t pid() const { return pid_; }

    /// The wait status once the process has ended (reaping it); none while it runs or
    /// after `terminate`.
    std::optional<int> poll();

    /// Kills the process (it has nothing worth finishing: its output is abandoned) and
    /// reaps it on a worker of `loop`. Later calls do nothing.
    void terminate(MainLoop& loop);

    /// `terminate` has been called.
    bool terminated() const { return terminated_; }

private:
    explicit ToolProcess(pid_t pid) : pid_(pid) {}

    const pid_t pid_;
    bool reaped_ = false;
    bool terminated_ = false;
};

}  // namespace corvantine::espeak
