// PulseAudio backend figures, against the run's test server (PULSE_SERVER; start it with
// eval "$(scripts/services/pulseaudio.sh start)"):
//
// - PlaybackToFirstRecordedSample: from asking for a file to be played on the virtual
//   microphone to the arrival of its first non-silent sample at the source meeting
//   programs record from (corvantine_vmic_input). The arrival is that of the recorder's
//   5 ms piece holding the sample, so the figure is an upper bound.
// - IdleCpuWithSubscription: processor time of the whole process (loop, pulse thread)
//   over 3 s with the device subscription active and nothing happening, in percent of
//   one core.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <filesystem>

#include "PulseTestSupport.h"
#include "platform/linux/pulse/PulseAudioDevices.h"
#include "platform/linux/pulse/PulseDevicePlayback.h"

using namespace corvantine;
using namespace corvantine::testing;
using namespace std::chrono_literals;

namespace {

struct Backend {
    std::unique_ptr<MainLoop> loop = makeGLibMainLoop();
    std::shared_ptr<PulseConnection> connection;
    std::unique_ptr<PulseAudioDevices> devices;
    std::unique_ptr<PulseDevicePlayback> playback;

    explicit Backend(const std::string& server) {
        connection = PulseConnection::start({server, 500ms, 5s});
        devices = std::make_unique<PulseAudioDevices>(*loop, connection);
        playback = std::make_unique<PulseDevicePlayback>(*loop, connection, *devices);
        // The devices are answered from the server's last reading: wait for the first.
        runGLibUntil([this] { return !devices->all().empty(); }, 5s);
    }
};

double cpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

}  // namespace

static void PlaybackToFirstRecordedSample(benchmark::State& state) {
    std::string problem;
    const auto server = sharedPulseServer(&problem);
    if (!server) {
        state.SkipWithError(problem.c_str());
        return;
    }
    Backend backend(*server);
    std::optional<SoundDevice> vmic;
    for (const auto& device : backend.devices->all()) {
        if (device.id == "corvantine_vmic") vmic = device;
    }
    if (!vmic) {
        state.SkipWithError("the test server has no corvantine_vmic");
        return;
    }
    const auto file = std::filesystem::temp_directory_path() / "corvantine-pulse-bench.wav";
    writeWav(file, toneBursts(1.0, 22'050, 0.5f), 22'050);
    PulseRecorder recorder(backend.connection, "corvantine_vmic_input", 48'000);
    if (!recorder.waitReady()) {
        state.SkipWithError("cannot record corvantine_vmic_input");
        return;
    }

    double worst = 0;
    for (auto _ : state) {
        recorder.clear();
        bool ended = false;
        const auto start = std::chrono::steady_clock::now();
        spawn(*backend.loop, backend.playback->writeVerifiedAudio(file.string(), *vmic, {}),
              [&](Result<void>) { ended = true; });
        std::optional<std::chrono::steady_clock::time_point> heard;
        runGLibUntil(
            [&] {
                heard = recorder.firstLoudArrival(0.05f);
                return heard.has_value();
            },
            3s);
        if (!heard) {
            state.SkipWithError("nothing was recorded");
            break;
        }
        const double seconds = std::chrono::duration<double>(*heard - start).count();
        worst = std::max(worst, seconds);
        state.SetIterationTime(seconds);
        backend.playback->stop();
        runGLibUntil([&] { return ended; }, 3s);
    }
    state.counters["worst_ms"] = worst * 1000;
    std::filesystem::remove(file);
}
BENCHMARK(PlaybackToFirstRecordedSample)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);

static void IdleCpuWithSubscription(benchmark::State& state) {
    std::string problem;
    const auto server = sharedPulseServer(&problem);
    if (!server) {
        state.SkipWithError(problem.c_str());
        return;
    }
    Backend backend(*server);
    int changes = 0;
    auto observation = backend.devices->observe([&] { ++changes; });
    backend.devices->all();
    runGLibUntil([] { return false; }, 200ms);  // let the connection settle and announce itself
    changes = 0;
    double percent = 0;
    for (auto _ : state) {
        const double before = cpuSeconds();
        const auto start = std::chrono::steady_clock::now();
        runGLibUntil([] { return false; }, 3s);
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        percent = 100 * (cpuSeconds() - before) / wall;
    }
    state.counters["cpu_percent"] = percent;
    state.counters["notifications"] = changes;
}
BENCHMARK(IdleCpuWithSubscription)->Iterations(1)->Unit(benchmark::kSecond);

BENCHMARK_MAIN();
