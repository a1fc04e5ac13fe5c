#include <gtest/gtest.h>

#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <poll.h>
#include <unistd.h>

#include <fcntl.h>
#include <spawn.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <numbers>
#include <span>
#include <sstream>

#include "link/endpoint.h"
#include "link/link_client.h"
#include "support/minimax_fake.h"
#include "support/test_pki.h"
#include "webdriver_client.h"
#include "process_exit.h"
#include "x_windows.h"

extern char** environ;

using namespace desktop::testing;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

constexpr const char* main_title = "枢澜 Corvantine";
constexpr const char* captions_title = "Corvantine · 悬浮字幕";

/// The program under test, started by WebKitWebDriver in fresh configuration folders;
/// every command it hands to the native library is logged to a file.
struct ProgramFixture : ::testing::Test {
    fs::path folder;
    fs::path command_log;
    std::unique_ptr<XClient> x;
    std::unique_ptr<WebDriverSession> driver;
    pid_t program = 0;
    /// Set by derived fixtures before SetUp: more variables for the program.
    std::map<std::string, std::string> extra_environment;

    void SetUp() override {
        if (std::getenv("DISPLAY") == nullptr || std::getenv("DBUS_SESSION_BUS_ADDRESS") == nullptr) {
            GTEST_SKIP() << "needs the private display and session bus (scripts/services)";
        }
        std::string pattern = (fs::temp_directory_path() / "corvantine-gui.XXXXXX").string();
        folder = mkdtemp(pattern.data());
        fs::create_directories(folder / "config");
        command_log = folder / "commands.log";
        x = std::make_unique<XClient>();
        std::map<std::string, std::string> environment = extra_environment;
        environment["XDG_CONFIG_HOME"] = (folder / "config").string();
        environment["CORVANTINE_TEST_COMMAND_LOG"] = command_log.string();
        driver = std::make_unique<WebDriverSession>(CORVANTINE_DESKTOP_PROGRAM, environment);
        ASSERT_TRUE(x->wait_until([&] { return !x->windows(main_title).empty(); })) << "the console window";
        program = x->windows(main_title).front().pid;
        ASSERT_GT(program, 0);
        // The page is up once its first poll went through the bridge.
        ASSERT_TRUE(x->wait_until([&] { return count("\"snapshot\"") > 0; }));
    }

    void TearDown() override {
        driver.reset();
        if (program > 0 && kill(program, 0) == 0) kill(program, SIGTERM);
        if (!folder.empty()) fs::remove_all(folder);
    }

    std::vector<std::string> logged() {
        std::vector<std::string> lines;
        std::ifstream in(command_log);
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }
    int count(const std::string& fragment) {
        int n = 0;
        for (const auto& line : logged()) n += line.find(fragment) != std::string::npos;
        return n;
    }
    int count_action(const std::string& action) { return count("\"action\":\"" + action + "\""); }

    json studio(const json& command) {
        json reply = driver->command("studio_command", {{"command", command}});
        EXPECT_TRUE(reply.contains("ok")) << command << " → " << reply;
        return reply.value("ok", json());
    }

    /// Switches the talk mode; the language list arrives shortly after start-up, and
    /// preferences are refused until it has.
    json set_talk_mode(const std::string& mode) {
        json languages = studio({{"action", "language_options"}});
        EXPECT_TRUE(languages.is_array() && languages.size() >= 2) << languages;
        json preferences = studio({{"action", "snapshot"}})["preferences"];
        preferences["sourceLanguage"] = "en";
        preferences["targetLanguage"] = "es";
        preferences["voiceId"] = "";
        preferences["talkMode"] = mode;
        json reply;
        x->wait_until([&] {
            reply = studio({{"action", "preferences"}, {"preferences", preferences}});
            return reply.value("accepted", false);
        });
        EXPECT_TRUE(reply.value("accepted", false)) << reply;
        return reply;
    }

    void xdotool(const std::string& arguments) {
        ASSERT_EQ(std::system(("xdotool " + arguments).c_str()), 0) << arguments;
    }
};

}  // namespace

TEST_F(ProgramFixture, WindowsHaveTheirTitlesSizesAndMinimumSizes) {
    auto main_windows = x->windows(main_title);
    ASSERT_EQ(main_windows.size(), 1u);
    EXPECT_EQ(main_windows[0].width, 1130);
    EXPECT_EQ(main_windows[0].height, 740);
    EXPECT_EQ(main_windows[0].min_width, 820);
    EXPECT_EQ(main_windows[0].min_height, 600);
    EXPECT_FALSE(main_windows[0].above);
    EXPECT_EQ(driver->execute_async("done(window.__CORVANTINE_WINDOW__);"), "main");
    EXPECT_EQ(driver->execute_async("done(location.href);"), "corvantine://app/index.html");
    EXPECT_TRUE(x->windows(captions_title).empty()) << "no captions window at start-up";

    for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(driver->command("open_captions"), json({{"ok", nullptr}}));
        ASSERT_TRUE(x->wait_until([&] { return !x->windows(captions_title).empty(); }));
    }
    auto captions = x->windows(captions_title);
    ASSERT_EQ(captions.size(), 1u) << "a second open_captions makes no second window";
    EXPECT_EQ(captions[0].width, 520);
    EXPECT_EQ(captions[0].height, 210);
    EXPECT_EQ(captions[0].min_width, 300);
    EXPECT_EQ(captions[0].min_height, 125);
    EXPECT_TRUE(captions[0].above);
    EXPECT_EQ(captions[0].pid, program);

    // A captions window taken off the screen (iconic, without a window manager) comes
    // back with the next open_captions, still one window of the same size.
    XUnmapWindow(x->display(), captions[0].id);
    XFlush(x->display());
    ASSERT_TRUE(x->wait_until([&] { return x->windows(captions_title).empty(); }));
    EXPECT_EQ(driver->command("open_captions"), json({{"ok", nullptr}}));
    ASSERT_TRUE(x->wait_until([&] { return x->windows(captions_title).size() == 1; })) << "brought back";
    EXPECT_EQ(x->windows(captions_title).front().id, captions[0].id);
    EXPECT_EQ(x->windows(captions_title).front().width, 520);
}

TEST_F(ProgramFixture, ThePageReachesNoOtherServer) {
    int listener = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(listener, 8), 0);
    socklen_t length = sizeof address;
    getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    std::string origin = "127.0.0.1:" + std::to_string(ntohs(address.sin_port));

    json fetched = driver->execute_async("fetch('http://" + origin +
                                         "/').then(() => done('reached'), e => done('blocked: ' + e));");
    EXPECT_EQ(fetched.get<std::string>().rfind("blocked", 0), 0u) << fetched;
    json socket_outcome = driver->execute_async(
        "try { const ws = new WebSocket('ws://" + origin +
        "/'); ws.onopen = () => done('reached'); ws.onerror = () => done('blocked: error'); }"
        " catch (e) { done('blocked: ' + e); }");
    EXPECT_EQ(socket_outcome.get<std::string>().rfind("blocked", 0), 0u) << socket_outcome;
    EXPECT_LT(accept(listener, nullptr, nullptr), 0) << "no connection arrived";
    close(listener);

    // The policy came as a response header of the page.
    json policy = driver->execute_async(
        "fetch('corvantine://app/index.html').then(r => done(r.headers.get('Content-Security-Policy')),"
        " e => done('failed: ' + e));");
    EXPECT_NE(policy.dump().find("connect-src 'self'"), std::string::npos) << policy;
}

TEST_F(ProgramFixture, EveryCommandIsAnsweredThroughTheBridge) {
    json snapshot = studio({{"action", "snapshot"}});
    EXPECT_TRUE(snapshot["accepted"].get<bool>());
    EXPECT_EQ(snapshot["platform"], "linux");
    EXPECT_FALSE(snapshot["pttHotkey"].get<bool>()) << "continuous mode";
    EXPECT_TRUE(snapshot["globalMute"].get<bool>()) << "the mute key is registered";

    EXPECT_TRUE(studio({{"action", "native_voices"}, {"language", "en"}}).is_array());
    json languages = studio({{"action", "language_options"}});
    ASSERT_TRUE(languages.is_array());
    EXPECT_EQ(count_action("language_options"), 0) << "the language list never goes through the command entry";

    // Chinese text reaches the library unchanged.
    json submitted = studio({{"action", "submit"}, {"text", "你好，世界"}});
    EXPECT_TRUE(submitted.is_object());
    EXPECT_EQ(count("你好，世界"), 1);

    int before = static_cast<int>(logged().size());
    struct Rejection {
        const char* name;
        json args;
        const char* contains;
    } rejections[] = {
        {"no_such_command", json::object(), "未知的命令"},
        {"studio_command", json::object(), "缺少参数 command"},
        {"voice_save_key", json{{"key", "k"}, {"purpose", "elsewhere"}}, "参数 purpose 无效"},
    };
    for (const auto& r : rejections) {
        json reply = driver->command(r.name, r.args);
        ASSERT_TRUE(reply.contains("error")) << r.name << " → " << reply;
        EXPECT_NE(reply["error"].get<std::string>().find(r.contains), std::string::npos) << reply;
    }
    // Every other command answers (a value, or its module's message) and never hangs.
    for (const char* name : {"voice_catalog", "voice_refresh", "voice_consent", "account_configured"}) {
        json reply = driver->command(name);
        EXPECT_TRUE(reply.contains("ok") || reply.contains("error")) << name << " → " << reply;
    }
    json save = driver->command("voice_save_key", {{"key", ""}, {"purpose", "speech"}});
    EXPECT_TRUE(save.contains("error")) << "an empty key is never saved: " << save;
    json account = driver->command("account_command", {{"command", {{"action", "status"}}}});
    EXPECT_TRUE(account.contains("ok") || account.contains("error")) << account;
    json clone = driver->command("voice_clone", {{"consentVersion", "outdated"}});
    EXPECT_TRUE(clone.contains("error")) << clone;
    // Only the page's own polls reached the library meanwhile.
    auto lines = logged();
    for (std::size_t i = static_cast<std::size_t>(before); i < lines.size(); ++i) {
        EXPECT_EQ(lines[i], R"({"action":"snapshot"})");
    }
}

TEST_F(ProgramFixture, TheConsoleShowsTheStudioAndItsStartButtonReachesIt) {
    // Speech needs a place to go: the private server's virtual microphone.
    json outputs = studio({{"action", "snapshot"}})["outputs"];
    auto vmic = std::find_if(outputs.begin(), outputs.end(), [](const json& o) { return o["id"] != "obs:tavq"; });
    ASSERT_NE(vmic, outputs.end()) << outputs;
    studio({{"action", "output"}, {"id", (*vmic)["id"]}});
    // The console draws the studio it polls; its start button is clicked like a user would.
    std::string button;
    ASSERT_TRUE(x->wait_until([&] {
        button = driver->find_element("//button[normalize-space()='开始翻译' and not(@disabled)]");
        return !button.empty();
    })) << "the console never showed an enabled start button";
    EXPECT_EQ(count_action("listen"), 0);
    driver->click(button);
    EXPECT_TRUE(x->wait_until([&] { return count_action("listen") == 1; }));
    // The default source language (Chinese) has no recognizer here: the studio answers
    // with its notice, and the console shows it.
    std::string notice = studio({{"action", "snapshot"}}).value("notice", "");
    ASSERT_FALSE(notice.empty());
    EXPECT_TRUE(x->wait_until([&] {
        return !driver->find_element("//*[contains(normalize-space(text()), '" + notice + "')]").empty();
    })) << notice;
}

TEST_F(ProgramFixture, ClosingTheConsoleClosesBothWindowsAndStopsTheStudioOnce) {
    ASSERT_EQ(driver->command("open_captions"), json({{"ok", nullptr}}));
    ASSERT_TRUE(x->wait_until([&] { return !x->windows(captions_title).empty(); }));
    EXPECT_EQ(count_action("stop"), 0);
    x->request_close(x->windows(main_title).front().id);
    ASSERT_TRUE(wait_for_exit(program, 10)) << "the program ends with its last window";
    EXPECT_TRUE(x->windows(captions_title).empty());
    EXPECT_TRUE(x->windows(main_title).empty());
    EXPECT_EQ(count_action("stop"), 1);
}

/// The processes below `ancestor` (children, their children …) whose command name starts
/// with `name`.
std::vector<pid_t> descendants_named(pid_t ancestor, const std::string& name) {
    std::map<pid_t, pid_t> parent;
    std::map<pid_t, std::string> command;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string base = entry.path().filename().string();
        if (base.empty() || !std::all_of(base.begin(), base.end(), ::isdigit)) continue;
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        if (!std::getline(stat, line)) continue;
        const auto open = line.find('('), close = line.rfind(')');
        if (open == std::string::npos || close == std::string::npos) continue;
        const pid_t pid = std::stoi(base);
        command[pid] = line.substr(open + 1, close - open - 1);
        std::istringstream rest(line.substr(close + 2));
        std::string state;
        pid_t ppid = 0;
        rest >> state >> ppid;
        parent[pid] = ppid;
    }
    std::vector<pid_t> found;
    for (const auto& [pid, comm] : command) {
        if (comm.rfind(name, 0) != 0) continue;
        for (pid_t up = parent[pid]; up > 1; up = parent.count(up) ? parent[up] : 0) {
            if (up == ancestor) {
                found.push_back(pid);
                break;
            }
        }
    }
    return found;
}

std::string mount_namespace(pid_t pid) {
    std::error_code ec;
    return fs::read_symlink("/proc/" + std::to_string(pid) + "/ns/mnt", ec).string();
}

// The console's page runs in WebKit's sandbox (a mount namespace of its own), and when its
// process dies the page is loaded again and polls the studio as before.
TEST_F(ProgramFixture, ThePageRunsSandboxedAndComesBackWhenItsProcessDies) {
    std::vector<pid_t> web = descendants_named(program, "WebKitWebProc");
    ASSERT_EQ(web.size(), 1u) << "one web process for the console";
    EXPECT_NE(mount_namespace(web.front()), mount_namespace(program)) << "the web process is sandboxed";

    ASSERT_EQ(kill(web.front(), SIGKILL), 0);
    std::vector<pid_t> again;
    ASSERT_TRUE(x->wait_until([&] {
        again = descendants_named(program, "WebKitWebProc");
        return again.size() == 1 && again.front() != web.front();
    })) << "a new web process for the reloaded page";
    const int polls = count("\"snapshot\"");
    EXPECT_TRUE(x->wait_until([&] { return count("\"snapshot\"") > polls; })) << "the reloaded page polls";
    EXPECT_EQ(x->windows(main_title).size(), 1u);
}

/// The program with a preloaded library that marks, by process id, every process of it
/// that ends through exit() and so runs the exit hooks.
struct ExitHooksFixture : ProgramFixture {
    fs::path markers = fs::temp_directory_path() / ("corvantine-exit-" + std::to_string(getpid()));
    void SetUp() override {
#ifndef CORVANTINE_EXIT_MARKER
        GTEST_SKIP() << "no preloading into a program built with AddressSanitizer";
#else
        fs::create_directories(markers);
        extra_environment["LD_PRELOAD"] = CORVANTINE_EXIT_MARKER;
        extra_environment["CORVANTINE_TEST_EXIT_MARKERS"] = markers.string();
        ProgramFixture::SetUp();
#endif
    }
    void TearDown() override {
        ProgramFixture::TearDown();
        fs::remove_all(markers);
    }
};

// The native library stops its workers and child processes (Apertium) in an exit hook:
// the program's end must run the hooks rather than skip them.
TEST_F(ExitHooksFixture, ClosingTheConsoleEndsTheProgramThroughItsExitHooks) {
    x->request_close(x->windows(main_title).front().id);
    ASSERT_TRUE(wait_for_exit(program, 15)) << "the program ends with its last window";
    EXPECT_TRUE(fs::exists(markers / std::to_string(program))) << "the exit hooks ran";
}

// At rest each window's poll waits in the shell; a change of the studio (here a typed
// line, sent by another caller than the page's own polling) reaches both windows' pages
// within one poll period, as it did when they asked five times a second.
TEST_F(ProgramFixture, AChangeReachesBothWindowsWithinAPollPeriod) {
    ASSERT_EQ(driver->command("open_captions"), json({{"ok", nullptr}}));
    ASSERT_TRUE(x->wait_until([&] { return !x->windows(captions_title).empty(); }));
    const std::string console = driver->current_window();
    std::string captions;
    ASSERT_TRUE(x->wait_until([&] {
        for (const auto& handle : driver->windows()) {
            if (handle != console) captions = handle;
        }
        return !captions.empty();
    }));
    // Sends a new line from this page and measures until the page shows it.
    const std::string measure = R"(
const text = '第' + Math.random().toString(36).slice(2, 8) + '句';
const shown = () => document.body.innerText.includes(text);
const start = performance.now();
new MutationObserver((_, observer) => {
  if (shown()) { observer.disconnect(); done(performance.now() - start); }
}).observe(document.body, {subtree: true, childList: true, characterData: true});
window.webkit.messageHandlers.corvantine.postMessage({cmd: 'studio_command', args: {command: {action: 'submit', text}}});
setTimeout(() => done(-1), 5000);
)";
    // Both pages are at rest first: their first snapshots are in.
    for (const auto& window : {console, captions}) {
        driver->switch_to(window);
        ASSERT_TRUE(driver->wait_for("//*[contains(., '准备开始翻译') or contains(., '等待实时字幕')]")) << window;
    }
    for (const auto& window : {console, captions, console}) {
        driver->switch_to(window);
        json elapsed = driver->execute_async(measure);
        ASSERT_TRUE(elapsed.is_number()) << elapsed;
        EXPECT_GE(elapsed.get<double>(), 0) << "the line never appeared in " << window;
        EXPECT_LE(elapsed.get<double>(), 200) << window;
    }
}

TEST_F(ProgramFixture, ClosingTheCaptionsLeavesTheConsoleAndTheStudio) {
    ASSERT_EQ(driver->command("open_captions"), json({{"ok", nullptr}}));
    ASSERT_TRUE(x->wait_until([&] { return !x->windows(captions_title).empty(); }));
    x->request_close(x->windows(captions_title).front().id);
    ASSERT_TRUE(x->wait_until([&] { return x->windows(captions_title).empty(); }));
    EXPECT_EQ(x->windows(main_title).size(), 1u);
    EXPECT_EQ(count_action("stop"), 0);
    EXPECT_EQ(driver->command("open_captions"), json({{"ok", nullptr}}));
    EXPECT_TRUE(x->wait_until([&] { return x->windows(captions_title).size() == 1; }));
}

TEST_F(ProgramFixture, F4HoldsTheMicrophoneInHoldModeWhileAnotherClientHasTheFocus) {
    // Capture starts only with a place to speak into: the private server's virtual microphone.
    json outputs = studio({{"action", "snapshot"}})["outputs"];
    auto vmic = std::find_if(outputs.begin(), outputs.end(), [](const json& o) { return o["id"] != "obs:tavq"; });
    ASSERT_NE(vmic, outputs.end()) << outputs;
    EXPECT_EQ(studio({{"action", "output"}, {"id", (*vmic)["id"]}})["outputId"], (*vmic)["id"]);
    set_talk_mode("hold");
    // The key is registered in the background; a later reply shows it.
    EXPECT_TRUE(x->wait_until([&] { return studio({{"action", "snapshot"}}).value("pttHotkey", false); }))
        << "F4 was never registered";
    x->focus_own_window();

    xdotool("keydown F4");
    ASSERT_TRUE(x->wait_until([&] { return count_action("ptt_down") == 1; }));
    xdotool("keyup F4");
    ASSERT_TRUE(x->wait_until([&] { return count_action("ptt_up") == 1; }))
        << "the press was accepted, so it ends; notice: " << studio({{"action", "snapshot"}})["notice"];
    EXPECT_TRUE(x->take_key_presses().empty()) << "the focused client never saw F4";

    json reply = set_talk_mode("continuous");
    EXPECT_FALSE(reply["pttHotkey"].get<bool>());
    x->focus_own_window();
    xdotool("key F4");
    std::vector<std::string> presses;
    ASSERT_TRUE(x->wait_until([&] {
        auto more = x->take_key_presses();
        presses.insert(presses.end(), more.begin(), more.end());
        return !presses.empty();
    }));
    EXPECT_EQ(presses, std::vector<std::string>{"F4"}) << "unregistered: the key goes to the focused client";
    EXPECT_EQ(count_action("ptt_down"), 1);
    EXPECT_EQ(count_action("ptt_up"), 1);
}

TEST_F(ProgramFixture, F4OwnedByAnotherClientIsNotRegistered) {
    ASSERT_TRUE(x->grab_key("F4"));
    json reply = set_talk_mode("hold");
    EXPECT_FALSE(reply["pttHotkey"].get<bool>());
    EXPECT_FALSE(studio({{"action", "snapshot"}})["pttHotkey"].get<bool>());
}

TEST_F(ProgramFixture, CtrlShiftMMutesAndNeverUnmutes) {
    ASSERT_TRUE(studio({{"action", "snapshot"}})["globalMute"].get<bool>());
    EXPECT_FALSE(studio({{"action", "snapshot"}})["manuallyMuted"].get<bool>());
    x->focus_own_window();
    xdotool("key ctrl+shift+m");
    json snapshot;
    ASSERT_TRUE(x->wait_until([&] {
        snapshot = studio({{"action", "snapshot"}});
        return snapshot.value("manuallyMuted", false);
    }));
    EXPECT_TRUE(snapshot["muted"].get<bool>());
    xdotool("key ctrl+shift+m");
    for (const auto& key : x->take_key_presses()) EXPECT_NE(key, "m") << "the focused client never saw the combination";
    // A second press only mutes again; whenever it is handled, the studio stays muted.
    snapshot = studio({{"action", "snapshot"}});
    EXPECT_TRUE(snapshot["muted"].get<bool>());
    EXPECT_TRUE(snapshot["manuallyMuted"].get<bool>());
    EXPECT_EQ(count_action("mute") + count_action("unmute"), 0) << "the key acts inside the library";
}

TEST(ProgramStart, AFailedStartIsReportedAndEndsTheProcessWithAnError) {
    struct Case {
        const char* what;
        std::string command;
    } cases[] = {
        {"no display", std::string("env -u DISPLAY -u WAYLAND_DISPLAY ") + CORVANTINE_DESKTOP_PROGRAM},
        {"an argument", std::string(CORVANTINE_DESKTOP_PROGRAM) + " --verbose"},
    };
    for (const auto& c : cases) {
        FILE* out = popen((c.command + " 2>&1 </dev/null").c_str(), "r");
        ASSERT_NE(out, nullptr);
        std::string text;
        char buffer[512];
        while (fgets(buffer, sizeof buffer, out) != nullptr) text += buffer;
        int status = pclose(out);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 0) << c.what;
        EXPECT_EQ(text.rfind("run Corvantine: ", 0), 0u) << c.what << ": " << text;
    }
}

namespace {

/// Amplitude of the `frequency` component of `samples` (Goertzel), in sample units.
double tone_amplitude(std::span<const std::int16_t> samples, double frequency, double rate) {
    double coefficient = 2.0 * std::cos(2.0 * std::numbers::pi * frequency / rate);
    double s1 = 0, s2 = 0;
    for (std::int16_t sample : samples) {
        double s0 = sample + coefficient * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    double power = s1 * s1 + s2 * s2 - coefficient * s1 * s2;
    return 2.0 * std::sqrt(std::max(power, 0.0)) / static_cast<double>(samples.size());
}

/// How many 50 ms windows of `samples` carry `frequency` at `at_least` or more.
int windows_with_tone(const std::vector<std::int16_t>& samples, double frequency, double rate, double at_least) {
    auto window = static_cast<std::size_t>(rate / 20);
    int found = 0;
    for (std::size_t at = 0; at + window <= samples.size(); at += window) {
        found += tone_amplitude(std::span(samples).subspan(at, window), frequency, rate) >= at_least;
    }
    return found;
}

std::vector<std::int16_t> sine(double frequency, double rate, std::size_t count, double amplitude) {
    std::vector<std::int16_t> out(count);
    for (std::size_t i = 0; i < count; ++i) {
        out[i] = static_cast<std::int16_t>(amplitude * std::sin(2.0 * std::numbers::pi * frequency * i / rate));
    }
    return out;
}

/// A recording of one source of the private sound server (raw 16-bit mono at `rate`),
/// made by its own command-line client from construction until stop.
class SourceRecording {
public:
    SourceRecording(const std::string& source, fs::path file, int rate) : file_(std::move(file)), rate_(rate) {
        std::vector<std::string> args = {"parec", "-d", source, "--raw", "--format=s16le",
                                         "--rate=" + std::to_string(rate), "--channels=1", "--latency-msec=20"};
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, file_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (posix_spawnp(&pid_, "parec", &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~SourceRecording() { stop(); }
    SourceRecording(const SourceRecording&) = delete;
    SourceRecording& operator=(const SourceRecording&) = delete;

    bool running() const { return pid_ > 0; }
    std::vector<std::int16_t> samples() const {
        std::ifstream in(file_, std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), {});
        std::vector<std::int16_t> out(bytes.size() / 2);
        std::memcpy(out.data(), bytes.data(), out.size() * 2);
        return out;
    }
    void stop() {
        if (pid_ <= 0) return;
        kill(pid_, SIGINT);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
    int rate() const { return rate_; }

private:
    fs::path file_;
    int rate_;
    pid_t pid_ = -1;
};

/// The program with a cloud voice: the fake MiniMax service on a loopback TLS server that
/// the program reaches for the official host names, trusting a certificate authority made
/// for this test, and an engine configuration with a group id.
struct CloudVoiceFixture : ProgramFixture {
    std::unique_ptr<tavq_lib::testing::TestPki> pki;
    std::unique_ptr<tavq_lib::testing::WsTestServer> minimax;
    fs::path cloud_folder;
    /// What the fake speaks: 0.6 s of 660 Hz at 24 kHz.
    std::vector<std::int16_t> speech = sine(660, 24000, 14400, 10000);

    void SetUp() override {
        using namespace tavq_lib::testing;
        if (std::getenv("PULSE_SERVER") == nullptr || std::getenv("CORVANTINE_TEST_VMIC_SOURCE") == nullptr) {
            GTEST_SKIP() << "needs the private sound server (scripts/services)";
        }
        pki = std::make_unique<TestPki>(cloud_hosts());
        MiniMaxBehaviour behaviour;
        std::span<const std::int16_t> all(speech);
        behaviour.after_text = {audio_frame(all.first(7200)), audio_frame(all.subspan(7200)),
                                audio_frame(std::vector<std::int16_t>{}, true)};
        minimax = std::make_unique<WsTestServer>(*pki, minimax_script(behaviour));
        std::string hosts;
        for (const auto& host : cloud_hosts()) hosts += (hosts.empty() ? "" : ",") + minimax->rule(host);

        std::string pattern = (fs::temp_directory_path() / "corvantine-cloud.XXXXXX").string();
        cloud_folder = mkdtemp(pattern.data());
        std::ofstream(cloud_folder / "config.json") << R"({"credentials": {"minimax-speech": {"GroupId": "g1"}}})";
        extra_environment = {{"CORVANTINE_TEST_HOSTS", hosts},
                             {"CORVANTINE_TEST_CA_FILE", pki->ca_file().string()},
                             {"TAVQ_CONFIG", (cloud_folder / "config.json").string()}};
        ProgramFixture::SetUp();
    }
    void TearDown() override {
        ProgramFixture::TearDown();
        if (!cloud_folder.empty()) fs::remove_all(cloud_folder);
    }
};

}  // namespace

TEST_F(CloudVoiceFixture, ALineInAMiniMaxVoicePlaysIntoTheVirtualMicrophone) {
    const std::string key = "sk-gui-test-7d41";
    json saved = driver->command("voice_save_key", {{"key", key}, {"purpose", "speech"}});
    if (saved.value("error", "").find("此版本的枢澜尚未提供") != std::string::npos) {
        GTEST_SKIP() << "this build does not wire the cloud voices into the program yet: " << saved;
    }
    ASSERT_EQ(saved, json({{"ok", nullptr}}));
    const std::string vmic = std::getenv("CORVANTINE_TEST_VMIC_SINK");
    EXPECT_EQ(studio({{"action", "output"}, {"id", vmic}})["outputId"], vmic);
    json languages = studio({{"action", "language_options"}});
    ASSERT_TRUE(languages.is_array()) << languages;
    json preferences = studio({{"action", "snapshot"}})["preferences"];
    preferences["sourceLanguage"] = "en";
    preferences["targetLanguage"] = "es";
    preferences["voiceId"] = "minimax:gui-test-voice";
    ASSERT_TRUE(x->wait_until([&] {
        return studio({{"action", "preferences"}, {"preferences", preferences}}).value("accepted", false);
    })) << studio({{"action", "snapshot"}})["notice"];
    EXPECT_FALSE(studio({{"action", "unmute"}})["muted"].get<bool>());

    // What meeting programs hear: the virtual microphone's source, recorded from the moment
    // it delivers sound (the server's silent loopback keeps it flowing).
    SourceRecording recording(std::getenv("CORVANTINE_TEST_VMIC_SOURCE"), folder / "vmic.raw", 24000);
    ASSERT_TRUE(recording.running());
    ASSERT_TRUE(x->wait_until([&] { return !recording.samples().empty(); }));

    ASSERT_TRUE(studio({{"action", "submit"}, {"text", "Good morning."}})["accepted"].get<bool>());
    json line;
    ASSERT_TRUE(x->wait_until(
        [&] {
            json lines = studio({{"action", "snapshot"}})["lines"];
            if (lines.empty()) return false;
            line = lines.back();
            return line["state"] == "已播出" || !line["reason"].get<std::string>().empty();
        },
        40))
        << line;
    EXPECT_EQ(line["state"], "已播出") << line;
    // Most of the fake's 0.6 s tone arrives, at about the level it was sent.
    EXPECT_TRUE(x->wait_until([&] { return windows_with_tone(recording.samples(), 660, 24000, 6000) >= 8; }, 10))
        << windows_with_tone(recording.samples(), 660, 24000, 6000) << " windows of 12";

    auto records = minimax->records();
    ASSERT_FALSE(records.empty());
    EXPECT_EQ(records.front().headers["authorization"], "Bearer " + key) << "the key from the keyring";
}

TEST_F(ProgramFixture, TheTestToneReachesAnObsSourceAttachedToTheSocket) {
    EXPECT_EQ(studio({{"action", "output"}, {"id", "obs:tavq"}})["outputId"], "obs:tavq");

    // The OBS side, as the OBS source runs it: connects to the program's socket and reads
    // its frames.
    std::mutex lock;
    std::vector<tavq_obs::PcmFrame> frames;
    tavq_obs::LinkEvents events;
    events.frame = [&](tavq_obs::PcmFrame&& frame) {
        std::lock_guard guard(lock);
        frames.push_back(std::move(frame));
    };
    tavq_obs::LinkClient link(&tavq_obs::audio_socket_path, events, std::chrono::milliseconds(50));
    ASSERT_TRUE(x->wait_until([&] { return link.connected(); })) << "the link server started with the OBS output";

    ASSERT_TRUE(studio({{"action", "test_output"}})["accepted"].get<bool>());
    std::string notice;
    ASSERT_TRUE(x->wait_until([&] {
        json snapshot = studio({{"action", "snapshot"}});
        notice = snapshot.value("notice", "");
        return !snapshot["testingOutput"].get<bool>();
    })) << notice;
    EXPECT_EQ(notice.rfind("测试音已送至 ", 0), 0u) << notice;

    // One second of 880 Hz at 48 kHz with amplitude 0.13 of full scale, faded in and out.
    std::vector<std::int16_t> received;
    ASSERT_TRUE(x->wait_until([&] {
        std::lock_guard guard(lock);
        received.clear();
        for (const auto& frame : frames) {
            EXPECT_EQ(frame.sample_rate, 48000u);
            received.insert(received.end(), frame.samples.begin(), frame.samples.end());
        }
        return received.size() >= 47000;
    })) << received.size() << " samples";
    EXPECT_LE(received.size(), 48000u + 960u);
    EXPECT_GE(windows_with_tone(received, 880, 48000, 0.13 * 32767 * 0.9), 18) << "of 20 windows";
}
