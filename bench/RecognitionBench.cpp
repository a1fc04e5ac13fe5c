// Speech recognition with pocketsphinx on a spoken 10-word English sentence (flite's
// slt voice, 16 kHz mono), through the real recognizers on the GLib loop:
// - the real-time factor when a whole utterance is recognised at once (wall and
//   process CPU time over the audio's duration);
// - the time from `endAudio` to the final transcript, the audio fed at real-time pace
//   followed by the 1.05 s of silence the capture waits before it ends the input, with
//   and without the rescoring pass at the end of the utterance;
// - loading one decoder (what a warm-up saves the first utterance).
#include <benchmark/benchmark.h>
#include <glib.h>
#include <sndfile.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "platform/linux/sphinx/SphinxDecoder.h"
#include "platform/linux/sphinx/SphinxRecognizers.h"

extern char** environ;

using namespace corvantine;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

const char* const sentence = "Please turn on the kitchen lights before we eat dinner.";
constexpr std::size_t rate = RecognitionSession::sampleRate;

bool runTool(std::vector<std::string> argv) {
    std::vector<char*> args;
    for (auto& arg : argv) args.push_back(arg.data());
    args.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return false;
    int status = 0;
    return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The sentence spoken by flite, converted to 16 kHz mono; empty when flite or sox fails.
const std::vector<std::int16_t>& spokenSentence() {
    static const std::vector<std::int16_t> samples = [] {
        std::string pattern = (fs::temp_directory_path() / "corvantine-recognition-bench-XXXXXX").string();
        fs::path folder = mkdtemp(pattern.data());
        std::vector<std::int16_t> result;
        fs::path voice = folder / "voice.wav", converted = folder / "speech.wav";
        if (runTool({"flite", "-voice", "slt", "-t", sentence, "-o", voice}) &&
            runTool({"sox", voice, "-r", "16000", "-c", "1", "-b", "16", converted})) {
            SF_INFO info{};
            if (SNDFILE* file = sf_open(converted.c_str(), SFM_READ, &info)) {
                result.resize(static_cast<std::size_t>(info.frames));
                sf_read_short(file, result.data(), info.frames);
                sf_close(file);
            }
        }
        fs::remove_all(folder);
        return result;
    }();
    return samples;
}

double processCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Runs the GLib loop until the session's last event; the final text, or nullopt on an
// error or after 60 s.
std::optional<std::string> awaitFinal(MainLoop& loop, std::optional<RecognitionEvent>& last) {
    bool timedOut = false;
    auto limit = loop.postDelayed(60s, [&] { timedOut = true; });
    while (!last && !timedOut) g_main_context_iteration(nullptr, TRUE);
    limit.cancel();
    if (!last) return std::nullopt;
    if (auto* final = std::get_if<RecognitionFinal>(&*last)) return final->text;
    return std::nullopt;
}

std::function<void(RecognitionEvent)> keepLast(std::optional<RecognitionEvent>& last) {
    return [&last](RecognitionEvent event) {
        if (!std::holds_alternative<RecognitionPartial>(event)) last = std::move(event);
    };
}

void BM_RecognitionRealTimeFactor(benchmark::State& state) {
    const auto& speech = spokenSentence();
    if (speech.empty()) return state.SkipWithError("flite or sox could not make the test speech");
    auto loop = makeGLibMainLoop();
    SphinxRecognizers recognizers(*loop);
    recognizers.warmUp("en");
    if (!recognizers.waitUntilWarm("en", 30s)) return state.SkipWithError("the English model did not load");

    double cpu = 0;
    double wall = 0;
    std::string text;
    for (auto _ : state) {
        std::optional<RecognitionEvent> last;
        double cpuBefore = processCpuSeconds();
        auto wallBefore = std::chrono::steady_clock::now();
        auto session = recognizers.makeSession("en");
        session->append(speech.data(), speech.size());
        session->endAudio();
        session->start(keepLast(last));
        auto final = awaitFinal(*loop, last);
        cpu += processCpuSeconds() - cpuBefore;
        wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - wallBefore).count();
        if (!final) return state.SkipWithError("no final transcript");
        text = *final;
    }
    const double audioSeconds = static_cast<double>(speech.size()) / rate;
    state.counters["audio_s"] = audioSeconds;
    const double totalAudio = audioSeconds * static_cast<double>(state.iterations());
    state.counters["rtf_wall"] = wall / totalAudio;
    state.counters["rtf_cpu"] = cpu / totalAudio;
    state.SetLabel(text);
}
BENCHMARK(BM_RecognitionRealTimeFactor)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// Argument: 1 with the rescoring pass at the end of the utterance, 0 without (the
// default).
void BM_EndAudioToFinal(benchmark::State& state) {
    const auto& speech = spokenSentence();
    if (speech.empty()) return state.SkipWithError("flite or sox could not make the test speech");
    auto loop = makeGLibMainLoop();
    SphinxOptions options;
    options.decoder.rescoreAtEnd = state.range(0) != 0;
    SphinxRecognizers recognizers(*loop, options);
    recognizers.warmUp("en");
    if (!recognizers.waitUntilWarm("en", 30s)) return state.SkipWithError("the English model did not load");

    // The utterance, then the silence the capture waits for before it ends the input.
    std::vector<std::int16_t> audio = speech;
    audio.resize(speech.size() + rate * 105 / 100, 0);
    constexpr std::size_t piece = rate / 50;  // 20 ms, as a sound server delivers it
    std::string text;
    for (auto _ : state) {
        std::optional<RecognitionEvent> last;
        auto session = recognizers.makeSession("en");
        session->start(keepLast(last));
        // The audio thread, at real-time pace.
        std::thread microphone([&] {
            auto next = std::chrono::steady_clock::now();
            for (std::size_t i = 0; i < audio.size(); i += piece) {
                session->append(audio.data() + i, std::min(piece, audio.size() - i));
                next += 20ms;
                std::this_thread::sleep_until(next);
            }
        });
        // Partials pile up on the loop meanwhile; delivering them later costs microseconds.
        microphone.join();
        auto ended = std::chrono::steady_clock::now();
        session->endAudio();
        auto final = awaitFinal(*loop, last);
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - ended).count());
        if (!final) return state.SkipWithError("no final transcript");
        text = *final;
    }
    state.SetLabel(text);
}
BENCHMARK(BM_EndAudioToFinal)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

void BM_LoadEnglishModel(benchmark::State& state) {
    for (auto _ : state) {
        auto decoder = sphinx::SphinxDecoder::load(sphinx::SphinxModel::debianEnglish(), {});
        if (!decoder) return state.SkipWithError(decoder.error().message().c_str());
        benchmark::DoNotOptimize(decoder);
    }
}
BENCHMARK(BM_LoadEnglishModel)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
