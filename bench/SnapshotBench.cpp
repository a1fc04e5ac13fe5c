// The console polls "snapshot" five times a second from two windows, on the UI thread:
// the reply with a full session must stay far below a millisecond.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "bridge/DesktopStudio.h"
#include "bridge/Unavailable.h"
#include "records/DesktopCommand.h"
#include "testing/ManualLoop.h"
#include "testing/StudioTestAccess.h"

using namespace corvantine;

namespace {

// Stops at 200 bytes, not characters: a Chinese character here takes three bytes in UTF-8. Whole
// pieces are appended, so the text can run over: seed 0 ends at 208. The seed picks the first
// piece and must not be negative, since it becomes an array index.
std::string hundredCharacters(int seed) {
    std::string text;
    const char* pieces[] = {"直播", "translation ", "字幕", "OBS ", "你好世界", "quick brown fox "};
    int i = seed;
    while (text.size() < 200) text += pieces[i++ % 6];
    return text;
}

void fillLines(Studio& studio, MainLoop& loop) {
    // Lines go straight into the studio's own list, so no submitting or translating is needed to
    // get a full session.
    auto& lines = StudioTestAccess::lines(studio);
    for (int i = 0; i < 400; ++i) {
        Line line;
        line.id = Uuid::make();
        // 997 and 400 share no factor, so the 400 offsets are all different but out of order: 0,
        // 197, 394, 191 ms and so on.
        line.created = loop.wallNow() + std::chrono::milliseconds(i * 997 % 400);
        line.source = hundredCharacters(i);
        line.target = hundredCharacters(i + 3);
        line.sourceLanguage = "zh";
        line.targetLanguage = "en";
        line.state = i % 3 == 0 ? Delivery::played : Delivery::subtitle;
        lines.push_back(std::move(line));
    }
}

void BM_Snapshot400Lines(benchmark::State& state) {
    testing::ManualLoop loop;
    DesktopStudio bridge(loop, makeBarePlatform(nullptr, nullptr));
    fillLines(bridge.studio(), loop);
    std::size_t bytes = 0;
    std::vector<double> calls;
    for (auto _ : state) {
        auto begin = std::chrono::steady_clock::now();
        auto reply = bridge.command(R"({"action":"snapshot"})");
        // The elapsed time is worked out before push_back runs, so growth of the vector stays out
        // of the sample.
        calls.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - begin).count());
        bytes = reply->size();
        benchmark::DoNotOptimize(reply);
    }
    // Per call, as the console sees it (wall time).
    std::sort(calls.begin(), calls.end());
    state.counters["call_p50_us"] = calls[calls.size() / 2];
    // Needs the sorted order. The index is rounded down: with 1000 calls, 0.99 × 999 gives 989.
    state.counters["call_p99_us"] = calls[static_cast<std::size_t>(0.99 * static_cast<double>(calls.size() - 1))];
    state.counters["reply_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_Snapshot400Lines)->Unit(benchmark::kMicrosecond)->MinTime(2.0);

void BM_DecodePreferences100Terms(benchmark::State& state) {
    std::string command = R"({"action":"preferences","preferences":{"sourceLanguage":"zh","targetLanguage":"en","voiceId":"system:en-us","talkMode":"continuous","glossary":[)";
    for (int i = 0; i < 100; ++i) {
        if (i) command += ",";
        // The number splits the raw strings, so i = 7 gives source "术语7号直播间" and target "term
        // number 7".
        command += R"({"source":"术语)" + std::to_string(i) + R"(号直播间","target":"term number )" + std::to_string(i) + R"("})";
    }
    command += "]}}";
    for (auto _ : state) {
        auto decoded = decodeCommand(command);
        benchmark::DoNotOptimize(decoded);
    }
}
BENCHMARK(BM_DecodePreferences100Terms)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
