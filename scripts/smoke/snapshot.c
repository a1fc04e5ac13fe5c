/* Smoke demo for libCorvantineNative: one console command through the C entry points.
 * Sends {"action":"snapshot"} (or the command given as the first argument) and prints
 * the reply. Runs on the process's initial thread, as the library requires. */
#include <stdio.h>

#include "CorvantineNative.h"

int main(int argc, char **argv) {
    const char *command = argc > 1 ? argv[1] : "{\"action\":\"snapshot\"}";
    char *reply = corvantine_command(command);
    if (reply == NULL) {
        fputs("原生库没有给出回复。/ The library gave no reply.\n", stderr);
        return 1;
    }
    puts(reply);
    corvantine_free(reply);
    return 0;
}
