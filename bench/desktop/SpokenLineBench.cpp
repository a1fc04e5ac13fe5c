// End of speech to the first translated sample on the virtual microphone, through the
// real program: English sentences (flite) go into the test microphone at real-time pace
// while the studio listens in continuous mode (English → Spanish, default voice); the
// virtual microphone is recorded back. For each line:
//
//   latency    the chunk holding the last loud sample of the sentence went into the
//              microphone's FIFO → the first loud sample of the translation arrived from
//              the virtual microphone; it includes the 1.05 s silence window that ends an
//              utterance, which is also shown taken out
//
// Prints the median, p90 and max over the lines (10 unless given as the argument). Run
// with the services of scripts/services started (display, session bus, sound server).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "EndToEndSupport.h"
#include "PulseTestSupport.h"
#include "platform/linux/pulse/PulseConnection.h"
#include "webdriver_client.h"
#include "x_windows.h"

using namespace std::chrono_literals;
using nlohmann::json;
namespace fs = std::filesystem;
namespace e2e = corvantine::testing;
using Clock = std::chrono::steady_clock;

namespace {

constexpr const char* main_title = "枢澜 Corvantine";
constexpr double silence_window_ms = 1050;
constexpr const char* sentences[] = {
    "The weather is very nice today in the park.",
    "Thank you very much for your help today.",
    "I would like to buy a ticket to the city.",
};

json studio(desktop::testing::WebDriverSession& driver, const json& command) {
    return driver.command("studio_command", {{"command", command}}).value("ok", json());
}

/// Runs `check` until it holds or `limit` passes, looking again every 50 ms.
template <typename Check>
bool within(std::chrono::milliseconds limit, Check check) {
    auto deadline = Clock::now() + limit;
    while (!check()) {
        if (Clock::now() > deadline) return false;
        std::this_thread::sleep_for(50ms);
    }
    return true;
}

std::size_t played_lines(const json& snapshot) {
    std::size_t n = 0;
    for (const auto& line : snapshot.value("lines", json::array())) n += line.value("state", "") == "已播出";
    return n;
}

}  // namespace

int main(int argc, char** argv) {
    const int lines = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
    const char* fifo = std::getenv("CORVANTINE_TEST_MIC_FIFO");
    if (std::getenv("DISPLAY") == nullptr || fifo == nullptr) {
        std::fprintf(stderr, "needs the private display and services (scripts/services/*.sh start)\n");
        return 2;
    }
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    std::vector<std::vector<std::int16_t>> speech;
    for (const char* sentence : sentences) {
        std::string problem;
        speech.push_back(e2e::speakEnglish(sentence, &problem));
        if (speech.back().empty()) {
            std::fprintf(stderr, "flite: %s\n", problem.c_str());
            return 1;
        }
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
    desktop::testing::WebDriverSession driver(
        CORVANTINE_DESKTOP_PROGRAM, {{"XDG_CONFIG_HOME", (folder.path() / "config").string()}});
    x.wait_until([&] { return !x.windows(main_title).empty(); });

    // Set up through the bridge, as the console would.
    studio(driver, {{"action", "input"}, {"id", "corvantine_test_mic"}});
    studio(driver, {{"action", "output"}, {"id", "corvantine_vmic"}});
    within(30s, [&] { return studio(driver, {{"action", "language_options"}}).size() >= 2; });
    json preferences = studio(driver, {{"action", "snapshot"}})["preferences"];
    preferences["sourceLanguage"] = "en";
    preferences["targetLanguage"] = "es";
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

    std::vector<double> latencies;
    for (int i = 0; i < lines; ++i) {
        recorder.clear();
        std::vector<std::int16_t> spoken(8000, 0);
        const auto& sentence = speech[static_cast<std::size_t>(i) % speech.size()];
        spoken.insert(spoken.end(), sentence.begin(), sentence.end());
        feeder.say(spoken);
        std::size_t before = played_lines(studio(driver, {{"action", "snapshot"}}));
        bool played = within(60s, [&] {
            return played_lines(studio(driver, {{"action", "snapshot"}})) > before && feeder.speechEnded().has_value();
        });
        auto heard = recorder.firstLoudArrival(0.02f);
        auto ended = feeder.speechEnded();
        if (!played || !heard || !ended) {
            std::fprintf(stderr, "line %d: not played or not heard\n", i + 1);
            continue;
        }
        double ms = std::chrono::duration<double, std::milli>(*heard - *ended).count();
        latencies.push_back(ms);
        std::fprintf(stderr, "line %d: %.0f ms\n", i + 1, ms);
    }
    if (latencies.empty()) return 1;
    std::sort(latencies.begin(), latencies.end());
    auto at = [&](double q) { return latencies[std::min(latencies.size() - 1, static_cast<std::size_t>(q * latencies.size()))]; };
    std::printf("end of speech → first translated sample on the virtual microphone (%zu lines): median %.0f ms, p90 %.0f ms, max %.0f ms\n",
                latencies.size(), at(0.5), at(0.9), latencies.back());
    std::printf("  the same beyond the %.0f ms silence window: median %.0f ms\n", silence_window_ms,
                at(0.5) - silence_window_ms);
    return 0;
}
