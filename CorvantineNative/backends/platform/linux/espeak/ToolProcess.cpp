#include "platform/linux/espeak/ToolProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "platform/linux/process/ChildProcess.h"
#include "runtime/ChildProcesses.h"

namespace corvantine::espeak {
namespace {

std::string errorText(int error) { return std::error_code(error, std::generic_category()).message(); }

// Blocks until `pid` has ended, reaps it and forgets its group.
void reap(pid_t pid) {
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    childprocesses::forget(pid);
}

}  // namespace

Result<std::unique_ptr<ToolProcess>> ToolProcess::start(const std::vector<std::string>& argv) {
    if (argv.empty() || argv[0].empty() || argv[0][0] != '/') return fail("无法启动语音合成程序（路径无效）。");
    // The tool reads its text from a file and writes a file: nothing on its standard streams.
    const int devNull = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (devNull < 0) return fail("无法启动语音合成程序（" + errorText(errno) + "）。");
    auto pid = process::spawnChild(argv, devNull, devNull, 0, process::currentEnvironment());
    ::close(devNull);
    if (!pid) return fail("无法启动语音合成程序（" + errorText(pid.error()) + "）。");
    return std::unique_ptr<ToolProcess>(new ToolProcess(*pid));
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
        childprocesses::forget(pid_);
        return status;
    }
    if (r < 0 && errno == ECHILD) {
        // Reaped by someone else in the process: its status is lost.
        reaped_ = true;
        childprocesses::forget(pid_);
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
