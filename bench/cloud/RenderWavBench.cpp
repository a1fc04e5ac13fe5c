// render_wav of a 10-second line from the fake MiniMax service on loopback TLS, sent as
// fast as it can write: time from call to file, the part of it that is ours rather than
// the network's, and peak memory. Also the two local steps alone (hex decoding of the
// line, writing its WAV file) and, when the run's keyring is up, one key read.
//
//   RenderWavBench [renders]     (default 30)
//
// Overhead beyond the network = (server accepted the connection − call) + (call returned −
// server wrote its last frame): validation, configuration, key, temporary file, and after
// the last frame the decoding of it, the WAV write and the final move.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sys/resource.h>
#include <vector>

#include "adapters/audio/wav.h"
#include "adapters/tts/minimax_events.h"
#include "config/config_location.h"
#include "credential/local_key_provider.h"
#include "support/memory_key_store.h"
#include "support/minimax_fake.h"
#include "voice.h"

namespace fs = std::filesystem;
using namespace tavq_lib::testing;
using Clock = std::chrono::steady_clock;

namespace {

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

long peak_rss_kb() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

struct Stats {
    double median, p90, max;
};
Stats stats(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return {v[v.size() / 2], v[std::min(v.size() - 1, v.size() * 9 / 10)], v.back()};
}
void print(const char* what, const Stats& s) {
    std::printf("%-44s median %8.2f ms   p90 %8.2f ms   max %8.2f ms\n", what, s.median, s.p90, s.max);
}

}  // namespace

int main(int argc, char** argv) {
    const int renders = argc > 1 ? std::max(1, std::atoi(argv[1])) : 30;
    constexpr std::size_t kSamples = 240'000;  // 10 s at 24 kHz
    constexpr std::size_t kPerFrame = 4'800;   // 200 ms a frame, as the service streams
    std::vector<std::int16_t> line(kSamples);
    for (std::size_t i = 0; i < kSamples; ++i) line[i] = static_cast<std::int16_t>((i * 7919) % 65536 - 32768);

    MiniMaxBehaviour behaviour;
    for (std::size_t at = 0; at < kSamples; at += kPerFrame)
        behaviour.after_text.emplace_back(audio_frame(std::span(line).subspan(at, kPerFrame)));
    behaviour.after_text.emplace_back(kTaskFinished);

    TestPki pki(cloud_hosts());
    WsTestServer server(pki, minimax_script(behaviour));
    std::string dir_pattern = (fs::temp_directory_path() / "corvantine-bench.XXXXXX").string();
    if (::mkdtemp(dir_pattern.data()) == nullptr) return 1;
    const fs::path dir = dir_pattern;
    std::ofstream(dir / "config.json") << "{}";
    ::setenv("TAVQ_CONFIG", (dir / "config.json").c_str(), 1);
    ::setenv("CORVANTINE_TEST_HOSTS", server.rule("api.minimaxi.com").c_str(), 1);
    ::setenv("CORVANTINE_TEST_CA_FILE", pki.ca_file().c_str(), 1);
    tavq_lib::config::init_config(dir);
    MemoryKeyStore store;
    store.items["TAVQ/tts/minimax/api_key"] = "sk-bench";
    desktop::voice::RenderOptions options;
    options.store = &store;

    const long rss_before = peak_rss_kb();
    std::vector<double> total, overhead, before_connect, after_last_frame;
    for (int i = 0; i < renders; ++i) {
        const auto path = dir / ("line" + std::to_string(i) + ".wav");
        const auto start = Clock::now();
        auto done = desktop::voice::render_wav("十秒钟的一句话。", "zh", "voice", path.string(), options);
        const auto end = Clock::now();
        if (!done) {
            std::fprintf(stderr, "render failed: %s\n", done.error().c_str());
            return 1;
        }
        auto record = server.records().back();
        total.push_back(ms(end - start));
        before_connect.push_back(ms(record.accepted_at - start));
        after_last_frame.push_back(ms(end - record.last_sent_at));
        overhead.push_back(before_connect.back() + after_last_frame.back());
        fs::remove(path);
    }
    const long rss_after = peak_rss_kb();

    std::vector<double> decode, write;
    const std::string hex = hex_of(line);
    for (int i = 0; i < renders; ++i) {
        auto t0 = Clock::now();
        auto samples = tavq_lib::tts::minimax::decode_hex_samples(hex);
        auto t1 = Clock::now();
        auto written = tavq_lib::audio::write_pcm_wav(dir / "w.wav", 24000, *samples);
        auto t2 = Clock::now();
        if (!written) return 1;
        decode.push_back(ms(t1 - t0));
        write.push_back(ms(t2 - t1));
    }

    std::printf("render_wav, 10 s line (%zu samples, %zu frames), %d renders\n", kSamples,
                kSamples / kPerFrame, renders);
    print("call to file", stats(total));
    print("overhead beyond the network", stats(overhead));
    print("  call to connection accepted", stats(before_connect));
    print("  last frame written to file in place", stats(after_last_frame));
    print("hex decoding of the whole line", stats(decode));
    print("write_pcm_wav of the whole line", stats(write));
    std::printf("%-44s %ld KB before the renders, %ld KB after (+%ld KB)\n", "peak resident memory", rss_before,
                rss_after, rss_after - rss_before);
    if (std::getenv("CORVANTINE_KEYRING_PID") != nullptr) {
        tavq_lib::credential::LocalKeyProvider keyring;
        keyring.set_key("TAVQ/bench/api_key", "sk-bench");
        std::vector<double> reads;
        for (int i = 0; i < renders; ++i) {
            auto t0 = Clock::now();
            auto key = keyring.read_key("TAVQ/bench/api_key");
            reads.push_back(ms(Clock::now() - t0));
            if (!key) return 1;
        }
        print("Secret Service key read", stats(reads));
    }
    fs::remove_all(dir);
    return 0;
}
