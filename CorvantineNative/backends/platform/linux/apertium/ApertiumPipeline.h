#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "ModeFile.h"
#include "runtime/Result.h"

namespace corvantine::apertium {

/// Time limits of a pipeline. Every wait on the engine ends by one of them.
struct PipelineLimits {
    /// A request may take this long, plus `perKilobyte` for every 1024 bytes of its
    /// block, up to `longest`. A request that overruns kills the pipeline.
    std::chrono::milliseconds base{10'000};
    std::chrono::milliseconds perKilobyte{200};
    std::chrono::milliseconds longest{100'000};
    /// Waiting for an earlier request of the same pair to finish.
    std::chrono::milliseconds queue{110'000};
    /// The answer to the first request after the programs started: they load their
    /// dictionaries first (about half a second on a desktop).
    std::chrono::milliseconds startup{30'000};
};

/// One pair's running Apertium pipeline: the mode's programs connected stdout to stdin,
/// all in one process group of their own, fed null-flush blocks.
///
/// Thread-safe. Requests are served one at a time (a later one waits for the earlier);
/// `translate` and `warmUp` block the calling worker up to their time limit, starting
/// the programs when they are not running and starting them anew when they died. A
/// request during which the programs die, stall or answer out of step fails, and the
/// programs are killed so that the next request starts fresh ones. `stop` kills and
/// reaps every process at once, from any thread, also while a request is running; after
/// it every request fails. Programs that end between requests (killed from outside,
/// crashed) are reaped at once by a thread of the pipeline's own that watches them, so
/// no zombie waits for the next request; the next request starts them anew.
class ApertiumPipeline {
public:
    ApertiumPipeline(std::vector<Stage> stages, PipelineLimits limits);
    ~ApertiumPipeline();  // stops the pipeline

    ApertiumPipeline(const ApertiumPipeline&) = delete;
    ApertiumPipeline& operator=(const ApertiumPipeline&) = delete;

    /// Translates `text` (UTF-8; invalid sequences are replaced, NUL bytes become
    /// spaces). A text of blanks only comes back unchanged without touching the engine.
    /// Workers only.
    Result<std::string> translate(std::string_view text);

    /// Starts the programs if needed and waits until they answer, so that the next
    /// request is fast. Workers only.
    Result<void> warmUp();

    /// Kills and reaps every process; later requests fail. Any thread, idempotent.
    void stop();

    /// Ends the programs while no request runs, so that they give back their memory; the
    /// next request starts them anew (with the start-up time limit). A request under way
    /// is left alone: then the programs keep running and the answer is false. Any thread;
    /// never blocks on the engine.
    bool rest();

    /// The pids of the running programs, first stage first (empty when not running).
    std::vector<pid_t> processIds() const;

    /// Called on the worker when all of a request's block except its final NUL has been
    /// written: until that byte is sent the programs cannot answer, so a test can act
    /// on the pipeline at a well-defined moment "mid-request". Receives the process
    /// group. Set before the first request.
    void setRequestProbe(std::function<void(pid_t)> probe) { probe_ = std::move(probe); }

private:
    Result<void> ensureRunningLocked();
    Result<void> startLocked();
    void teardownLocked();
    bool anyStageExitedLocked();
    Result<std::string> exchangeLocked(const std::string& block, std::chrono::steady_clock::time_point deadline,
                                       bool probe);
    std::chrono::milliseconds limitFor(std::size_t bytes) const;
    // `processes_` held.
    void endProcessesLocked();
    void reapEndedLocked();
    void wakeReaper();
    /// The reaper thread: waits for a program to end (or to be told the set changed).
    void watchProcesses();

    const std::vector<Stage> stages_;
    const PipelineLimits limits_;
    const std::vector<std::string> environment_;
    std::function<void(pid_t)> probe_;

    // Held by the one request in progress; guards the descriptors and `fresh_`.
    std::timed_mutex io_;
    int input_ = -1;   // our end of the first program's standard input (a socket)
    int output_ = -1;  // the last program's standard output
    bool fresh_ = false;  // started and not yet answered a block

    // Guards the processes; never held while waiting on the engine.
    mutable std::mutex processes_;
    std::vector<pid_t> pids_;
    std::vector<int> pidfds_;  // one per pid (-1: none could be had; then reaped per request)
    pid_t group_ = 0;
    bool stopped_ = false;
    bool ended_ = false;  // a program ended and was reaped since the last request looked
    bool closing_ = false;
    int wake_ = -1;  // an eventfd that tells the reaper to look at the set again
    std::thread reaper_;
};

}  // namespace corvantine::apertium
