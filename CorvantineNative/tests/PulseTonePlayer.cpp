// A test program that plays sine tones on several playback streams of its own at once,
// each starting at its own time: an application with more than one stream.
//
//   corvantine_pulse_tone_player SINK FREQUENCY:START_MS:DURATION_MS [...]
//
// Connects to $PULSE_SERVER. Each tone is one playback stream (16 kHz mono, amplitude
// 0.3), opened at its start time and closed when played. Exits 0 when all were played.
#include <pulse/error.h>
#include <pulse/simple.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Tone {
    double frequency = 0;
    int startMs = 0;
    int durationMs = 0;
};

bool play(const std::string& sink, const Tone& tone) {
    std::this_thread::sleep_for(std::chrono::milliseconds(tone.startMs));
    const pa_sample_spec spec{PA_SAMPLE_S16LE, 16000, 1};
    int error = 0;
    const std::string name = "tone " + std::to_string(static_cast<int>(tone.frequency)) + " Hz";
    pa_simple* stream = pa_simple_new(nullptr, "corvantine-tone-player", PA_STREAM_PLAYBACK, sink.c_str(),
                                      name.c_str(), &spec, nullptr, nullptr, &error);
    if (!stream) {
        std::fprintf(stderr, "cannot open a stream: %s\n", pa_strerror(error));
        return false;
    }
    const int total = 16 * tone.durationMs;
    std::vector<std::int16_t> chunk;
    bool ok = true;
    for (int at = 0; at < total && ok;) {
        const int count = std::min(320, total - at);
        chunk.resize(static_cast<std::size_t>(count));
        for (int i = 0; i < count; ++i) {
            const double t = static_cast<double>(at + i) / 16000.0;
            chunk[static_cast<std::size_t>(i)] =
                static_cast<std::int16_t>(0.3 * 32767 * std::sin(2 * std::numbers::pi * tone.frequency * t));
        }
        ok = pa_simple_write(stream, chunk.data(), chunk.size() * sizeof(std::int16_t), &error) == 0;
        at += count;
    }
    if (ok) ok = pa_simple_drain(stream, &error) == 0;
    if (!ok) std::fprintf(stderr, "playing failed: %s\n", pa_strerror(error));
    pa_simple_free(stream);
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s SINK FREQUENCY:START_MS:DURATION_MS ...\n", argv[0]);
        return 2;
    }
    const std::string sink = argv[1];
    std::vector<Tone> tones;
    for (int i = 2; i < argc; ++i) {
        Tone tone;
        if (std::sscanf(argv[i], "%lf:%d:%d", &tone.frequency, &tone.startMs, &tone.durationMs) != 3) return 2;
        tones.push_back(tone);
    }
    std::vector<std::thread> threads;
    std::vector<char> results(tones.size(), 0);
    for (std::size_t i = 0; i < tones.size(); ++i) {
        threads.emplace_back([&, i] { results[i] = play(sink, tones[i]) ? 1 : 0; });
    }
    for (auto& thread : threads) thread.join();
    for (char ok : results) {
        if (!ok) return 1;
    }
    return 0;
}
