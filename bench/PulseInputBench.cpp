// PulseAudio recording figures, against the run's test server (PULSE_SERVER and
// CORVANTINE_TEST_MIC_FIFO; start it with eval "$(scripts/services/pulseaudio.sh start)"):
//
// - FifoToFirstDeliveredSample: from writing 20 ms of tone into the test microphone's
//   FIFO to the first of its samples reaching the recording's sink on the pulse thread.
// - IdleCpu/<what>: processor time of the whole process over 3 s, in percent of one
//   core, with the connection alone (0), a recording of the test microphone while
//   nothing is written (1), and a recording of a source that delivers silence all the
//   time, as a microphone in a quiet room does (2: the server's null source, converted
//   from 48 kHz stereo to 16 kHz mono).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <numbers>
#include <optional>
#include <thread>

#include "platform/linux/pulse/PulseAudioInputs.h"

using namespace corvantine;
using namespace std::chrono_literals;

namespace {

const char* environmentValue(const char* name) {
    const char* value = std::getenv(name);
    return value && *value ? value : nullptr;
}

double cpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

SoundDevice source(const std::string& name) { return SoundDevice{0, name, name, false, true, false}; }

struct Backend {
    std::unique_ptr<MainLoop> loop = makeGLibMainLoop();
    std::shared_ptr<PulseConnection> connection;
    std::shared_ptr<AudioInputs> inputs;

    explicit Backend(const std::string& server) {
        connection = PulseConnection::start({server, 500ms, 5s});
        inputs = makePulseAudioInputs(*loop, connection);
        // The library never waits for the server; the benchmark does, once: for the
        // connection, and for the first reading of the playback streams.
        if (connection) {
            PulseConnection::Lock lock(*connection);
            connection->awaitContext(5s);
        }
        std::this_thread::sleep_for(300ms);
    }
};

/// The arrival of the first loud sample after `arm`.
struct Arrival {
    std::mutex mutex;
    std::condition_variable changed;
    bool armed = false;
    std::optional<std::chrono::steady_clock::time_point> at;

    AudioInputs::AudioSink sink() {
        return [this](const std::int16_t* samples, std::size_t count) {
            const auto now = std::chrono::steady_clock::now();
            std::lock_guard lock(mutex);
            if (!armed || at) return;
            for (std::size_t i = 0; i < count; ++i) {
                if (std::abs(samples[i]) > 1000) {
                    at = now;
                    changed.notify_all();
                    return;
                }
            }
        };
    }
    void arm() {
        std::lock_guard lock(mutex);
        armed = true;
        at.reset();
    }
    std::optional<std::chrono::steady_clock::time_point> wait(std::chrono::milliseconds limit) {
        std::unique_lock lock(mutex);
        changed.wait_for(lock, limit, [this] { return at.has_value(); });
        armed = false;
        return at;
    }
};

}  // namespace

static void FifoToFirstDeliveredSample(benchmark::State& state) {
    const char* server = environmentValue("PULSE_SERVER");
    const char* fifo = environmentValue("CORVANTINE_TEST_MIC_FIFO");
    if (!server || !fifo) {
        state.SkipWithError("PULSE_SERVER and CORVANTINE_TEST_MIC_FIFO are not set");
        return;
    }
    Backend backend(server);
    Arrival arrival;
    auto recording = backend.inputs->recordDevice(source("corvantine_test_mic"), arrival.sink(), {});
    if (!recording) {
        state.SkipWithError(recording.error().message().c_str());
        return;
    }
    const int fd = open(fifo, O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        state.SkipWithError("cannot open the test microphone's FIFO");
        return;
    }
    std::vector<std::int16_t> tone(AudioInputs::sampleRate / 50);
    for (std::size_t i = 0; i < tone.size(); ++i) {
        tone[i] = static_cast<std::int16_t>(16000 * std::sin(2 * std::numbers::pi * 440 * i / AudioInputs::sampleRate));
    }
    double worst = 0;
    for (auto _ : state) {
        arrival.arm();
        const auto start = std::chrono::steady_clock::now();
        if (write(fd, tone.data(), tone.size() * sizeof(std::int16_t)) < 0) {
            state.SkipWithError("cannot write into the FIFO");
            break;
        }
        const auto at = arrival.wait(2s);
        if (!at) {
            state.SkipWithError("nothing was delivered");
            break;
        }
        const double seconds = std::chrono::duration<double>(*at - start).count();
        worst = std::max(worst, seconds);
        state.SetIterationTime(seconds);
        std::this_thread::sleep_for(50ms);  // the next tone apart from this one
    }
    close(fd);
    state.counters["worst_ms"] = worst * 1000;
}
BENCHMARK(FifoToFirstDeliveredSample)->UseManualTime()->Iterations(50)->Unit(benchmark::kMillisecond);

static void IdleCpu(benchmark::State& state) {
    const char* server = environmentValue("PULSE_SERVER");
    if (!server) {
        state.SkipWithError("PULSE_SERVER is not set");
        return;
    }
    Backend backend(server);
    std::atomic<std::size_t> delivered{0};
    Result<std::unique_ptr<AudioStream>> recording = std::unique_ptr<AudioStream>();
    if (state.range(0) > 0) {
        const auto* name = state.range(0) == 1 ? "corvantine_test_mic" : "corvantine_silence";
        recording = backend.inputs->recordDevice(
            source(name), [&](const std::int16_t*, std::size_t count) { delivered += count; }, {});
        if (!recording) {
            state.SkipWithError(recording.error().message().c_str());
            return;
        }
    } else {
        backend.inputs->applications();  // the connection was made and read
    }
    std::this_thread::sleep_for(200ms);
    double percent = 0;
    std::size_t samples = 0;
    for (auto _ : state) {
        const auto before = delivered.load();
        const double cpu = cpuSeconds();
        const auto start = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(3s);
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        percent = 100 * (cpuSeconds() - cpu) / wall;
        samples = delivered.load() - before;
    }
    state.counters["cpu_percent"] = percent;
    state.counters["samples_per_s"] = static_cast<double>(samples) / 3;
}
BENCHMARK(IdleCpu)->Arg(0)->Arg(1)->Arg(2)->Iterations(1)->Unit(benchmark::kSecond);

BENCHMARK_MAIN();
