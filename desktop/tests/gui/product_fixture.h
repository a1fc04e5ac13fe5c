// The real program in fresh folders, driven like a user, with the fakes of the cloud
// services behind the network test seams: what the product tests share.
#pragma once

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cmath>
#include <condition_variable>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "EndToEndSupport.h"
#include "PulseTestSupport.h"
#include "support/dashscope_fake.h"
#include "support/minimax_fake.h"
#include "obs_test_client.h"
#include "platform/linux/pulse/PulseConnection.h"
#include "support/test_pki.h"
#include "webdriver_client.h"
#include "support/ws_test_server.h"
#include "process_exit.h"
#include "x_windows.h"

using namespace std::chrono_literals;
using nlohmann::json;
namespace fs = std::filesystem;
namespace e2e = corvantine::testing;
namespace cloud = tavq_lib::testing;
using desktop::testing::WebDriverSession;
using desktop::testing::XClient;
using desktop::testing::wait_for_exit;

namespace {

constexpr const char* main_title = "枢澜 Corvantine";
constexpr const char* captions_title = "Corvantine · 悬浮字幕";
constexpr const char* microphone_name = "Test Microphone";
constexpr const char* virtual_microphone_output = "会议 · 枢澜虚拟麦克风";
constexpr const char* virtual_microphone_input = "corvantine_vmic_input";
constexpr const char* speakers_sink = "corvantine_speakers";

/// Recognised word for word from flite's voice.
constexpr const char* weather = "The weather is very nice today in the park.";
constexpr const char* thanks = "Thank you very much for your help today.";
constexpr const char* ticket = "I would like to buy a ticket to the city.";

/// WebDriver's key codes.
constexpr const char* arrow_down = "\xEE\x80\x95";  // U+E015
constexpr const char* enter = "\xEE\x80\x87";       // U+E007

[[maybe_unused]] bool contains(std::string text, const std::string& word) {
    for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text.find(word) != std::string::npos;
}

/// The spoken sentence, made once per process.
[[maybe_unused]] const std::vector<std::int16_t>& speech(const std::string& sentence) {
    static std::map<std::string, std::vector<std::int16_t>> made;
    auto found = made.find(sentence);
    if (found == made.end()) {
        std::string problem;
        found = made.emplace(sentence, e2e::speakEnglish(sentence, &problem)).first;
        if (found->second.empty()) throw std::runtime_error("flite: " + problem);
    }
    return found->second;
}

[[maybe_unused]] std::vector<std::int16_t> with_lead(const std::vector<std::int16_t>& sentence, double seconds) {
    std::vector<std::int16_t> out(static_cast<std::size_t>(seconds * e2e::speechRate), 0);
    out.insert(out.end(), sentence.begin(), sentence.end());
    return out;
}

/// OBS's source as a test client: connects as soon as the program's socket appears in
/// `runtime` (the first probe of the OBS output starts its server), then reads frames on
/// a thread of its own until destroyed.
class ObsSource {
public:
    explicit ObsSource(const fs::path& runtime) : socket_(runtime / "tavq-audio.sock") {
        inotify_ = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
        inotify_add_watch(inotify_, runtime.c_str(), IN_CREATE);
        thread_ = std::thread([this] { run(); });
    }
    ~ObsSource() {
        stop_ = true;
        thread_.join();
        close(inotify_);
    }
    ObsSource(const ObsSource&) = delete;
    ObsSource& operator=(const ObsSource&) = delete;

    /// Waits (bounded) until `samples` samples that are not silence have arrived.
    bool wait_for_sound(std::size_t samples, std::chrono::seconds limit) {
        std::unique_lock lock(mutex_);
        return arrived_.wait_for(lock, limit, [&] { return sounding_ >= samples; });
    }
    std::size_t frames() {
        std::lock_guard lock(mutex_);
        return frames_;
    }
    std::uint32_t rate() {
        std::lock_guard lock(mutex_);
        return rate_;
    }

private:
    void run() {
        struct stat info {};
        // Woken by every file made in the folder; the 100 ms bound only lets `stop_` be seen.
        while (!stop_ && ::stat(socket_.c_str(), &info) != 0) {
            pollfd p{inotify_, POLLIN, 0};
            if (poll(&p, 1, 100) == 1) {
                char events[4096];
                while (read(inotify_, events, sizeof events) > 0) {
                }
            }
        }
        obs_test::Client client(socket_);
        while (!stop_ && client.connected()) {
            auto frame = client.read_frame();
            if (!frame) continue;
            std::size_t sounding = 0;
            for (std::size_t i = 20; i + 1 < frame->size(); i += 2) sounding += (*frame)[i] != 0 || (*frame)[i + 1] != 0;
            std::lock_guard lock(mutex_);
            ++frames_;
            rate_ = (*frame)[8] | (*frame)[9] << 8 | (*frame)[10] << 16 | static_cast<std::uint32_t>((*frame)[11]) << 24;
            sounding_ += sounding;
            arrived_.notify_all();
        }
    }

    fs::path socket_;
    int inotify_ = -1;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::size_t frames_ = 0;
    std::size_t sounding_ = 0;
    std::uint32_t rate_ = 0;
    std::thread thread_;
};

/// XPath string literal of a text without apostrophes.
[[maybe_unused]] std::string quoted(const std::string& text) { return "'" + text + "'"; }

/// The program in fresh folders (configuration, runtime), with a fake MiniMax service
/// behind the network test seams, the virtual microphone recorded from the start.
struct ProductFixture : ::testing::Test {
    static inline std::unique_ptr<cloud::TestPki> pki;
    static inline std::vector<std::int16_t> cloud_voice;  // what the fake service speaks

    std::unique_ptr<e2e::ScratchFolder> folder;
    std::unique_ptr<cloud::WsTestServer> minimax;
    /// Model Studio (Fun-ASR realtime and Qwen-MT) on the official host name; a test sets
    /// `dashscope_behaviour` before `SetUp`.
    cloud::DashScopeBehaviour dashscope_behaviour;
    std::unique_ptr<cloud::DashScopeFake> dashscope;
    std::unique_ptr<cloud::WsTestServer> dashscope_server;
    std::shared_ptr<corvantine::PulseConnection> connection;
    std::unique_ptr<e2e::PulseRecorder> recorder;
    std::unique_ptr<e2e::MicrophoneFeeder> feeder;
    std::unique_ptr<XClient> x;
    std::unique_ptr<WebDriverSession> driver;
    std::string fifo;
    pid_t program = 0;

    static void SetUpTestSuite() {
        // The fake's TLS goodbye to a client that already left must not end the tests.
        signal(SIGPIPE, SIG_IGN);
        auto hosts = cloud::cloud_hosts();
        for (const auto& host : cloud::dashscope_hosts()) hosts.push_back(host);
        pki = std::make_unique<cloud::TestPki>(hosts);
        // 1.2 s of a 440 Hz tone at 24 kHz, in 200 ms frames as the service streams it.
        cloud_voice.resize(28800);
        for (std::size_t i = 0; i < cloud_voice.size(); ++i)
            cloud_voice[i] = static_cast<std::int16_t>(12000 * std::sin(2 * M_PI * 440.0 * static_cast<double>(i) / 24000));
    }
    static void TearDownTestSuite() { pki.reset(); }

    void SetUp() override {
        for (const char* name : {"DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "PULSE_SERVER", "CORVANTINE_TEST_MIC_FIFO"}) {
            if (std::getenv(name) == nullptr) GTEST_SKIP() << "needs " << name << " (scripts/services)";
        }
        fifo = std::getenv("CORVANTINE_TEST_MIC_FIFO");
        folder = std::make_unique<e2e::ScratchFolder>("corvantine-product");
        fs::create_directories(folder->path() / "config");
        fs::create_directory(folder->path() / "runtime");
        fs::permissions(folder->path() / "runtime", fs::perms::owner_all);

        cloud::MiniMaxBehaviour behaviour;
        for (std::size_t at = 0; at < cloud_voice.size(); at += 4800)
            behaviour.after_text.emplace_back(cloud::audio_frame(std::span(cloud_voice).subspan(at, 4800)));
        behaviour.after_text.emplace_back(cloud::kTaskFinished);
        minimax = std::make_unique<cloud::WsTestServer>(*pki, cloud::minimax_script(behaviour));
        dashscope = std::make_unique<cloud::DashScopeFake>(dashscope_behaviour);
        dashscope_server = std::make_unique<cloud::WsTestServer>(*pki, dashscope->script());

        std::string problem;
        auto server = e2e::sharedPulseServer(&problem);
        ASSERT_TRUE(server) << problem;
        connection = corvantine::PulseConnection::start({*server, 500ms, 5s});
        ASSERT_NE(connection, nullptr);
        recorder = std::make_unique<e2e::PulseRecorder>(connection, virtual_microphone_input, 16000);
        ASSERT_TRUE(recorder->waitReady()) << "cannot record " << virtual_microphone_input;

        x = std::make_unique<XClient>();
        driver = std::make_unique<WebDriverSession>(
            CORVANTINE_DESKTOP_PROGRAM,
            std::map<std::string, std::string>{
                {"XDG_CONFIG_HOME", (folder->path() / "config").string()},
                {"XDG_RUNTIME_DIR", (folder->path() / "runtime").string()},
                {"CORVANTINE_TEST_HOSTS",
                 minimax->rule("api.minimaxi.com") + "," + dashscope_server->rule("dashscope.aliyuncs.com")},
                {"CORVANTINE_TEST_CA_FILE", pki->ca_file().string()},
            });
        ASSERT_TRUE(x->wait_until([&] { return !x->windows(main_title).empty(); })) << "the console window";
        program = x->windows(main_title).front().pid;
        ASSERT_TRUE(driver->wait_for("//button[normalize-space()='开始翻译']")) << "the console never came up";
    }

    void TearDown() override {
        feeder.reset();
        driver.reset();
        if (program > 0 && kill(program, 0) == 0) {
            kill(program, SIGTERM);
            wait_for_exit(program, 10);
        }
        recorder.reset();
        connection.reset();
        minimax.reset();
        dashscope_server.reset();
        dashscope.reset();
        folder.reset();
    }

    // ---- what a user does

    /// The element `xpath` names, once the console shows it (bounded).
    std::string need(const std::string& xpath, int milliseconds = 20000) {
        if (!driver->wait_for(xpath, milliseconds)) throw std::runtime_error("the console never showed " + xpath);
        std::string element = driver->find_element(xpath);
        if (element.empty()) throw std::runtime_error("gone again: " + xpath);
        return element;
    }
    void click(const std::string& xpath) { driver->click(need(xpath)); }

    /// Opens a dock language picker, types the language's English name and takes the
    /// first match with the keyboard.
    void choose_language(const std::string& picker, const std::string& typed, const std::string& shown) {
        click("//button[starts-with(@aria-label, '" + picker + "：') and not(@disabled)]");
        driver->send_keys(need("//input[@aria-label='搜索语言']"), typed);
        need("//ul[@role='listbox']/li[1]");
        std::string search = need("//input[@aria-label='搜索语言']");
        driver->send_keys(search, arrow_down);
        need("//ul[@role='listbox']/li[1][@aria-selected='true']");
        driver->send_keys(search, enter);
        need("//button[@aria-label=" + quoted(picker + "：" + shown) + " and not(@disabled)]");
    }

    /// Picks an entry of a dock menu.
    void choose_in_menu(const std::string& menu, const std::string& entry) {
        click("//button[@aria-label=" + quoted(menu) + " and not(@disabled)]");
        click("//div[@role='menu' and @aria-label=" + quoted(menu) + "]/button[normalize-space()=" + quoted(entry) + "]");
    }

    /// On the audio page (through the microphone menu), picks the speech output `shown`,
    /// whose device id is `id`.
    void choose_output(const std::string& shown, const std::string& id) {
        choose_in_menu("麦克风", "音频设备…");
        click("//label[span[normalize-space()='译音输出']]//option[normalize-space()=" + quoted(shown) + "]");
        if (!eventually([&] { return snapshot().value("outputId", "") == id; }))
            throw std::runtime_error("the output never became " + id);
        click("//div[@class='page-title']/button[@aria-label='返回实时翻译']");
    }

    /// Chooses the playing application whose entry names `name` in the dock's "对方听译"
    /// menu. The list is read when the menu opens, so it is opened again until the
    /// application is in it; false when it never is.
    bool listen_to_application(const std::string& name) {
        const std::string menu = "//div[@role='menu' and @aria-label='对方听译']";
        const std::string item = menu + "/button[contains(normalize-space(), " + quoted(name) + ")]";
        std::string entry;
        for (int round = 0; round < 20 && entry.empty(); ++round) {
            click("//button[@aria-label='对方听译' and not(@disabled)]");
            need(menu);
            driver->wait_for(item, 500);
            entry = driver->find_element(item);
            if (entry.empty()) click("//button[@aria-label='对方听译']");
        }
        if (entry.empty()) return false;
        driver->click(entry);
        return true;
    }

    /// Looks again every 50 ms until `check` holds, at most `limit`.
    static bool eventually(const std::function<bool()>& check, std::chrono::seconds limit = 20s) {
        auto deadline = std::chrono::steady_clock::now() + limit;
        while (!check()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            poll(nullptr, 0, 50);
        }
        return true;
    }

    /// English → Spanish (or the other way round), the test microphone, the output.
    void set_up_session(bool english_first, const std::string& output, const std::string& output_id) {
        // From the default (Chinese → English): Spanish → English is a pair the device
        // translates; English as the source then turns the pair round.
        choose_language("源语言", "Spanish", "西班牙语");
        need("//button[@aria-label='目标语言：英语' and not(@disabled)]");
        if (english_first) {
            choose_language("源语言", "English", "英语");
            need("//button[@aria-label='目标语言：西班牙语' and not(@disabled)]");
        }
        choose_in_menu("麦克风", microphone_name);
        if (!eventually([&] { return snapshot().value("inputId", "") == "corvantine_test_mic"; }))
            throw std::runtime_error("the test microphone was never chosen");
        choose_output(output, output_id);
        json prefs = snapshot()["preferences"];
        EXPECT_EQ(prefs["sourceLanguage"], english_first ? "en" : "es") << prefs;
        EXPECT_EQ(prefs["targetLanguage"], english_first ? "es" : "en") << prefs;
    }

    /// Clicks "开始翻译" and waits until the console shows that it listens; then the test
    /// microphone is fed (its FIFO is read only while something records it).
    void start_listening() {
        click("//footer//button[normalize-space()='开始翻译' and not(@disabled)]");
        need("//footer//button[normalize-space()='停止翻译']", 30000);
        feeder = std::make_unique<e2e::MicrophoneFeeder>(fifo);
        ASSERT_TRUE(feeder->running()) << "cannot write into " << fifo;
    }

    // ---- what a user sees and a peer hears

    json snapshot() {
        json reply = driver->command("studio_command", {{"command", {{"action", "snapshot"}}}});
        return reply.value("ok", json());
    }

    /// The console's card of `speaker` ("我" or "对方") once it shows a translated line
    /// in `state`: its translated text.
    std::string card_target(const std::string& speaker, const std::string& state, int milliseconds = 45000) {
        const std::string card = "//section[@aria-label='实时字幕']/article[@aria-label=" + quoted(speaker) + "]";
        need(card + "[.//span[contains(@class,'status') and normalize-space()=" + quoted(state) + "]]/p[@class='target']",
             milliseconds);
        return driver->text(need(card + "/p[@class='target']"));
    }

    /// The last line of `speaker` ("me", "peer") of the studio.
    json last_line(const std::string& speaker) {
        json last;
        for (const auto& line : snapshot().value("lines", json::array()))
            if (line.value("speaker", "") == speaker) last = line;
        return last;
    }

    /// Seconds of sound the virtual microphone carried since `recorder` was cleared,
    /// waiting (bounded) until there is at least `seconds`.
    double heard_on_virtual_microphone(double seconds) {
        auto deadline = std::chrono::steady_clock::now() + 15s;
        double span = 0;
        while ((span = e2e::loudSpan(recorder->samples(), recorder->rate(), 0.02f)) < seconds &&
               std::chrono::steady_clock::now() < deadline) {
            recorder->waitForMoreFrames(1600, 1s);
        }
        return span;
    }

    /// Clicks the dock's "悬浮窗" as a user does; the driver's handle of the captions
    /// window once it is on the screen and in the session (bounded).
    std::string open_captions_from_dock() {
        const std::string console = driver->current_window();
        click("//footer//button[@aria-label='悬浮窗' and not(@disabled)]");
        if (!x->wait_until([&] { return !x->windows(captions_title).empty(); }))
            throw std::runtime_error("no captions window");
        std::string captions;
        eventually([&] {
            for (const auto& handle : driver->windows())
                if (handle != console) captions = handle;
            return !captions.empty();
        });
        if (captions.empty()) throw std::runtime_error("the driver never listed the captions window");
        return captions;
    }

    /// Runs `look` with the captions window `captions` as the driver's current window,
    /// then returns to the console whatever happens.
    void in_captions(const std::string& captions, const std::function<void()>& look) {
        const std::string console = driver->current_window();
        driver->switch_to(captions);
        struct Back {
            WebDriverSession& driver;
            const std::string& console;
            ~Back() {
                try {
                    driver.switch_to(console);
                } catch (const std::exception&) {
                    // the driver is gone; the test fails on its next request
                }
            }
        } back{*driver, console};
        look();
    }

    /// Saves a PNG of the window titled `title` into the build folder, as X shows it (the
    /// driver's own screenshot request never answers under Xvfb).
    void screenshot(const std::string& title, const std::string& name) {
        auto shown = x->windows(title);
        ASSERT_FALSE(shown.empty()) << title;
        fs::create_directories(CORVANTINE_SCREENSHOT_DIR);
        fs::path file = fs::path(CORVANTINE_SCREENSHOT_DIR) / name;
        std::string command = "xwd -silent -id " + std::to_string(shown.front().id) +
                              " | xwdtopnm 2>/dev/null | pnmtopng > '" + file.string() + "'";
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
        std::ifstream png(file, std::ios::binary);
        std::string magic(4, '\0');
        png.read(magic.data(), 4);
        EXPECT_EQ(magic, "\x89PNG") << file;
    }

    void xdotool(const std::string& arguments) {
        ASSERT_EQ(std::system(("xdotool " + arguments).c_str()), 0) << arguments;
    }
};

}  // namespace
