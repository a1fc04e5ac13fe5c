// A cloud voice heard while it streams, through the real program: typed English lines
// (English → Spanish) spoken with a MiniMax voice, served by the fake MiniMax service on
// loopback TLS, which streams each line's 3 s of audio in six pieces sent from 250 ms to
// 1.5 s after the text. The virtual microphone is recorded back. For each line:
//
//   latency    the fake wrote the line's first audio piece → the first loud sample of it
//              arrived from the virtual microphone
//
// Prints the median and max over the lines (10 unless given as the argument). Run with the
// services of scripts/services started (display, session bus, sound server).
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "EndToEndSupport.h"
#include "PulseTestSupport.h"
#include "platform/linux/pulse/PulseConnection.h"
#include "support/minimax_fake.h"
#include "bench_steps.h"
#include "webdriver_client.h"
#include "x_windows.h"

using namespace std::chrono_literals;
using nlohmann::json;
namespace fs = std::filesystem;
namespace e2e = corvantine::testing;
using namespace tavq_lib::testing;
using Clock = std::chrono::steady_clock;

namespace {

using bench_steps::studio;
using bench_steps::within;

constexpr const char* main_title = "枢澜 Corvantine";
constexpr int rate = 24000;

std::size_t played_lines(const json& snapshot) {
    std::size_t n = 0;
    for (const auto& line : snapshot.value("lines", json::array())) n += line.value("state", "") == "已播出";
    return n;
}

/// When the fake wrote the first audio piece of the latest line.
struct FirstPiece {
    std::mutex mutex;
    std::optional<Clock::time_point> at;
};

boost::asio::awaitable<void> stream_line(WsPeer& peer, std::shared_ptr<FirstPiece> first,
                                         std::shared_ptr<const std::vector<std::int16_t>> audio) {
    // Every co_await stands alone in its statement (GCC 12 and awaited temporaries).
    bool upgraded = co_await peer.read_upgrade();
    if (!upgraded) co_return;
    bool accepted = co_await peer.accept();
    if (!accepted) co_return;
    co_await peer.send_text(R"({"event":"connected_success"})");
    auto start = co_await peer.receive();
    if (!start) co_return;
    co_await peer.send_text(R"({"event":"task_started"})");
    auto text = co_await peer.receive();
    if (!text) co_return;
    const auto sent = Clock::now();
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
    const std::size_t piece = audio->size() / 6;
    for (int n = 0; n < 6; ++n) {
        timer.expires_at(sent + 250ms * (n + 1));
        co_await timer.async_wait(boost::asio::use_awaitable);
        std::span<const std::int16_t> part(audio->data() + piece * static_cast<std::size_t>(n), piece);
        co_await peer.send_text(audio_frame(part, false));
        if (n == 0) {
            std::lock_guard lock(first->mutex);
            first->at = Clock::now();
        }
    }
    co_await peer.send_text(kTaskFinished);
    co_await peer.wait_gone();
}

}  // namespace

int main(int argc, char** argv) {
    const int lines = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
    if (std::getenv("DISPLAY") == nullptr || std::getenv("PULSE_SERVER") == nullptr) {
        std::fprintf(stderr, "needs the private display and services (scripts/services/*.sh start)\n");
        return 2;
    }
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    auto audio = std::make_shared<std::vector<std::int16_t>>(static_cast<std::size_t>(rate) * 3);
    for (std::size_t i = 0; i < audio->size(); ++i) {
        (*audio)[i] = static_cast<std::int16_t>(16000 * std::sin(2 * M_PI * 440.0 * static_cast<double>(i) / rate));
    }
    auto first = std::make_shared<FirstPiece>();
    TestPki pki(cloud_hosts());
    WsTestServer fake(pki, [first, audio](WsPeer& peer) { return stream_line(peer, first, audio); });

    std::string problem;
    auto server = e2e::sharedPulseServer(&problem);
    if (!server) {
        std::fprintf(stderr, "%s\n", problem.c_str());
        return 1;
    }
    auto connection = corvantine::PulseConnection::start({*server, 500ms, 5s});
    e2e::PulseRecorder recorder(connection, "corvantine_vmic_input", 16000);
    if (!recorder.waitReady()) return 1;

    e2e::ScratchFolder folder("corvantine-bench-cloud");
    fs::create_directories(folder.path() / "config");
    std::ofstream(folder.path() / "config.json") << R"({"credentials":{"minimax-speech":{"apiKey":"sk-bench"}}})";
    desktop::testing::XClient x;
    desktop::testing::WebDriverSession driver(
        CORVANTINE_DESKTOP_PROGRAM, {{"XDG_CONFIG_HOME", (folder.path() / "config").string()},
                                     {"TAVQ_CONFIG", (folder.path() / "config.json").string()},
                                     {"CORVANTINE_TEST_HOSTS", fake.rule("api.minimaxi.com")},
                                     {"CORVANTINE_TEST_CA_FILE", pki.ca_file().string()}});
    x.wait_until([&] { return !x.windows(main_title).empty(); });

    studio(driver, {{"action", "input"}, {"id", "corvantine_test_mic"}});
    studio(driver, {{"action", "output"}, {"id", "corvantine_vmic"}});
    within(30s, [&] { return studio(driver, {{"action", "language_options"}}).size() >= 2; });
    json preferences = studio(driver, {{"action", "snapshot"}})["preferences"];
    preferences["sourceLanguage"] = "en";
    preferences["targetLanguage"] = "es";
    preferences["voiceId"] = "minimax:female-shaonv";
    preferences["talkMode"] = "continuous";
    if (!within(30s, [&] {
            return studio(driver, {{"action", "preferences"}, {"preferences", preferences}}).value("accepted", false);
        })) {
        std::fprintf(stderr, "preferences refused\n");
        return 1;
    }
    studio(driver, {{"action", "listen"}});
    if (!within(30s, [&] { return studio(driver, {{"action", "snapshot"}}).value("listening", false); })) {
        std::fprintf(stderr, "never listened\n");
        return 1;
    }

    std::vector<double> latencies;
    for (int i = 0; i < lines; ++i) {
        {
            std::lock_guard lock(first->mutex);
            first->at.reset();
        }
        std::size_t before = played_lines(studio(driver, {{"action", "snapshot"}}));
        recorder.clear();
        studio(driver, {{"action", "submit"}, {"text", "Thank you very much for your help today."}});
        bool played = within(30s, [&] { return played_lines(studio(driver, {{"action", "snapshot"}})) > before; });
        auto heard = recorder.firstLoudArrival(0.05f);
        std::optional<Clock::time_point> sent;
        {
            std::lock_guard lock(first->mutex);
            sent = first->at;
        }
        if (!played || !heard || !sent) {
            std::fprintf(stderr, "line %d: not played or not heard: %s\n", i + 1,
                         studio(driver, {{"action", "snapshot"}}).value("notice", "").c_str());
            continue;
        }
        double ms = std::chrono::duration<double, std::milli>(*heard - *sent).count();
        latencies.push_back(ms);
        std::fprintf(stderr, "line %d: %.0f ms\n", i + 1, ms);
    }
    if (latencies.empty()) return 1;
    std::sort(latencies.begin(), latencies.end());
    std::printf("fake's first audio piece → first translated sample on the virtual microphone (%zu lines, %s): "
                "median %.0f ms, max %.0f ms\n",
                latencies.size(), std::getenv("CORVANTINE_TEST_SOUND_SERVER") ? std::getenv("CORVANTINE_TEST_SOUND_SERVER") : "?",
                latencies[latencies.size() / 2], latencies.back());
    return 0;
}
