// How closely the OBS route keeps its real-time schedule on the real main loop: 10 s of
// 48 kHz speech streamed through a writer that notes when each 20 ms chunk arrives.
// Prints the mean and the largest deviation from the ideal schedule.
#include <glib.h>
#include <sndfile.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <vector>

#include "output/SpeechBroadcast.h"
#include "bridge/Unavailable.h"
#include "runtime/Uuid.h"

using namespace corvantine;
namespace fs = std::filesystem;

namespace {
class NoPlayback final : public DevicePlayback {
public:
    Task<Result<void>> writeVerifiedAudio(std::string, SoundDevice, std::function<void()>) override { return none(); }
    Task<Result<void>> playStreamed(std::shared_ptr<StreamedAudio>, SoundDevice, std::function<void()>) override {
        return none();
    }
    void stop() override {}
    bool playing() const override { return false; }

private:
    static Task<Result<void>> none() { co_return fail("无"); }
};
}  // namespace

int main() {
    const fs::path file = fs::temp_directory_path() / ("corvantine-obs-bench-" + Uuid::make().text() + ".wav");
    const int rate = 48000, seconds = 10;
    {
        SF_INFO info{};
        info.samplerate = rate;
        info.channels = 1;
        info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
        SNDFILE* out = sf_open(file.c_str(), SFM_WRITE, &info);
        std::vector<short> samples(static_cast<std::size_t>(rate * seconds));
        for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<short>(8000 * std::sin(i * 0.05));
        sf_writef_short(out, samples.data(), static_cast<sf_count_t>(samples.size()));
        sf_close(out);
    }
    auto loop = makeGLibMainLoop();
    auto voices = makeUnavailableSystemVoices();
    NoPlayback playback;
    SpeechBroadcast broadcast(*loop, *voices, playback);
    std::vector<std::chrono::steady_clock::time_point> arrivals;
    broadcast.setHost(BroadcastHost{[&](const std::int16_t* samples, std::size_t, std::uint32_t) -> Result<bool> {
        if (samples) arrivals.push_back(std::chrono::steady_clock::now());
        return true;
    }, nullptr, nullptr});
    std::optional<Result<void>> outcome;
    spawn(*loop, broadcast.sendAudio(file.string(), SpeechOutput::obs(), nullptr), [&](Result<void> r) { outcome = r; });
    while (!outcome) g_main_context_iteration(nullptr, TRUE);
    fs::remove(file);
    if (!*outcome || arrivals.empty()) {
        std::printf("stream failed\n");
        return 1;
    }
    double sum = 0, worst = 0;
    for (std::size_t k = 0; k < arrivals.size(); ++k) {
        auto ideal = arrivals[0] + std::chrono::microseconds(20'000 * static_cast<long>(k));
        double deviation = std::abs(std::chrono::duration<double, std::milli>(arrivals[k] - ideal).count());
        sum += deviation;
        worst = std::max(worst, deviation);
    }
    std::printf("OBS pacing over %d s (%zu chunks): mean deviation %.3f ms, max %.3f ms\n", seconds, arrivals.size(),
                sum / static_cast<double>(arrivals.size()), worst);
    return 0;
}
