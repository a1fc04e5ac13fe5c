// Figures of the desktop program, measured on the real program under the private display:
//
//   start      process start to the library's first "snapshot" from the console (the page
//              polls through the bridge), cold run then the median of warm runs
//   exit       close request of the console to the end of the process
//   memory     PSS of the program and its WebKit processes with both windows open
//   idle CPU   processor use of all of them over 10 s, both windows polling, 200 lines
//   round trip studio_command "snapshot" from the page, median and p99 of 300 calls
//
// Run with the services of scripts/services started; prints one line per figure. With an
// argument N only the figures with both windows are measured, with 8 × N lines.
#include <X11/Xlib.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "webdriver_client.h"
#include "x_windows.h"

extern char** environ;

using namespace desktop::testing;
using nlohmann::json;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr const char* main_title = "枢澜 Corvantine";
constexpr const char* captions_title = "Corvantine · 悬浮字幕";

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

bool logged_snapshot(const fs::path& log) {
    std::ifstream in(log);
    std::string line;
    return static_cast<bool>(std::getline(in, line));
}

pid_t spawn_program(const fs::path& folder) {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
    env.push_back("XDG_CONFIG_HOME=" + (folder / "config").string());
    env.push_back("CORVANTINE_TEST_COMMAND_LOG=" + (folder / "commands.log").string());
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    char* argv[] = {const_cast<char*>(CORVANTINE_DESKTOP_PROGRAM), nullptr};
    pid_t pid = -1;
    posix_spawn(&pid, CORVANTINE_DESKTOP_PROGRAM, nullptr, nullptr, argv, envp.data());
    return pid;
}

std::set<pid_t> with_descendants(pid_t root) {
    std::map<pid_t, pid_t> parents;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream stat(entry.path() / "stat");
        std::string text((std::istreambuf_iterator<char>(stat)), {});
        auto close = text.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(text.substr(close + 2));
        char state;
        pid_t ppid;
        rest >> state >> ppid;
        parents[std::stoi(name)] = ppid;
    }
    std::set<pid_t> all{root};
    for (bool grown = true; grown;) {
        grown = false;
        for (auto [pid, ppid] : parents) {
            if (all.count(ppid) != 0 && all.insert(pid).second) grown = true;
        }
    }
    return all;
}

long pss_kib(const std::set<pid_t>& pids) {
    long total = 0;
    for (pid_t pid : pids) {
        std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
        for (std::string line; std::getline(in, line);) {
            if (line.rfind("Pss:", 0) == 0) total += std::stol(line.substr(4));
        }
    }
    return total;
}

double cpu_seconds(const std::set<pid_t>& pids) {
    double ticks = 0;
    for (pid_t pid : pids) {
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string text((std::istreambuf_iterator<char>(stat)), {});
        auto close = text.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(text.substr(close + 2));
        std::string field;
        std::vector<std::string> fields;
        while (rest >> field) fields.push_back(field);
        if (fields.size() > 13) ticks += std::stod(fields[11]) + std::stod(fields[12]);  // utime, stime
    }
    return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

fs::path fresh_folder() {
    std::string pattern = (fs::temp_directory_path() / "corvantine-bench.XXXXXX").string();
    fs::path folder = mkdtemp(pattern.data());
    fs::create_directories(folder / "config");
    return folder;
}

void start_and_exit(XClient& x) {
    std::vector<double> starts, exits;
    for (int run = 0; run < 6; ++run) {
        fs::path folder = fresh_folder();
        auto begin = Clock::now();
        pid_t pid = spawn_program(folder);
        while (!logged_snapshot(folder / "commands.log") && ms_since(begin) < 30000) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        starts.push_back(ms_since(begin));
        x.wait_until([&] { return !x.windows(main_title).empty(); });
        auto windows = x.windows(main_title);
        auto close_at = Clock::now();
        if (!windows.empty()) x.request_close(windows.front().id);
        waitpid(pid, nullptr, 0);
        exits.push_back(ms_since(close_at));
        fs::remove_all(folder);
    }
    std::vector<double> warm(starts.begin() + 1, starts.end());
    std::sort(warm.begin(), warm.end());
    std::vector<double> sorted_exits = exits;
    std::sort(sorted_exits.begin(), sorted_exits.end());
    std::printf("start to first snapshot: cold %.0f ms, warm median %.0f ms (min %.0f, max %.0f, %zu runs)\n",
                starts[0], warm[warm.size() / 2], warm.front(), warm.back(), warm.size());
    std::printf("close request to process end: median %.0f ms, max %.0f ms\n", sorted_exits[exits.size() / 2],
                sorted_exits.back());
}

void with_both_windows(XClient& x, int batches) {
    fs::path folder = fresh_folder();
    WebDriverSession driver(CORVANTINE_DESKTOP_PROGRAM, {{"XDG_CONFIG_HOME", (folder / "config").string()}});
    x.wait_until([&] { return !x.windows(main_title).empty(); });
    pid_t pid = x.windows(main_title).front().pid;
    driver.command("open_captions");
    x.wait_until([&] { return !x.windows(captions_title).empty(); });

    // 200 lines in the session: translated and shown (the studio is muted), eight pending
    // at most, so each batch waits for the queue to drain.
    json prefs = driver.command("studio_command", {{"command", {{"action", "snapshot"}}}})["ok"]["preferences"];
    prefs["sourceLanguage"] = "en";
    prefs["targetLanguage"] = "es";
    prefs["voiceId"] = "";
    for (int attempt = 0; attempt < 100; ++attempt) {
        json reply = driver.command("studio_command", {{"command", {{"action", "preferences"}, {"preferences", prefs}}}});
        if (reply["ok"].value("accepted", false)) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    for (int batch = 0; batch < batches; ++batch) {
        std::fprintf(stderr, "lines: batch %d\n", batch);
        driver.execute_async(R"(
const call = (command) => window.webkit.messageHandlers.corvantine.postMessage({cmd: 'studio_command', args: {command}});
(async () => {
  for (let i = 0; i < 8; i++) await call({action: 'submit', text: 'Line number ' + (window.__n = (window.__n || 0) + 1) + ' of the session.'});
  for (;;) { const s = await call({action: 'snapshot'}); if (s.queueCount === 0) break; await new Promise(r => setTimeout(r, 20)); }
  done(true);
})();)");
    }
    // Idle means after the work: the last lines' translations, the language check and the
    // translator's start-up (right after the start when there are no lines) end first.
    std::this_thread::sleep_for(std::chrono::seconds(batches == 0 ? 15 : 5));
    json lines = driver.command("studio_command", {{"command", {{"action", "snapshot"}}}})["ok"]["lines"];

    auto pids = with_descendants(pid);
    std::printf("memory with both windows: PSS %.1f MiB over %zu processes (program and WebKit)\n",
                static_cast<double>(pss_kib(pids)) / 1024.0, pids.size());

    std::map<pid_t, double> each;
    for (pid_t p : pids) each[p] = cpu_seconds({p});
    double before = cpu_seconds(pids);
    auto begin = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(10));
    double used = cpu_seconds(pids) - before;
    for (auto& [p, start] : each) {
        double share = 100.0 * (cpu_seconds({p}) - start) / (ms_since(begin) / 1000.0);
        if (share < 0.5) continue;
        std::ifstream comm("/proc/" + std::to_string(p) + "/comm");
        std::string name;
        std::getline(comm, name);
        std::printf("  %s (%d): %.2f %%\n", name.c_str(), p, share);
    }
    std::printf("idle, both windows polling, %zu lines: %.2f %% of one core\n", lines.size(),
                100.0 * used / (ms_since(begin) / 1000.0));

    json times = driver.execute_async(R"(
const call = (command) => window.webkit.messageHandlers.corvantine.postMessage({cmd: 'studio_command', args: {command}});
(async () => {
  const t = [];
  for (let i = 0; i < 300; i++) { const s = performance.now(); await call({action: 'snapshot'}); t.push(performance.now() - s); }
  done(t);
})();)");
    if (!times.is_array()) {
        std::printf("round trip not measured: %s\n", times.dump().c_str());
        return;
    }
    std::vector<double> rt = times.get<std::vector<double>>();
    std::sort(rt.begin(), rt.end());
    std::printf("studio_command round trip from the page (%zu lines): median %.2f ms, p99 %.2f ms\n", lines.size(),
                rt[rt.size() / 2], rt[rt.size() * 99 / 100]);
    driver.end();
    if (kill(pid, 0) == 0) kill(pid, SIGTERM);
    fs::remove_all(folder);
}

}  // namespace

int main(int argc, char** argv) {
    // The idle figure's session holds 8 lines per batch: 25 batches by default, fewer
    // (down to none) as the first argument to see what the polling costs by itself.
    int batches = argc > 1 ? std::atoi(argv[1]) : 25;
    if (std::getenv("DISPLAY") == nullptr) {
        std::fprintf(stderr, "needs the private display and services (scripts/services/*.sh start)\n");
        return 2;
    }
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    XClient x;
    if (argc <= 1) start_and_exit(x);
    with_both_windows(x, batches);
    return 0;
}
