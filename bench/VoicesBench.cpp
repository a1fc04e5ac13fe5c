// Time to render one 12-word English line with each system-voice renderer: the
// espeak-ng library into a CAF file, and the espeak-ng command line (the default
// English voice) into a WAV file. Both run as tasks on the real GLib loop, as in the
// program; the command-line figure includes its 40 ms polling.
#include <benchmark/benchmark.h>
#include <glib.h>
#include <stdlib.h>

#include <filesystem>
#include <optional>
#include <string>

#include "platform/linux/espeak/EspeakVoices.h"

using namespace corvantine;

namespace {

const std::string line = "Thank you all for joining the stream tonight, let us get started.";

class Folder {
public:
    Folder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "corvantine-voices-bench-XXXXXX").string();
        path = mkdtemp(pattern.data());
    }
    ~Folder() {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
    std::string path;
};

Result<std::string> run(MainLoop& loop, Task<Result<std::string>> task) {
    std::optional<Result<std::string>> result;
    spawn(loop, std::move(task), [&](Result<std::string> r) { result = std::move(r); });
    while (!result) g_main_context_iteration(nullptr, TRUE);
    return std::move(*result);
}

void BM_RenderSystemEnglishLine(benchmark::State& state) {
    auto loop = makeGLibMainLoop();
    espeak::EspeakVoices voices(*loop);
    Folder folder;
    for (auto _ : state) {
        auto path = run(*loop, voices.renderSystem(line, "gmw/en-US", "en-US", folder.path));
        if (!path) state.SkipWithError(path.error().message().c_str());
    }
}
BENCHMARK(BM_RenderSystemEnglishLine)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RenderDefaultEnglishLine(benchmark::State& state) {
    auto loop = makeGLibMainLoop();
    espeak::EspeakVoices voices(*loop);
    Folder folder;
    for (auto _ : state) {
        auto path = run(*loop, voices.renderDefaultEnglish(line, folder.path));
        if (!path) state.SkipWithError(path.error().message().c_str());
    }
}
BENCHMARK(BM_RenderDefaultEnglishLine)->Unit(benchmark::kMillisecond)->UseRealTime();

// Building the voice list (espeak-ng reads every voice file): paid once, at start-up.
void BM_ListVoices(benchmark::State& state) {
    auto loop = makeGLibMainLoop();
    for (auto _ : state) {
        espeak::EspeakVoices voices(*loop);
        benchmark::DoNotOptimize(voices.voices().size());
    }
}
BENCHMARK(BM_ListVoices)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
