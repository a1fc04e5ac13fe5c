// What one line costs the main thread on its way through the studio: submit, the worker
// and its translation request with the 120-second guard, the answer, the subtitle — with
// the session already full (200 kept lines, so every new line also drops the oldest).
// The translation itself is answered at once; only the studio's own machinery is timed.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>
#include <vector>

#include "testing/StudioHarness.h"
#include "testing/StudioTestAccess.h"

using namespace corvantine;
using namespace corvantine::testing;

namespace {

double percentile99(const std::vector<double>& values) {
    std::vector<double> sorted = values;
    std::sort(sorted.begin(), sorted.end());
    return sorted[static_cast<std::size_t>(0.99 * static_cast<double>(sorted.size() - 1))];
}

void fillSession(Studio& studio, MainLoop& loop) {
    auto& lines = StudioTestAccess::lines(studio);
    for (int i = 0; i < 200; ++i) {
        Line line;
        line.id = Uuid::make();
        line.created = loop.wallNow();
        line.source = "我们今天在直播间里聊一聊实时翻译 " + std::to_string(i);
        line.target = "Today in the stream we talk about live translation " + std::to_string(i);
        line.sourceLanguage = "zh";
        line.targetLanguage = "en";
        line.state = Delivery::subtitle;
        lines.push_back(std::move(line));
    }
}

// Muted: the line ends as a subtitle.
void BM_LineToSubtitle(benchmark::State& state) {
    StudioHarness h;
    h.useStandardDevices();
    Studio& studio = h.makeStudio();
    fillSession(studio, h.loop);
    for (auto _ : state) {
        studio.submit("我们今天在直播间里聊一聊实时翻译");
        h.loop.runUntilIdle();
        h.answerTranslation(std::string("Today in the stream we talk about live translation"));
    }
    if (studio.lines().back().state != Delivery::subtitle) state.SkipWithError("the line did not end as a subtitle");
}
BENCHMARK(BM_LineToSubtitle)->Unit(benchmark::kMicrosecond)->Repetitions(10)->ComputeStatistics("p99", percentile99);

// Unmuted: the line is spoken by a broadcast that answers at once.
void BM_LineToPlayed(benchmark::State& state) {
    StudioHarness h;
    h.useStandardDevices();
    Studio& studio = h.makeStudio();
    fillSession(studio, h.loop);
    studio.setMuted(false);
    for (auto _ : state) {
        studio.submit("我们今天在直播间里聊一聊实时翻译");
        h.loop.runUntilIdle();
        h.answerTranslation(std::string("Today in the stream we talk about live translation"));
        h.broadcast->plays.clear();
    }
    if (studio.lines().back().state != Delivery::played) state.SkipWithError("the line was not played");
}
BENCHMARK(BM_LineToPlayed)->Unit(benchmark::kMicrosecond)->Repetitions(10)->ComputeStatistics("p99", percentile99);

}  // namespace

BENCHMARK_MAIN();
