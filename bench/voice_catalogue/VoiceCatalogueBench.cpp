// What a user waits for in the voice console: checking and fingerprinting a recording at
// the 20 MB limit before a clone, building the catalogue from a large file and many
// clones, and reading a large MiniMax voice list.
#include <benchmark/benchmark.h>

#include "adapters/tts/voices/voice_info.h"
#include "domain/clone_store.h"
#include "voice_catalog.h"
#include "voice_fixtures.h"
#include "voice_sample.h"

namespace {

using namespace desktop::voice;
using namespace desktop::voice::testing;

void BM_ReadAndFingerprintSample(benchmark::State& state) {
    const auto folder = make_temp_folder("voice-bench");
    // 300 s of mono 16-bit at 34 kHz: 20.4 MB, just under the limit.
    const auto path = write_wav(folder / "limit.wav", {.rate = 34000, .frames = 300 * 34000});
    for (auto _ : state) {
        auto bytes = read_sample(path);
        if (!bytes) state.SkipWithError(bytes.error().c_str());
        benchmark::DoNotOptimize(fingerprint_bytes(*bytes));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(fs::file_size(path)));
    fs::remove_all(folder);
}
BENCHMARK(BM_ReadAndFingerprintSample)->Unit(benchmark::kMillisecond);

void BM_LocalCatalog(benchmark::State& state) {
    const auto folder = make_temp_folder("voice-bench");
    const auto entries = static_cast<int>(state.range(0));
    auto array = nlohmann::ordered_json::array();
    for (int i = 0; i < entries; ++i)
        array.push_back({{"id", "minimax:voice-" + std::to_string(i)}, {"name", "音色 " + std::to_string(i)}});
    put(folder / "voice-catalog.json", array.dump());
    std::vector<tavq_lib::domain::CloneRecord> records;
    for (int i = 0; i < 100; ++i) {
        auto record = tavq_lib::domain::CloneRecord::pending("corvantine-" + std::to_string(i), "2026-11-23", 1,
                                                             std::string(64, 'a'), tavq_lib::domain::CloneMode::stability);
        record.status = i % 2 ? tavq_lib::domain::CloneStatus::active : tavq_lib::domain::CloneStatus::failed;
        records.push_back(record);
    }
    (void)tavq_lib::domain::CloneStore(folder).save(records);
    for (auto _ : state) benchmark::DoNotOptimize(local_catalog(folder));
    fs::remove_all(folder);
}
BENCHMARK(BM_LocalCatalog)->Arg(100)->Arg(2000)->Unit(benchmark::kMicrosecond);

void BM_ParseVoiceList(benchmark::State& state) {
    nlohmann::json document;
    for (int i = 0; i < state.range(0); ++i)
        document["system_voice"].push_back(
            {{"voice_id", "voice-" + std::to_string(i)}, {"description", {"描述 " + std::to_string(i)}}});
    document["base_resp"] = {{"status_code", 0}};
    const auto text = document.dump();
    for (auto _ : state)
        benchmark::DoNotOptimize(tavq_lib::tts::voices::parse_voice_list(nlohmann::json::parse(text)));
}
BENCHMARK(BM_ParseVoiceList)->Arg(2000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
