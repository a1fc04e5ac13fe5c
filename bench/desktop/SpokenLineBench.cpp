// End of speech to the first translated sample on the virtual microphone, through the
// real program: English sentences (flite) go into the test microphone at real-time pace
// while the studio listens in continuous mode (English → Spanish, default voice); the
// virtual microphone is recorded back. For each line:
//
//   latency    the chunk holding the last loud sample of the sentence went into the
//              microphone's FIFO → the first loud sample of the translation arrived from
//              the virtual microphone; it includes the 1.05 s silence window that ends an
//              utterance, which is also shown taken out
//   backlog    the sound still unread in the FIFO in front of that chunk: the test
//              microphone's own share of the latency
//
// and split by what the console can see, polling the snapshot: the last partial transcript,
// the line (the final text; the 1.05 s window taken out), the end of translation
// ("合成语音中"), the start of audio ("播出中"), the first sample.
//
// With --cloud, the line goes the cloud path instead: Mandarin (espeak-ng's cmn voice),
// Chinese → English, recognised and translated by the cloud tests' fake Model Studio on
// loopback TLS, which adds no delay: the time from the end of the silence window to the
// first sample is then all the program's own (the network's share is nil).
//
// Prints the median, p90 and max over the lines (10 unless a number is given). Run with
// the services of scripts/services started (display, session bus, sound server, keyring).
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "EndToEndSupport.h"
#include "PulseTestSupport.h"
#include "platform/linux/pulse/PulseConnection.h"
#include "support/dashscope_fake.h"
#include "bench_steps.h"
#include "webdriver_client.h"
#include "x_windows.h"

using namespace std::chrono_literals;
using nlohmann::json;
namespace fs = std::filesystem;
namespace e2e = corvantine::testing;
namespace cloud = tavq_lib::testing;
using Clock = std::chrono::steady_clock;

namespace {

using bench_steps::studio;
using bench_steps::within;

constexpr const char* main_title = "枢澜 Corvantine";
constexpr double silence_window_ms = 1050;
constexpr const char* sentences[] = {
    "The weather is very nice today in the park.",
    "Thank you very much for your help today.",
    "I would like to buy a ticket to the city.",
};
// The cloud path: Mandarin (espeak-ng's cmn voice), Chinese → English.
constexpr const char* mandarin_sentence = "今天天气很好，我们去公园吧。";
constexpr const char* mandarin_translation = "The weather is very nice today, let us go to the park.";
constexpr const char* dashscope_key = "sk-bench-dashscope";

/// Bytes of the samples the fake Fun-ASR hears (above about −40 dBFS), as it counts them.
std::size_t audible_bytes(const std::vector<std::int16_t>& samples) {
    std::size_t bytes = 0;
    for (auto sample : samples) bytes += (sample > 300 || sample < -300) ? 2 : 0;
    return bytes;
}


}  // namespace

int main(int argc, char** argv) {
    bool cloud = false;
    int lines = 10;
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "--cloud") {
            cloud = true;
        } else {
            lines = std::max(1, std::atoi(argv[i]));
        }
    }
    const char* fifo = std::getenv("CORVANTINE_TEST_MIC_FIFO");
    if (std::getenv("DISPLAY") == nullptr || fifo == nullptr) {
        std::fprintf(stderr, "needs the private display and services (scripts/services/*.sh start)\n");
        return 2;
    }
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    std::vector<std::vector<std::int16_t>> speech;
    if (cloud) {
        std::string problem;
        speech.push_back(e2e::speakMandarin(mandarin_sentence, &problem));
        if (speech.back().empty()) {
            std::fprintf(stderr, "espeak-ng: %s\n", problem.c_str());
            return 1;
        }
    } else {
        for (const char* sentence : sentences) {
            std::string problem;
            speech.push_back(e2e::speakEnglish(sentence, &problem));
            if (speech.back().empty()) {
                std::fprintf(stderr, "flite: %s\n", problem.c_str());
                return 1;
            }
        }
    }

    // The cloud path's fake Model Studio, adding no delay of its own: it hears the
    // sentence once nine tenths of its audible speech have reached it, so that the last
    // partial comes near the end of speech as a real recogniser's would.
    std::unique_ptr<cloud::TestPki> pki;
    std::unique_ptr<cloud::DashScopeFake> fake;
    std::unique_ptr<cloud::WsTestServer> fake_server;
    std::map<std::string, std::string> environment;
    if (cloud) {
        std::signal(SIGPIPE, SIG_IGN);
        pki = std::make_unique<cloud::TestPki>(cloud::dashscope_hosts());
        cloud::DashScopeBehaviour behaviour;
        behaviour.key = dashscope_key;
        behaviour.hears_silence = false;
        behaviour.start_delay = 0ms;
        behaviour.sentences = {mandarin_sentence};
        behaviour.audio_per_sentence = audible_bytes(speech.front()) * 9 / 10 / 2 * 2;
        behaviour.translations = {{mandarin_sentence, mandarin_translation}};
        fake = std::make_unique<cloud::DashScopeFake>(behaviour);
        fake_server = std::make_unique<cloud::WsTestServer>(*pki, fake->script());
        environment["CORVANTINE_TEST_HOSTS"] = fake_server->rule("dashscope.aliyuncs.com");
        environment["CORVANTINE_TEST_CA_FILE"] = pki->ca_file().string();
    }

    std::string problem;
    auto server = e2e::sharedPulseServer(&problem);
    if (!server) {
        std::fprintf(stderr, "%s\n", problem.c_str());
        return 1;
    }
    auto connection = corvantine::PulseConnection::start({*server, 500ms, 5s});
    e2e::PulseRecorder recorder(connection, "corvantine_vmic_input", 16000);
    if (!recorder.waitReady()) return 1;

    e2e::ScratchFolder folder("corvantine-bench-line");
    fs::create_directories(folder.path() / "config");
    desktop::testing::XClient x;
    environment["XDG_CONFIG_HOME"] = (folder.path() / "config").string();
    desktop::testing::WebDriverSession driver(CORVANTINE_DESKTOP_PROGRAM, environment);
    x.wait_until([&] { return !x.windows(main_title).empty(); });
    if (cloud) {
        json saved = driver.command("voice_save_key", {{"key", dashscope_key}, {"purpose", "recognition"}});
        if (saved.contains("error")) {
            std::fprintf(stderr, "the key was not saved: %s\n", saved.dump().c_str());
            return 1;
        }
    }

    // Set up through the bridge, as the console would.
    studio(driver, {{"action", "input"}, {"id", "corvantine_test_mic"}});
    studio(driver, {{"action", "output"}, {"id", "corvantine_vmic"}});
    within(30s, [&] { return studio(driver, {{"action", "language_options"}}).size() >= 2; });
    json preferences = studio(driver, {{"action", "snapshot"}})["preferences"];
    preferences["sourceLanguage"] = cloud ? "zh" : "en";
    preferences["targetLanguage"] = cloud ? "en" : "es";
    preferences["voiceId"] = "";
    preferences["talkMode"] = "continuous";
    if (!within(30s, [&] {
            return studio(driver, {{"action", "preferences"}, {"preferences", preferences}}).value("accepted", false);
        })) {
        std::fprintf(stderr, "preferences refused\n");
        return 1;
    }
    studio(driver, {{"action", "listen"}});
    if (!within(30s, [&] { return studio(driver, {{"action", "snapshot"}}).value("listening", false); })) {
        std::fprintf(stderr, "never listened: %s\n", studio(driver, {{"action", "snapshot"}}).dump().c_str());
        return 1;
    }
    e2e::MicrophoneFeeder feeder(fifo);

    // Stages, as a poll of the snapshot sees them (each poll is a round trip through the
    // console's message handler, a few milliseconds).
    std::vector<double> latencies, lags, finals, translations, syntheses, deliveries, backlogs;
    for (int i = 0; i < lines; ++i) {
        recorder.clear();
        std::vector<std::int16_t> spoken(8000, 0);
        const auto& sentence = speech[static_cast<std::size_t>(i) % speech.size()];
        spoken.insert(spoken.end(), sentence.begin(), sentence.end());
        const std::size_t before = studio(driver, {{"action", "snapshot"}}).value("lines", json::array()).size();
        feeder.say(spoken);
        std::string draft;
        std::optional<Clock::time_point> last_partial, line_seen, translated, playing;
        bool played = false;
        auto deadline = Clock::now() + 60s;
        while (Clock::now() < deadline && !(played && feeder.speechEnded())) {
            json snapshot = studio(driver, {{"action", "snapshot"}});
            const auto now = Clock::now();
            const json shown = snapshot.value("lines", json::array());
            if (shown.size() <= before) {
                if (snapshot.value("draft", "") != draft) {
                    draft = snapshot.value("draft", "");
                    last_partial = now;
                }
            } else {
                const std::string state = shown.back().value("state", "");
                if (!line_seen) line_seen = now;
                if (!translated && (state == "合成语音中" || state == "播出中" || state == "已播出")) translated = now;
                if (!playing && (state == "播出中" || state == "已播出")) playing = now;
                played = state == "已播出";
                if (state == "已暂缓" || state == "已取消") break;
            }
            std::this_thread::sleep_for(2ms);
        }
        auto heard = recorder.firstLoudArrival(0.02f);
        auto ended = feeder.speechEnded();
        if (!played || !heard || !ended || !last_partial || !line_seen || !translated || !playing) {
            std::fprintf(stderr, "line %d: not played or not heard\n", i + 1);
            continue;
        }
        auto ms = [](Clock::time_point from, Clock::time_point to) {
            return std::chrono::duration<double, std::milli>(to - from).count();
        };
        latencies.push_back(ms(*ended, *heard));
        lags.push_back(ms(*ended, *last_partial));
        finals.push_back(ms(*last_partial, *line_seen) - silence_window_ms);
        translations.push_back(ms(*line_seen, *translated));
        syntheses.push_back(ms(*translated, *playing));
        deliveries.push_back(ms(*playing, *heard));
        backlogs.push_back(
            std::chrono::duration<double, std::milli>(feeder.backlogAtSpeechEnd().value_or(std::chrono::microseconds(0)))
                .count());
        std::fprintf(stderr, "line %d: %.0f ms (beyond the window %.0f; →partial %.0f, final %.0f, translation %.0f, "
                     "synthesis %.0f, delivery %.0f; FIFO backlog %.0f)\n",
                     i + 1, latencies.back(), latencies.back() - silence_window_ms, lags.back(), finals.back(),
                     translations.back(), syntheses.back(), deliveries.back(), backlogs.back());
    }
    if (latencies.empty()) return 1;
    auto summary = [](const char* what, std::vector<double> values) {
        std::sort(values.begin(), values.end());
        std::printf("  %-48s median %6.1f ms   p90 %6.1f   max %6.1f\n", what, values[values.size() / 2],
                    values[std::min(values.size() - 1, values.size() * 9 / 10)], values.back());
    };
    std::printf("end of speech → first translated sample on the virtual microphone (%zu lines):\n", latencies.size());
    summary("total", latencies);
    std::vector<double> beyond;
    for (double value : latencies) beyond.push_back(value - silence_window_ms);
    summary("beyond the 1.05 s silence window", beyond);
    std::vector<double> after_window;
    for (std::size_t i = 0; i < latencies.size(); ++i) after_window.push_back(latencies[i] - lags[i] - silence_window_ms);
    summary("end of the silence window → first sample", after_window);
    std::printf(" stages (seen by polling the snapshot):\n");
    summary("end of speech → last partial transcript", lags);
    summary("final text after the silence window", finals);
    summary("translation (line → \"合成语音中\")", translations);
    summary("synthesis (→ \"播出中\")", syntheses);
    summary("delivery (→ first sample recorded)", deliveries);
    // Sound still unread in the test microphone's FIFO when the end of speech went in: the
    // test microphone's own delay, which a sound card does not have (pipewire-pulse reads
    // the pipe one graph cycle at a time), included in the figures above.
    summary("test microphone: FIFO backlog at the end of speech", backlogs);
    return 0;
}
