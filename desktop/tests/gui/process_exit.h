// Waiting for the program under test to end, from a test process that is not its parent.
#pragma once

#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

namespace desktop::testing {

/// Waits at most `seconds` for the process `pid` to end (through a pidfd); true once it
/// has. Without a pidfd, true when the process is already gone.
inline bool wait_for_exit(pid_t pid, int seconds) {
    int fd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    if (fd < 0) return kill(pid, 0) != 0;
    pollfd p{fd, POLLIN, 0};
    bool ended = poll(&p, 1, seconds * 1000) == 1;
    close(fd);
    return ended;
}

}  // namespace desktop::testing
