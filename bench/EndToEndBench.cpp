// End-to-end figures on the real platform and the run's test sound server (PULSE_SERVER
// and CORVANTINE_TEST_MIC_FIFO; start it by hand with
//   eval "$(bash scripts/services/dbus.sh start)"; eval "$(bash scripts/services/pulseaudio.sh start)"
// ). A program that prints its figures:
//
// 1. End of speech to the first translated sample: a 10-word English sentence (flite's
//    slt voice) goes into the test microphone at real-time pace while the studio listens
//    in continuous mode, English to Spanish, speaking into the virtual microphone. From
//    the moment the chunk holding the sentence's last loud sample went into the FIFO to
//    the arrival of the first loud sample recorded from the virtual microphone's source,
//    split by what the console can see: the last partial transcript, the line's creation
//    (the final text), the end of translation ("合成语音中"), the start of audio
//    ("播出中"). The capture waits 1.05 s after the last partial before it ends the
//    input; that wait is by design and is taken out of the total. The first sentence
//    also pays for starting Apertium's pipeline and is shown apart; the ten warm ones
//    give each stage's median, mean and extremes. From the end of the silence window
//    to the first sample is "final−1.05s" plus "line→sample" of a row.
// 2. Processor use of a studio listening to a quiet microphone (the test microphone fed
//    with silence, as a sound card delivers it), against the same studio not listening.
//    The feeding thread's own time is taken out.
// 3. From `play` of a 12-word English line to its first sample recorded from the virtual
//    microphone: the speech output alone, default English voice (the espeak-ng command
//    line) and default Spanish voice (the espeak-ng library).
//
// Arrival times are those of the recorder's pieces (about 5–10 ms), so the sample figures
// are upper bounds by that much; state changes are seen after the loop turn that makes
// them.
#include <glib.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <numeric>
#include <optional>
#include <string>
#include <vector>

#include "EndToEndSupport.h"
#include "PulseTestSupport.h"
#include "output/SpeechBroadcast.h"
#include "platform/linux/espeak/EspeakVoices.h"
#include "platform/linux/pulse/PulseAudioDevices.h"
#include "platform/linux/pulse/PulseDevicePlayback.h"
#include "runtime/Task.h"

using namespace corvantine;
using namespace corvantine::testing;
using namespace std::chrono_literals;
using nlohmann::json;

namespace {

constexpr const char* kSentence = "I would like to buy a ticket to the city.";  // 10 words
constexpr const char* kTwelveWords = "Thank you all for joining the stream tonight, let us get started.";
constexpr int kRuns = 11;
constexpr float kLoud = 0.02f;  // −34 dBFS
constexpr double kSilenceWait = 1.05;

double seconds(SteadyTime from, SteadyTime to) { return std::chrono::duration<double>(to - from).count(); }

double processCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto value = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return value(usage.ru_utime) + value(usage.ru_stime);
}

struct Timeline {
    SteadyTime speechEnd;
    std::optional<SteadyTime> lastPartial;
    std::optional<SteadyTime> line;
    std::optional<SteadyTime> translated;
    std::optional<SteadyTime> playing;
    std::optional<SteadyTime> firstSample;
    std::string source;
    std::string target;
};

bool isOneOf(const std::string& state, std::initializer_list<const char*> states) {
    return std::any_of(states.begin(), states.end(), [&](const char* s) { return state == s; });
}

// One sentence through the listening studio; none when it did not come through.
std::optional<Timeline> speakOnce(LiveStudio& studio, MicrophoneFeeder& feeder, PulseRecorder& recorder,
                                  const std::vector<std::int16_t>& sentence, std::string* problem) {
    const std::size_t before = linesOf(studio.snapshot(), "me").size();
    std::vector<std::int16_t> spoken(speechRate / 2, 0);
    spoken.insert(spoken.end(), sentence.begin(), sentence.end());
    recorder.clear();
    feeder.say(spoken);

    Timeline timeline;
    std::string draft;
    bool played = false;
    const bool done = studio.runUntil(
        [&] {
            const auto now = std::chrono::steady_clock::now();
            const Snapshot snapshot = studio.bridge().snapshot(true);
            std::vector<const LineSnapshot*> mine;
            for (const auto& line : snapshot.lines) {
                if (line.speaker == Speaker::me) mine.push_back(&line);
            }
            if (mine.size() <= before) {
                if (snapshot.draft != draft) {
                    draft = snapshot.draft;
                    timeline.lastPartial = now;
                }
                if (!snapshot.notice.empty()) *problem = snapshot.notice;
                return !snapshot.notice.empty();
            }
            const LineSnapshot& line = *mine.back();
            const std::string state(deliveryLabel(line.state));
            if (!timeline.line) timeline.line = now;
            if (!timeline.translated && isOneOf(state, {"合成语音中", "播出中", "已播出"})) timeline.translated = now;
            if (!timeline.playing && isOneOf(state, {"播出中", "已播出"})) timeline.playing = now;
            if (timeline.playing && !timeline.firstSample) timeline.firstSample = recorder.firstLoudArrival(kLoud);
            played = state == "已播出";
            timeline.source = line.source;
            timeline.target = line.target;
            if (!isOneOf(state, {"排队中", "翻译中", "合成语音中", "播出中", "已播出"})) {
                *problem = "the line ended as " + state + ": " + line.reason;
                return true;
            }
            return played && timeline.firstSample.has_value();
        },
        60s, 5ms);
    if (!done || !played || !timeline.firstSample) {
        if (problem->empty()) {
            *problem = "the sentence did not come through within 60 s; snapshot: " + studio.snapshot().dump();
        }
        return std::nullopt;
    }
    const auto end = feeder.speechEnded();
    if (!end) {
        *problem = "the end of speech was not noted";
        return std::nullopt;
    }
    timeline.speechEnd = *end;
    return timeline;
}

void printTimeline(int run, const Timeline& t) {
    const auto ms = [&](const std::optional<SteadyTime>& from, const std::optional<SteadyTime>& to) {
        return from && to ? 1000 * seconds(*from, *to) : -1.0;
    };
    const std::optional<SteadyTime> end = t.speechEnd;
    const double total = ms(end, t.firstSample);
    std::printf("%4d  %9.0f  %11.0f  %8.0f  %11.0f  %9.0f  %8.0f  %8.0f  %9.0f\n", run, ms(end, t.lastPartial),
                ms(t.lastPartial, t.line) - kSilenceWait * 1000, ms(t.line, t.translated), ms(t.translated, t.playing),
                ms(t.playing, t.firstSample), total, total - kSilenceWait * 1000, ms(t.line, t.firstSample));
}

struct Summary {
    std::vector<double> beyondSilence, finalText, translation, synthesis, delivery, lag;
    void add(const Timeline& t) {
        lag.push_back(1000 * seconds(t.speechEnd, *t.lastPartial));
        finalText.push_back(1000 * (seconds(*t.lastPartial, *t.line) - kSilenceWait));
        translation.push_back(1000 * seconds(*t.line, *t.translated));
        synthesis.push_back(1000 * seconds(*t.translated, *t.playing));
        delivery.push_back(1000 * seconds(*t.playing, *t.firstSample));
        beyondSilence.push_back(1000 * (seconds(t.speechEnd, *t.firstSample) - kSilenceWait));
    }
    static void print(const char* what, const std::vector<double>& values) {
        if (values.empty()) return;
        const double mean = std::accumulate(values.begin(), values.end(), 0.0) / static_cast<double>(values.size());
        const auto [low, high] = std::minmax_element(values.begin(), values.end());
        std::vector<double> sorted = values;
        std::sort(sorted.begin(), sorted.end());
        const std::size_t middle = sorted.size() / 2;
        const double median = sorted.size() % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
        std::printf("  %-44s median %7.1f ms   mean %7.1f   min %7.1f   max %7.1f\n", what, median, mean, *low,
                    *high);
    }
};

int endOfSpeechToFirstSample(const std::string& server, const std::string& fifo) {
    std::string problem;
    const auto sentence = speakEnglish(kSentence, &problem);
    if (sentence.empty()) {
        std::printf("cannot make the test speech: %s\n", problem.c_str());
        return 1;
    }
    LiveStudio studio;
    if (!studio.loadLanguages(60s)) {
        std::printf("no translation languages\n");
        return 1;
    }
    if (!studio.setUp("corvantine_test_mic", "corvantine_vmic", "en", "es", "continuous", &problem)) {
        std::printf("set-up failed: %s\n", problem.c_str());
        return 1;
    }
    auto connection = PulseConnection::start({server, 500ms, 5s});
    auto recording = std::make_unique<PulseRecorder>(connection, "corvantine_vmic_input", 48000);
    PulseRecorder& recorder = *recording;
    if (!recorder.waitReady()) {
        std::printf("cannot record the virtual microphone\n");
        return 1;
    }
    studio.command({{"action", "listen"}});
    studio.runUntil([&] { return studio.bridge().snapshot(true).listening; }, 30s);
    if (!studio.bridge().snapshot(true).listening) {
        std::printf("the studio did not start listening: %s\n", studio.bridge().snapshot(true).notice.c_str());
        return 1;
    }
    // Only now: the test microphone reads its FIFO only while something records it.
    auto feeding = std::make_unique<MicrophoneFeeder>(fifo);
    MicrophoneFeeder& feeder = *feeding;
    if (!feeder.running()) {
        std::printf("cannot feed the test microphone\n");
        return 1;
    }

    std::printf("End of speech to the first translated sample, \"%s\" (%.2f s of speech), en → es:\n", kSentence,
                static_cast<double>(sentence.size()) / speechRate);
    std::printf(" run  →partial  final−1.05s  →transl  →audio start  →sample   total   −1.05 s  line→sample  (ms)\n");
    Summary warm;
    for (int run = 0; run < kRuns; ++run) {
        problem.clear();
        auto timeline = speakOnce(studio, feeder, recorder, sentence, &problem);
        if (!timeline) {
            std::printf("run %d failed: %s\n", run, problem.c_str());
            return 1;
        }
        printTimeline(run, *timeline);
        if (run == 0) {
            std::printf("      (first sentence: recognised \"%s\", translated \"%s\")\n", timeline->source.c_str(),
                        timeline->target.c_str());
        } else {
            warm.add(*timeline);
        }
    }
    std::printf("Warm sentences (runs 1–%d):\n", kRuns - 1);
    Summary::print("end of speech → last partial transcript", warm.lag);
    Summary::print("final text after the 1.05 s silence wait", warm.finalText);
    Summary::print("translation (line → \"合成语音中\")", warm.translation);
    Summary::print("synthesis (→ \"播出中\")", warm.synthesis);
    Summary::print("delivery (→ first sample recorded)", warm.delivery);
    Summary::print("TOTAL beyond the 1.05 s silence wait", warm.beyondSilence);

    // Processor use, each state settled first: listening to a quiet microphone (nothing
    // said, the recognizer decodes silence), then idle after "listen" stopped it.
    const auto measure = [&studio](const std::function<double()>& others) {
        studio.runUntil([] { return false; }, 2s, 0ms);
        const double othersBefore = others();
        const double before = processCpuSeconds();
        const auto wallBefore = std::chrono::steady_clock::now();
        studio.runUntil([] { return false; }, 5s, 0ms);
        const double wall = seconds(wallBefore, std::chrono::steady_clock::now());
        return std::pair{100 * (processCpuSeconds() - before - (others() - othersBefore)) / wall,
                         100 * (others() - othersBefore) / wall};
    };
    // The recorder is this process's too: it goes first.
    recording.reset();
    connection.reset();
    const auto [listening, feederUse] = measure([&feeder] { return feeder.cpuSeconds(); });
    const bool stillListening = studio.bridge().snapshot(true).listening && !feeder.failed();
    studio.command({{"action", "listen"}});
    feeding.reset();
    const auto [idle, none] = measure([] { return 0.0; });
    std::printf("\nProcessor use, percent of one core (the feeding thread's %.2f%% taken out):\n", feederUse);
    std::printf("  studio listening to a quiet microphone %6.2f %%%s\n", listening,
                stillListening ? "" : "  (it stopped listening meanwhile!)");
    std::printf("  studio idle, not listening             %6.2f %%\n", idle);
    studio.command({{"action", "stop"}});
    return 0;
}

int playToFirstSample(const std::string& server) {
    auto loop = makeGLibMainLoop();
    auto connection = PulseConnection::start({server, 500ms, 5s});
    PulseAudioDevices devices(*loop, connection);
    PulseDevicePlayback playback(*loop, connection, devices);
    auto voices = espeak::makeEspeakVoices(*loop);
    ScratchFolder folder("corvantine-e2e-bench");
    SpeechBroadcast broadcast(*loop, *voices, playback, folder.path());
    PulseRecorder recorder(connection, "corvantine_vmic_input", 48000);
    std::optional<SoundDevice> vmic;
    runGLibUntil(
        [&] {
            for (const auto& device : devices.all()) {
                if (device.id == "corvantine_vmic") vmic = device;
            }
            return vmic.has_value();
        },
        5s);
    if (!vmic || !recorder.waitReady()) {
        std::printf("no virtual microphone to play into\n");
        return 1;
    }
    std::printf("\n`play` of a 12-word line (\"%s\") to its first sample recorded from the virtual microphone:\n",
                kTwelveWords);
    struct Case {
        const char* what;
        const char* language;
        const char* text;
    };
    const Case cases[] = {
        {"en, default voice (espeak-ng command line)", "en", kTwelveWords},
        {"es, default voice (espeak-ng library)", "es",
         "Gracias a todos por venir esta noche al directo, vamos a empezar ya."},
    };
    for (const auto& c : cases) {
        std::vector<double> values;
        for (int run = 0; run < 11; ++run) {
            recorder.clear();
            std::optional<Result<void>> outcome;
            const auto start = std::chrono::steady_clock::now();
            spawn(*loop, broadcast.play(c.text, c.language, "", SpeechOutput::device(*vmic), nullptr),
                  [&](Result<void> result) { outcome = std::move(result); });
            std::optional<SteadyTime> heard;
            runGLibUntil(
                [&] {
                    heard = recorder.firstLoudArrival(kLoud);
                    return heard.has_value() || outcome.has_value();
                },
                20s);
            if (!heard) {
                std::printf("  %s: nothing recorded (%s)\n", c.what,
                            outcome && !*outcome ? outcome->error().message().c_str() : "no outcome");
                return 1;
            }
            // The first play also loads the voice: shown apart.
            if (run > 0) {
                values.push_back(1000 * seconds(start, *heard));
            } else {
                std::printf("  %-44s first %7.1f ms\n", c.what, 1000 * seconds(start, *heard));
            }
            broadcast.stop();
            runGLibUntil([&] { return outcome.has_value(); }, 10s);
            // What was already on its way still arrives: let it pass before the next run.
            runGLibUntil([] { return false; }, 300ms);
        }
        Summary::print(c.what, values);
    }
    return 0;
}

}  // namespace

int main() {
    std::string problem;
    const auto server = sharedPulseServer(&problem);
    const char* fifo = std::getenv("CORVANTINE_TEST_MIC_FIFO");
    if (!server || fifo == nullptr || *fifo == '\0') {
        std::printf("%s\n", server ? "CORVANTINE_TEST_MIC_FIFO is not set" : problem.c_str());
        return 1;
    }
    if (int status = endOfSpeechToFirstSample(*server, fifo); status != 0) return status;
    return playToFirstSample(*server);
}
