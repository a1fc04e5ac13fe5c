#include "platform/linux/espeak/ToolProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

extern char** environ;

namespace corvantine::espeak {
namespace {

std::string errorText(int error) { return std::error_code(error, std::generic_category()).message(); }

// Blocks until `pid` has ended and reaps it.
void reap(pid_t pid) {
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
}

}  // namespace

Result<std::unique_ptr<ToolProcess>> ToolProcess::start(const std::vector<std::string>& argv) {
    if (argv.empty() || argv[0].empty() || argv[0][0] != '/') return fail("无法启动语音合成程序（路径无效）。");
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    // Descriptors of other components (sockets, pipes) are none of the tool's business.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);

    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    sigset_t all;
    sigfillset(&all);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    pid_t pid = 0;
    int error = posix_spawn(&pid, args[0], &actions, &attributes, args.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) return fail("无法启动语音合成程序（" + errorText(error) + "）。");
    return std::unique_ptr<ToolProcess>(new ToolProcess(pid));
}

ToolProcess::~ToolProcess() {
    if (!reaped_ && !terminated_) {
        kill(pid_, SIGKILL);
        reap(pid_);
    }
}

std::optional<int> ToolProcess::poll() {
    if (reaped_ || terminated_) return std::nullopt;
    int status = 0;
    pid_t r = waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
        reaped_ = true;
        return status;
    }
    if (r < 0 && errno == ECHILD) {
        // Reaped by someone else in the process: its status is lost.
        reaped_ = true;
        return W_EXITCODE(127, 0);
    }
    return std::nullopt;
}

void ToolProcess::terminate(MainLoop& loop) {
    if (terminated_) return;
    terminated_ = true;
    if (reaped_) return;
    kill(pid_, SIGKILL);
    pid_t pid = pid_;
    loop.runOnWorker([pid] { reap(pid); });
}

}  // namespace corvantine::espeak
