/* Preloaded into the program under test: when the process runs its exit hooks (exit(),
 * not _exit()), writes an empty file named by its process id into the folder
 * CORVANTINE_TEST_EXIT_MARKERS. The native library ends its workers and child processes
 * in such a hook, so a test sees here that the program's exit gives it the chance. */
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

__attribute__((destructor)) static void mark_exit(void) {
    const char* folder = getenv("CORVANTINE_TEST_EXIT_MARKERS");
    if (folder == NULL) return;
    char path[4096];
    if (snprintf(path, sizeof path, "%s/%ld", folder, (long)getpid()) >= (int)sizeof path) return;
    int fd = open(path, O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd >= 0) close(fd);
}
