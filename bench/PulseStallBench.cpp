// How long the console waits for "refresh" and "list_apps" when the sound server answers
// late: the whole library (the Linux platform behind `DesktopStudio`) on a private
// PulseAudio server of its own, which is frozen with SIGSTOP for 3 s while the two
// commands are sent again and again. The replies come from what the library already
// knows and must not wait for the server (under 5 ms).
//
// - RepliesWhileTheServerIsFrozen/refresh, …/list_apps: mean and longest reply time over
//   the frozen 3 s (counters mean_ms, max_ms; replies = how many were sent).
// - RepliesWhileTheServerAnswers/…: the same with the server running, for comparison.
//
// Needs scripts/services/pulseaudio.sh (it starts the private server itself).
#include <benchmark/benchmark.h>
#include <glib.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "PulseTestSupport.h"
#include "bridge/DesktopStudio.h"
#include "bridge/Platform.h"

using namespace corvantine;
using namespace corvantine::testing;
using namespace std::chrono_literals;

namespace {

/// The library on a private server, with settings in a folder of its own.
struct Library {
    PrivatePulseServer server;
    std::filesystem::path settings;
    std::unique_ptr<MainLoop> loop;
    std::unique_ptr<DesktopStudio> bridge;

    bool start(std::string* problem) {
        if (!server.running()) {
            *problem = "could not start a private PulseAudio with scripts/services/pulseaudio.sh";
            return false;
        }
        std::string pattern = (std::filesystem::temp_directory_path() / "corvantine-stall-bench.XXXXXX").string();
        if (!mkdtemp(pattern.data())) {
            *problem = "no temporary folder";
            return false;
        }
        settings = pattern;
        setenv("XDG_CONFIG_HOME", settings.c_str(), 1);
        setenv("PULSE_SERVER", server.server().c_str(), 1);
        loop = makeGLibMainLoop();
        bridge = std::make_unique<DesktopStudio>(*loop, makeLinuxPlatform(*loop));
        // Ready once the devices of the first reading have reached the studio.
        runGLibUntil([&] { return !bridge->studio().devices().empty(); }, 10s);
        if (bridge->studio().devices().empty()) {
            *problem = "the library never saw the server's devices";
            return false;
        }
        return true;
    }

    ~Library() {
        server.resume();
        bridge.reset();
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
        std::error_code ignored;
        if (!settings.empty()) std::filesystem::remove_all(settings, ignored);
    }
};

Library* library(benchmark::State& state) {
    static std::unique_ptr<Library> shared;
    static std::string problem;
    if (!shared && problem.empty()) {
        shared = std::make_unique<Library>();
        if (!shared->start(&problem)) shared.reset();
    }
    if (!shared) state.SkipWithError(problem.c_str());
    return shared.get();
}

void measure(benchmark::State& state, const char* action, bool frozen) {
    Library* lib = library(state);
    if (!lib) return;
    const std::string command = std::string(R"({"action":")") + action + "\"}";
    for (auto _ : state) {
        if (frozen && !lib->server.pause()) {
            state.SkipWithError("could not freeze the server");
            return;
        }
        double total = 0;
        double longest = 0;
        std::size_t replies = 0;
        const auto until = std::chrono::steady_clock::now() + 3s;
        while (std::chrono::steady_clock::now() < until) {
            const auto start = std::chrono::steady_clock::now();
            auto reply = lib->bridge->command(command);
            const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
            benchmark::DoNotOptimize(reply);
            total += ms;
            longest = std::max(longest, ms);
            ++replies;
            // What the replies started (a language check) runs between them, as in the
            // program's own loop.
            g_main_context_iteration(nullptr, FALSE);
            g_usleep(2000);
        }
        if (frozen) lib->server.resume();
        state.counters["mean_ms"] = total / static_cast<double>(replies);
        state.counters["max_ms"] = longest;
        state.counters["replies"] = static_cast<double>(replies);
        // Let the thawed server's answers settle before the next measurement.
        runGLibUntil([] { return false; }, 500ms);
    }
}

}  // namespace

static void RepliesWhileTheServerIsFrozen(benchmark::State& state, const char* action) {
    measure(state, action, true);
}
static void RepliesWhileTheServerAnswers(benchmark::State& state, const char* action) {
    measure(state, action, false);
}

BENCHMARK_CAPTURE(RepliesWhileTheServerIsFrozen, refresh, "refresh")->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(RepliesWhileTheServerIsFrozen, list_apps, "list_apps")->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(RepliesWhileTheServerAnswers, refresh, "refresh")->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(RepliesWhileTheServerAnswers, list_apps, "list_apps")->Iterations(1)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
