#include "runtime/ChildProcesses.h"

#include <csignal>
#include <mutex>
#include <set>

namespace corvantine::childprocesses {
namespace {

struct Groups {
    std::mutex mutex;
    std::set<pid_t> alive;
};

// Never destroyed: worker threads may still reap children while the process exits.
Groups& groups() {
    static Groups* g = new Groups;
    return *g;
}

}  // namespace

void track(pid_t group) {
    if (group <= 0) return;
    auto& g = groups();
    std::lock_guard lock(g.mutex);
    g.alive.insert(group);
}

void forget(pid_t group) {
    auto& g = groups();
    std::lock_guard lock(g.mutex);
    g.alive.erase(group);
}

void killAll() {
    auto& g = groups();
    std::lock_guard lock(g.mutex);
    for (pid_t group : g.alive) ::kill(-group, SIGKILL);
    g.alive.clear();
}

}  // namespace corvantine::childprocesses
