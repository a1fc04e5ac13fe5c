#include "runtime/ChildProcesses.h"

#include <poll.h>
#include <sys/wait.h>

#include <cerrno>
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

void endAll(std::chrono::milliseconds grace) {
    std::set<pid_t> ending;
    {
        auto& g = groups();
        std::lock_guard lock(g.mutex);
        ending.swap(g.alive);
    }
    for (pid_t group : ending) ::kill(-group, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + grace;
    for (;;) {
        std::erase_if(ending, [](pid_t group) {
            siginfo_t info{};
            while (::waitid(P_PGID, static_cast<id_t>(group), &info, WEXITED | WNOHANG) == 0 && info.si_pid != 0) {
                info = {};
            }
            return ::kill(-group, 0) != 0 && errno == ESRCH;
        });
        if (ending.empty() || std::chrono::steady_clock::now() >= deadline) break;
        ::poll(nullptr, 0, 5);
    }
    for (pid_t group : ending) ::kill(-group, SIGKILL);
}

}  // namespace corvantine::childprocesses
