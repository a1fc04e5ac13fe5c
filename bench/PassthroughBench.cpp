// The delay the original voice's passthrough adds, against the run's test server
// (PULSE_SERVER and CORVANTINE_TEST_MIC_FIFO; start it with
// eval "$(scripts/services/pulseaudio.sh start)", CORVANTINE_SOUND_SERVER=pipewire for PipeWire):
//
// - StreamLatency: the passthrough's own delay as the server reports it, the record
//   stream's latency plus the playback stream's (the null sink's included), read every
//   100 ms for 3 s while the microphone is fed: median and largest, in milliseconds.
// - HeardDelay: a tone burst goes into the test microphone; two recorders with the same
//   5 ms pieces hear it, one on the microphone itself and one on the source meeting
//   programs record from (corvantine_vmic_input); the time between the arrivals of their
//   first loud piece (median, fastest, slowest of `kBursts`). Both hear the microphone's
//   own buffering, so this is what the passthrough adds up to the meeting's ear, monitor
//   and remap source included. pipewire-pulse serves the microphone's two recordings
//   erratically (the FIFO source runs one graph cycle at a time), so there the figure
//   is given only when every burst arrived at both in order.
// - Dropped: the microphone's samples the passthrough left out because its playback was
//   too far behind, and the times its playback ran dry (after the start: both should be 0).
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "EndToEndSupport.h"
#include "PulseTestSupport.h"
#include "platform/linux/pulse/PulsePassthrough.h"

using namespace corvantine;
using namespace corvantine::testing;
using namespace std::chrono_literals;

namespace {

constexpr int kBursts = 12;

std::vector<std::int16_t> burst() {
    std::vector<std::int16_t> samples(static_cast<std::size_t>(speechRate * 6 / 10), 0);  // 0.4 s quiet, 0.2 s loud
    for (std::size_t i = speechRate * 4 / 10; i < samples.size(); ++i) {
        samples[i] = static_cast<std::int16_t>((i / 8) % 2 == 0 ? 16000 : -16000);  // 1 kHz square
    }
    return samples;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int main() {
    std::string problem;
    const auto server = sharedPulseServer(&problem);
    const char* fifo = std::getenv("CORVANTINE_TEST_MIC_FIFO");
    if (!server || !fifo) {
        std::fprintf(stderr, "PassthroughBench: %s\n", server ? "CORVANTINE_TEST_MIC_FIFO is not set" : problem.c_str());
        return 1;
    }
    auto connection = PulseConnection::start({*server, 500ms, 5s});
    PulsePassthrough passthrough(connection);
    runGLibUntil([&] { return connection->context() != nullptr; }, 5s);
    SoundDevice microphone{0, "corvantine_test_mic", "测试麦克风", false, true, false};
    SoundDevice meeting{0, "corvantine_vmic", "枢澜虚拟麦克风", true, true, true};
    passthrough.route(PassthroughRoute{microphone, meeting, PassthroughGain::unity});
    runGLibUntil([&] { return passthrough.flowing(); }, 5s);
    MicrophoneFeeder feeder(fifo);
    if (!passthrough.flowing() || !feeder.running()) {
        std::fprintf(stderr, "PassthroughBench: the passthrough does not run, or %s cannot be written\n", fifo);
        return 1;
    }
    const char* kind = std::getenv("CORVANTINE_TEST_SOUND_SERVER");
    std::printf("PassthroughBench (%s)\n", kind ? kind : "pulseaudio");

    // Settled first: the start's own refill is not the steady state.
    runGLibUntil([] { return false; }, 500ms);
    const std::size_t underflowsAtStart = passthrough.underflows();
    const std::size_t droppedAtStart = passthrough.droppedSamples();
    std::vector<double> latencies;
    for (int i = 0; i < 30; ++i) {
        runGLibUntil([] { return false; }, 100ms);
        if (auto now = passthrough.latency()) latencies.push_back(static_cast<double>(now->count()) / 1000.0);
    }
    if (latencies.empty()) {
        std::printf("StreamLatency: not reported\n");
    } else {
        std::printf("StreamLatency: median %.1f ms, largest %.1f ms over %zu readings\n", median(latencies),
                    *std::max_element(latencies.begin(), latencies.end()), latencies.size());
    }

    PulseRecorder direct(connection, "corvantine_test_mic", 48000);
    PulseRecorder heard(connection, "corvantine_vmic_input", 48000);
    if (!direct.waitReady() || !heard.waitReady()) {
        std::fprintf(stderr, "PassthroughBench: cannot record the test devices\n");
        return 1;
    }
    std::vector<double> delays;
    int missed = 0;
    for (int i = 0; i <= kBursts; ++i) {
        direct.clear();
        heard.clear();
        feeder.say(burst());
        runGLibUntil([&] { return direct.firstLoudArrival(0.2f) && heard.firstLoudArrival(0.2f); }, 3s);
        const auto from = direct.firstLoudArrival(0.2f);
        const auto to = heard.firstLoudArrival(0.2f);
        runGLibUntil([&] { return feeder.drained(); }, 3s);
        if (i == 0) continue;  // warming up
        if (!from || !to || *to < *from) {
            ++missed;
            continue;
        }
        delays.push_back(std::chrono::duration<double, std::milli>(*to - *from).count());
    }
    if (delays.empty() || missed > 0) {
        std::printf("HeardDelay: not measurable here (%d of %d bursts missing or out of order at the recorders)\n",
                    missed, kBursts);
    } else {
        std::sort(delays.begin(), delays.end());
        std::printf("HeardDelay: median %.1f ms, fastest %.1f ms, slowest %.1f ms over %zu bursts\n",
                    delays[delays.size() / 2], delays.front(), delays.back(), delays.size());
    }
    std::printf("Dropped: %zu samples of the microphone (%.1f ms); underflows: %zu (after the start)\n",
                passthrough.droppedSamples() - droppedAtStart,
                static_cast<double>(passthrough.droppedSamples() - droppedAtStart) * 1000.0 / PulsePassthrough::kRate,
                passthrough.underflows() - underflowsAtStart);
    return 0;
}
