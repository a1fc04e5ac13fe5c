// A line is translated on the UI thread's loop: protecting a full glossary (matching,
// placeholders) must cost far below a millisecond next to the engine's own time.
// Compiling the expression costs more; it happens on a worker, once per glossary.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "runtime/Text.h"
#include "studio/Preferences.h"
#include "studio/TranslationJob.h"
#include "testing/ManualLoop.h"

using namespace corvantine;

namespace {

// 100 terms: half English product words, half Chinese phrases, of varied lengths.
std::vector<GlossaryEntry> hundredTerms() {
    const char* english[] = {"OBS", "AI", "stream", "overlay", "scene", "bitrate", "encoder", "Twitch", "chat", "mod"};
    const char* chinese[] = {"直播间", "弹幕", "礼物", "主播", "粉丝团", "连麦", "字幕", "虚拟麦克风", "音色", "翻译"};
    std::vector<GlossaryEntry> glossary;
    for (int i = 0; i < 50; ++i) {
        std::string n = std::to_string(i / 10);
        glossary.push_back({std::string(english[i % 10]) + (i < 10 ? "" : n), "EN-" + std::to_string(i)});
        glossary.push_back({std::string(chinese[i % 10]) + (i < 10 ? "" : n), "ZH-" + std::to_string(i)});
    }
    return glossary;
}

// About 500 user-perceived characters of mixed Chinese and English with ~30 terms.
std::string mixedText() {
    const char* pieces[] = {"今天在直播间用OBS推流，", "the bitrate is fine and the encoder works. ", "弹幕说字幕太小了，",
                            "AI translation keeps up with chat; ", "连麦的时候虚拟麦克风的音色很好。", "scene2 overlay3 "};
    std::string text;
    for (int i = 0; text::characterCount(text) < 500; ++i) text += pieces[i % 6];
    return text;
}

Task<Result<std::string>> instantEngine(std::string text) { co_return text; }

Result<std::string> renderOnce(testing::ManualLoop& loop, const TranslationJob& job) {
    std::optional<Result<std::string>> out;
    spawn(loop, render(job, [](std::string text) { return instantEngine(std::move(text)); }),
          [&](Result<std::string> r) { out = std::move(r); });
    loop.runUntilIdle();
    return std::move(*out);
}

double p99(const std::vector<double>& v) {
    std::vector<double> sorted = v;
    std::sort(sorted.begin(), sorted.end());
    return sorted[static_cast<std::size_t>(0.99 * static_cast<double>(sorted.size() - 1))];
}

void BM_Render100Terms500Characters(benchmark::State& state) {
    testing::ManualLoop loop;
    TranslationJob job{Uuid::make(), mixedText(), "zh", "en", hundredTerms()};
    auto check = renderOnce(loop, job);
    if (!check) {
        state.SkipWithError(check.error().message().c_str());
        return;
    }
    for (auto _ : state) {
        auto result = renderOnce(loop, job);
        benchmark::DoNotOptimize(result);
    }
    state.counters["text_chars"] = static_cast<double>(text::characterCount(job.source));
}
BENCHMARK(BM_Render100Terms500Characters)->Unit(benchmark::kMicrosecond)->Repetitions(10)->ComputeStatistics("p99", p99);

// Every render with a glossary not seen before (more glossaries than the cache keeps):
// building and compiling the expression each time, on a worker.
void BM_Render100TermsFirstUse(benchmark::State& state) {
    testing::ManualLoop loop;
    std::vector<TranslationJob> jobs;
    for (int i = 0; i < 32; ++i) {
        auto glossary = hundredTerms();
        glossary.back().source += "v" + std::to_string(i);
        jobs.push_back(TranslationJob{Uuid::make(), mixedText(), "zh", "en", std::move(glossary)});
    }
    std::size_t next = 0;
    for (auto _ : state) {
        auto result = renderOnce(loop, jobs[next++ % jobs.size()]);
        benchmark::DoNotOptimize(result);
    }
}
BENCHMARK(BM_Render100TermsFirstUse)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ComputeStatistics("p99", p99);

// The same text without a glossary: what the procedure itself adds.
void BM_RenderNoGlossary(benchmark::State& state) {
    testing::ManualLoop loop;
    TranslationJob job{Uuid::make(), mixedText(), "zh", "en", {}};
    for (auto _ : state) {
        auto result = renderOnce(loop, job);
        benchmark::DoNotOptimize(result);
    }
}
BENCHMARK(BM_RenderNoGlossary)->Unit(benchmark::kMicrosecond);

void BM_ValidatePreferences100Terms(benchmark::State& state) {
    StudioPreferences preferences;
    preferences.glossary = hundredTerms();
    for (auto _ : state) {
        auto result = validated(preferences);
        benchmark::DoNotOptimize(result);
    }
}
BENCHMARK(BM_ValidatePreferences100Terms)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
