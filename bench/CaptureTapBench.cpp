// The recording's audio callback runs on the sound server's audio thread for every
// fragment (10 ms at 16 kHz is 160 samples): it must append, count and, ten times a
// second, hand the level over — nothing that could make the server drop audio. These
// figures are the cost of one callback of the microphone capture and of the peer
// listener's hand-off, with a recognition session that only copies the samples.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstring>
#include <vector>

#include "input/InputLevelMeter.h"
#include "input/MicrophoneCapture.h"
#include "input/PeerListening.h"
#include "testing/FakeAudioInputs.h"
#include "testing/ManualLoop.h"

using namespace corvantine;

namespace {

/// A loop that counts what is posted and runs nothing: the bench measures the audio
/// thread only.
class CountingLoop final : public MainLoop {
public:
    std::atomic<std::size_t> posted{0};
    void post(std::function<void()>) override { posted.fetch_add(1, std::memory_order_relaxed); }
    Timer postDelayed(Duration, std::function<void()>) override { return Timer([] {}); }
    TimePoint now() const override { return TimePoint{}; }
    WallTime wallNow() const override { return WallTime{}; }
    void runOnWorker(std::function<void()> job, WorkLane) override { job(); }
};

/// Copies appended samples into a fixed buffer, as a recognizer's input queue would.
class CopyingSession final : public RecognitionSession {
public:
    void append(const std::int16_t* samples, std::size_t count) override {
        if (count > buffer_.size()) count = buffer_.size();
        std::memcpy(buffer_.data(), samples, count * sizeof(std::int16_t));
        benchmark::DoNotOptimize(buffer_.data());
    }
    void start(std::function<void(RecognitionEvent)>) override {}
    void endAudio() override {}
    void cancel() override {}

private:
    std::vector<std::int16_t> buffer_ = std::vector<std::int16_t>(4096);
};

class CopyingRecognizers final : public SpeechRecognizers {
public:
    bool supports(const std::string&) override { return true; }
    std::shared_ptr<RecognitionSession> makeSession(const std::string&) override {
        return std::make_shared<CopyingSession>();
    }
    void warmUp(const std::string&) override {}
};

std::vector<std::int16_t> speechLike(std::size_t count) {
    std::vector<std::int16_t> samples(count);
    for (std::size_t i = 0; i < count; ++i) samples[i] = static_cast<std::int16_t>((i * 7919) % 20000 - 10000);
    return samples;
}

void BM_LevelMeter(benchmark::State& state) {
    InputLevelMeter meter(16000);
    auto samples = speechLike(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(meter.add(samples.data(), samples.size()));
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_LevelMeter)->Arg(160)->Arg(2048);

void BM_MicrophoneCallback(benchmark::State& state) {
    CountingLoop loop;
    auto audio = std::make_shared<testing::FakeAudioInputs>();
    const SoundDevice microphone{1, "mic", "麦克风", false, true, false};
    auto capture = MicrophoneCapture::create(
        loop, {audio, std::make_shared<CopyingRecognizers>(), [&] { return std::vector<SoundDevice>{microphone}; },
               std::make_shared<MicrophoneRecognitionQueue>(loop)});
    if (!capture->listen(microphone, "en", [](const std::string&) {}, [](double) {}, [](Result<std::string>) {})) {
        state.SkipWithError("listen failed");
        return;
    }
    auto samples = speechLike(static_cast<std::size_t>(state.range(0)));
    auto& sink = audio->last().audio;
    for (auto _ : state) sink(samples.data(), samples.size());
    state.SetItemsProcessed(state.iterations() * state.range(0));
    state.counters["levels/s of audio"] =
        static_cast<double>(loop.posted.load()) / (static_cast<double>(state.iterations() * state.range(0)) / 16000.0);
    capture->stop();
}
BENCHMARK(BM_MicrophoneCallback)->Arg(160)->Arg(2048);

void BM_PeerCallback(benchmark::State& state) {
    testing::ManualLoop loop;  // the peer's audio callback posts nothing
    auto audio = std::make_shared<testing::FakeAudioInputs>();
    audio->apps = {{"4242", "会议"}};
    PeerListening peer(loop, {audio, std::make_shared<CopyingRecognizers>(), nullptr});
    peer.start("4242", StudioPreferences{}, nullptr);
    loop.runUntilIdle();
    if (audio->recordings.empty()) {
        state.SkipWithError("start failed");
        return;
    }
    auto samples = speechLike(static_cast<std::size_t>(state.range(0)));
    auto& sink = audio->last().audio;
    for (auto _ : state) sink(samples.data(), samples.size());
    state.SetItemsProcessed(state.iterations() * state.range(0));
    peer.stop();
    loop.runUntilIdle();
}
BENCHMARK(BM_PeerCallback)->Arg(160)->Arg(2048);

}  // namespace

BENCHMARK_MAIN();
