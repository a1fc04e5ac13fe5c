// On-device translation with Apertium (apertium-eng-spa and apertium-eng-cat installed):
// how long the first line takes after the user chose a pair, how long a warm 15-word
// sentence takes (the target is well under 10 ms, median), and how much memory a running
// pipeline holds.
#include <benchmark/benchmark.h>

#include <sys/types.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "platform/linux/apertium/ApertiumTranslationService.h"
#include "testing/ManualLoop.h"

using namespace corvantine;
using Clock = std::chrono::steady_clock;

namespace {

constexpr const char* kSentence = "We should meet tomorrow morning at the station and then walk to the old market.";

Result<std::string> translateOnce(testing::ManualLoop& loop, ApertiumTranslationService& service,
                                  const std::string& text, const char* target) {
    std::optional<Result<std::string>> out;
    spawn(loop, service.translate(text, "en", target), [&](Result<std::string> r) { out = std::move(r); });
    loop.runUntilIdle();
    return out ? std::move(*out) : Result<std::string>(fail("unfinished"));
}

double percentile(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    return v[static_cast<std::size_t>(p * static_cast<double>(v.size() - 1))];
}

// A memory figure of a process in kB from one of its /proc files ("status" VmRSS: all
// resident pages; "smaps_rollup" Pss: shared pages divided among their sharers, so the
// figures of one pipeline's processes add up to what the pipeline costs). 0 when gone.
long kilobytes(pid_t pid, const char* file, const char* field) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/" + file);
    std::string key;
    long value = 0;
    while (in >> key) {
        if (key == field) {
            in >> value;
            return value;
        }
        in.ignore(4096, '\n');
    }
    return 0;
}

// A fresh service per iteration: the pair is chosen (its pipeline starts in the
// background) and a line arrives right after. Arg 1: the line arrives without the pair
// having been chosen first (a cold pipeline started by the request itself).
void BM_FirstTranslationAfterChoosingPair(benchmark::State& state, const char* target) {
    bool choose = state.range(0) == 0;
    for (auto _ : state) {
        testing::ManualLoop loop;
        auto service = makeApertiumTranslationService(loop, ApertiumOptions{});
        auto start = Clock::now();
        if (choose) service->pairChosen("en", target);
        auto answer = translateOnce(loop, *service, kSentence, target);
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
        if (!answer) state.SkipWithError(answer.error().message().c_str());
    }
}
BENCHMARK_CAPTURE(BM_FirstTranslationAfterChoosingPair, es, "es")
    ->Arg(0)->Arg(1)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_FirstTranslationAfterChoosingPair, ca, "ca")
    ->Arg(0)->Arg(1)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

// One warm pipeline, the same 15-word sentence again and again; reports the median and
// 95th percentile of the per-request latency, and the pipeline's resident memory.
void BM_WarmSentence(benchmark::State& state, const char* target) {
    testing::ManualLoop loop;
    auto service = makeApertiumTranslationService(loop, ApertiumOptions{});
    if (auto warm = translateOnce(loop, *service, kSentence, target); !warm) {
        state.SkipWithError(warm.error().message().c_str());
        return;
    }
    std::vector<double> latencies;
    for (auto _ : state) {
        auto start = Clock::now();
        auto answer = translateOnce(loop, *service, kSentence, target);
        double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        state.SetIterationTime(seconds);
        latencies.push_back(seconds * 1000.0);
        if (!answer) {
            state.SkipWithError(answer.error().message().c_str());
            break;
        }
    }
    long rss = 0;
    long pss = 0;
    auto pids = service->pipelineProcesses("en", target);
    for (pid_t pid : pids) {
        rss += kilobytes(pid, "status", "VmRSS:");
        pss += kilobytes(pid, "smaps_rollup", "Pss:");
    }
    state.counters["median_ms"] = percentile(latencies, 0.5);
    state.counters["p95_ms"] = percentile(latencies, 0.95);
    state.counters["pipeline_rss_MB"] = static_cast<double>(rss) / 1024.0;
    state.counters["pipeline_pss_MB"] = static_cast<double>(pss) / 1024.0;
    state.counters["processes"] = static_cast<double>(pids.size());
}
BENCHMARK_CAPTURE(BM_WarmSentence, es, "es")->Iterations(300)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_WarmSentence, ca, "ca")->Iterations(300)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
