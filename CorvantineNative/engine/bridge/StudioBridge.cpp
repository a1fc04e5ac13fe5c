// The four C entry points. Each forwards to the process's one bridge object, made at the
// first call on the main thread and never destroyed.
#include <sys/types.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>

#include "bridge/DesktopStudio.h"
#include "CorvantineNative.h"
#include "runtime/Text.h"

namespace corvantine {
namespace {

// The main thread is the process's initial thread, whose thread id is the process id.
bool onMainThread() { return gettid() == getpid(); }

void refuseOffMainThread(const char* entry) {
    std::fprintf(stderr, "libCorvantineNative: %s called off the main thread; the call was refused.\n", entry);
}

// Never destroyed, like the bridge: the loop's workers are shut down when the process
// exits (queued jobs dropped, child processes stopped, running jobs abandoned), so
// closing the program never waits for them.
MainLoop& mainLoop() {
    static MainLoop* loop = makeGLibMainLoop().release();
    return *loop;
}

// Main thread only.
DesktopStudio& shared() {
    static DesktopStudio* bridge = new DesktopStudio(mainLoop(), makeLinuxPlatform(mainLoop()));
    return *bridge;
}

char* copyReply(const std::string& text) {
    char* reply = static_cast<char*>(std::malloc(text.size() + 1));
    if (reply == nullptr) return nullptr;
    std::memcpy(reply, text.data(), text.size());
    reply[text.size()] = '\0';
    return reply;
}

}  // namespace
}  // namespace corvantine

using namespace corvantine;

extern "C" void corvantine_attach(void* window, CorvantineCloudRender render, CorvantineObsWrite obs_write,
                                  CorvantineObsRelease obs_release) {
    if (!onMainThread()) {
        refuseOffMainThread("corvantine_attach");
        return;
    }
    try {
        shared().attach(window, HostCallbacks{render, obs_write, obs_release});
    } catch (const std::exception& error) {
        std::fprintf(stderr, "libCorvantineNative: attach failed: %s\n", error.what());
    } catch (...) {
        std::fprintf(stderr, "libCorvantineNative: attach failed.\n");
    }
}

extern "C" void corvantine_attach_cloud(const CorvantineCloudSpeech* cloud) {
    if (!onMainThread()) {
        refuseOffMainThread("corvantine_attach_cloud");
        return;
    }
    try {
        shared().attachCloud(cloud);
    } catch (...) {
        std::fprintf(stderr, "libCorvantineNative: attaching the cloud services failed.\n");
    }
}

extern "C" char* corvantine_command(const char* command_json) {
    if (!onMainThread()) {
        refuseOffMainThread("corvantine_command");
        return nullptr;
    }
    try {
        std::string text = command_json ? text::toValidUtf8(command_json) : std::string();
        auto reply = shared().command(text);
        return reply ? copyReply(*reply) : nullptr;
    } catch (...) {
        return nullptr;
    }
}

extern "C" void corvantine_free(char* reply) { std::free(reply); }

extern "C" void corvantine_language_options(void* context, CorvantineLanguageOptionsCallback callback) {
    if (callback == nullptr) return;
    try {
        // The bridge is made and used on the main thread only, even when asked from another.
        mainLoop().post([context, callback] {
            try {
                shared().languageOptions([context, callback](std::optional<std::string> json) {
                    callback(context, json ? json->c_str() : nullptr);
                });
            } catch (...) {
                callback(context, nullptr);
            }
        });
    } catch (...) {
        // Out of memory before anything was scheduled: there is no way left to answer.
    }
}
