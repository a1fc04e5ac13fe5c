#include "web_sandbox.h"

#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

namespace desktop::web_sandbox {

bool available() {
    // Under a security policy that allows the user namespace but takes away its
    // capabilities, the first unshare succeeds and the second fails, as bubblewrap would.
    pid_t child = fork();
    if (child < 0) return false;
    if (child == 0) {
        if (unshare(CLONE_NEWUSER) != 0) _exit(1);
        if (unshare(CLONE_NEWNS) != 0) _exit(2);
        _exit(0);
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) return false;
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace desktop::web_sandbox
