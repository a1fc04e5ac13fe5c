// Figures of the desktop program, measured on the real program under the private display:
//
//   start      process start to the console's first answered "snapshot" (and, before it,
//              to the first command reaching the library), cold run then the median of
//              warm runs
//   exit       close request of the console to the end of the process
//   memory     PSS of the program and its WebKit processes with both windows open
//   idle CPU   processor use of all of them over 10 s, both windows polling, 200 lines
//   round trip studio_command "snapshot" from the page, median and p99 of 300 calls
//   floor      the same memory and idle figures of a bare WebKitGTK window showing one
//              static page (bare-webview), with and without WebKit's sandbox, and with
//              the console's WebKit settings; and of the program with its default
//              languages, for which no on-device engine is loaded (program(zh))
//
// Memory, idle and floor figures are the median of three runs, printed side by side.
// Run with the services of scripts/services started; prints one line per figure. With an
// argument N only the figures with both windows are measured, with 8 × N lines.
#include <X11/Xlib.h>
#include <fcntl.h>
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

#include "bench_steps.h"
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

/// Whether `file` holds `text` yet.
bool file_holds(const fs::path& file, const std::string& text) {
    std::ifstream in(file);
    std::string all((std::istreambuf_iterator<char>(in)), {});
    return all.find(text) != std::string::npos;
}

/// Starts `program` with `args`, its standard output and error into `out`.
pid_t spawn_with_output(const char* program, std::vector<std::string> args, const std::vector<std::string>& extra_env,
                        const fs::path& out) {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
    for (const auto& e : extra_env) env.push_back(e);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    args.insert(args.begin(), program);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = -1;
    posix_spawn(&pid, program, &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

/// The program, with its debug messages (the first answered snapshot) in "program.log".
pid_t spawn_program(const fs::path& folder) {
    return spawn_with_output(CORVANTINE_DESKTOP_PROGRAM, {},
                             {"XDG_CONFIG_HOME=" + (folder / "config").string(),
                              "CORVANTINE_TEST_COMMAND_LOG=" + (folder / "commands.log").string(),
                              "G_MESSAGES_DEBUG=corvantine"},
                             folder / "program.log");
}

double median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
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

/// Memory only these processes use (USS: private clean and dirty pages). PSS also
/// counts a share of the libraries other programs map, so it moves with what else runs
/// on the machine (other WebKit programs above all); USS does not.
long uss_kib(const std::set<pid_t>& pids) {
    long total = 0;
    for (pid_t pid : pids) {
        std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
        for (std::string line; std::getline(in, line);) {
            if (line.rfind("Private_Clean:", 0) == 0) total += std::stol(line.substr(14));
            if (line.rfind("Private_Dirty:", 0) == 0) total += std::stol(line.substr(14));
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
    std::vector<double> starts, reached, exits;
    for (int run = 0; run < 6; ++run) {
        fs::path folder = fresh_folder();
        auto begin = Clock::now();
        pid_t pid = spawn_program(folder);
        bool seen_command = false;
        while (!file_holds(folder / "program.log", "first snapshot answered") && ms_since(begin) < 30000) {
            if (!seen_command && logged_snapshot(folder / "commands.log")) {
                seen_command = true;
                reached.push_back(ms_since(begin));
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        starts.push_back(ms_since(begin));
        if (!seen_command) reached.push_back(starts.back());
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
    std::printf("start to first answered snapshot: cold %.0f ms, warm median %.0f ms (min %.0f, max %.0f, %zu runs)\n",
                starts[0], warm[warm.size() / 2], warm.front(), warm.back(), warm.size());
    std::printf("start to the first command reaching the library: cold %.0f ms, warm median %.0f ms\n", reached[0],
                median(std::vector<double>(reached.begin() + 1, reached.end())));
    std::printf("close request to process end: median %.0f ms, max %.0f ms\n", sorted_exits[exits.size() / 2],
                sorted_exits.back());
}

/// Memory and idle processor use of one process tree.
struct Figures {
    double start_ms = 0;  // spawn to the page loaded (bare window only)
    double pss_mib = 0;
    double uss_mib = 0;
    std::size_t processes = 0;
    double idle = 0;          // % of one core, every process together
    double idle_program = 0;  // the root process alone
    std::string by_process;   // USS and processor use per process name
    double translation_pss_mib = 0;  // of it, the translation pipelines (Apertium's processes)
};

/// A process of an Apertium pipeline (the studio's translator), by its name.
bool translation_process(const std::string& name) {
    return name.rfind("apertium", 0) == 0 || name == "lt-proc" || name == "lrx-proc" || name == "cg-proc" ||
           name == "hfst-proc";
}

/// PSS now, then processor use over 10 s, of `root` and its descendants.
Figures measure_tree(pid_t root) {
    Figures f;
    auto pids = with_descendants(root);
    f.pss_mib = static_cast<double>(pss_kib(pids)) / 1024.0;
    f.uss_mib = static_cast<double>(uss_kib(pids)) / 1024.0;
    f.processes = pids.size();
    std::map<pid_t, double> each;
    for (pid_t p : pids) each[p] = cpu_seconds({p});
    double before = cpu_seconds(pids);
    auto begin = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(10));
    double seconds = ms_since(begin) / 1000.0;
    f.idle = 100.0 * (cpu_seconds(pids) - before) / seconds;
    std::map<std::string, std::pair<double, double>> named;  // USS MiB, % of a core
    for (auto& [p, start] : each) {
        double share = 100.0 * (cpu_seconds({p}) - start) / seconds;
        if (p == root) f.idle_program = share;
        std::ifstream comm("/proc/" + std::to_string(p) + "/comm");
        std::string name;
        std::getline(comm, name);
        named[name].first += static_cast<double>(uss_kib({p})) / 1024.0;
        if (translation_process(name)) f.translation_pss_mib += static_cast<double>(pss_kib({p})) / 1024.0;
        named[name].second += share;
    }
    std::ostringstream out;
    for (auto& [name, figures] : named) {
        char line[160];
        std::snprintf(line, sizeof line, "    %-16s USS %6.1f MiB, %.2f %%\n", name.c_str(), figures.first, figures.second);
        out << line;
    }
    f.by_process = out.str();
    return f;
}

/// The floor: a bare WebKitGTK window with one static page, measured like the program.
Figures bare_webview(XClient& x, std::vector<std::string> options) {
    fs::path folder = fresh_folder();
    pid_t pid = spawn_with_output(BARE_WEBVIEW_PROGRAM, std::move(options), {}, folder / "bare.log");
    auto begin = Clock::now();
    while (!file_holds(folder / "bare.log", "loaded") && ms_since(begin) < 30000) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    double loaded = ms_since(begin);
    std::this_thread::sleep_for(std::chrono::seconds(3));
    Figures f = measure_tree(pid);
    f.start_ms = loaded;
    auto windows = x.windows("bare webview");
    if (!windows.empty()) x.request_close(windows.front().id);
    else kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    fs::remove_all(folder);
    return f;
}

/// PSS of a process tree now, and of it the translation pipelines'.
struct Memory {
    double pss_mib = 0;
    double translation_pss_mib = 0;
};

Memory memory_of(pid_t root) {
    Memory m;
    for (pid_t p : with_descendants(root)) {
        const double pss = static_cast<double>(pss_kib({p})) / 1024.0;
        m.pss_mib += pss;
        std::ifstream comm("/proc/" + std::to_string(p) + "/comm");
        std::string name;
        std::getline(comm, name);
        if (translation_process(name)) m.translation_pss_mib += pss;
    }
    return m;
}

struct ProgramFigures {
    Figures tree;
    std::size_t lines = 0;
    double rt_median = 0;
    double rt_p99 = 0;
    // English → Spanish only: the engines' three states, and the typed lines that load
    // the translator.
    Memory rest;       // after the start, languages saved, nothing used yet
    Memory listening;  // listening (recognizer and translator loaded), the lines shown
    Memory released;   // the idle time after listening stopped
    double first_line_ms = 0;   // the first typed line to its translation, translator cold
    double second_line_ms = 0;  // the next one, translator warm
    double listening_idle = 0;  // % of one core while listening to a silent microphone
};

/// The engines' idle time before they are released, and the margin the bench gives it.
constexpr auto engines_released_after = std::chrono::seconds(180 + 30 + 10);

/// Milliseconds from a typed line's "submit" to its translation in the snapshot.
double typed_line_ms(WebDriverSession& driver, const std::string& text) {
    json ms = driver.execute_async("const text = " + json(text).dump() + ";\n" + R"(
const call = (command) => window.webkit.messageHandlers.corvantine.postMessage({cmd: 'studio_command', args: {command}});
(async () => {
  const start = performance.now();
  await call({action: 'submit', text});
  for (;;) {
    const s = await call({action: 'snapshot'});
    const line = s.lines.find((l) => l.source === text);
    if (line && line.target) break;
    await new Promise(r => setTimeout(r, 2));
  }
  done(performance.now() - start);
})();)");
    return ms.is_number() ? ms.get<double>() : -1;
}

/// `on_device`: the session is English to Spanish, served on the device (pocketsphinx's
/// decoder warm, an Apertium pipeline running); otherwise it keeps the default languages
/// (Chinese to English, for the cloud engines, without a key: no engine loaded).
ProgramFigures with_both_windows(XClient& x, int batches, bool on_device = true) {
    ProgramFigures result;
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
    prefs["talkMode"] = "continuous";
    for (int attempt = 0; on_device && attempt < 100; ++attempt) {
        json reply = driver.command("studio_command", {{"command", {{"action", "preferences"}, {"preferences", prefs}}}});
        if (reply["ok"].value("accepted", false)) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (on_device) {
        // At rest: the languages are on the device, but nothing has needed an engine yet.
        std::this_thread::sleep_for(std::chrono::seconds(5));
        result.rest = memory_of(pid);
        result.first_line_ms = typed_line_ms(driver, "The first typed line of the session.");
        result.second_line_ms = typed_line_ms(driver, "The second typed line of the session.");
    }
    for (int batch = 0; batch < batches; ++batch) {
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
    result.lines = lines.size();
    result.tree = measure_tree(pid);

    json times = driver.execute_async(R"(
const call = (command) => window.webkit.messageHandlers.corvantine.postMessage({cmd: 'studio_command', args: {command}});
(async () => {
  const t = [];
  for (let i = 0; i < 300; i++) { const s = performance.now(); await call({action: 'snapshot'}); t.push(performance.now() - s); }
  done(t);
})();)");
    if (times.is_array()) {
        std::vector<double> rt = times.get<std::vector<double>>();
        std::sort(rt.begin(), rt.end());
        result.rt_median = rt[rt.size() / 2];
        result.rt_p99 = rt[rt.size() * 99 / 100];
    }
    if (on_device) {
        // Listening to the test microphone (silent): the recognizer loads beside the
        // translator. Then stopped, and left alone for the engines' idle time.
        bench_steps::studio(driver, {{"action", "input"}, {"id", "corvantine_test_mic"}});
        bench_steps::studio(driver, {{"action", "output"}, {"id", "corvantine_vmic"}});
        bench_steps::studio(driver, {{"action", "listen"}});
        if (!bench_steps::within(std::chrono::seconds(30), [&] {
                return bench_steps::studio(driver, {{"action", "snapshot"}}).value("listening", false);
            })) {
            std::fprintf(stderr, "never listened: %s\n", bench_steps::studio(driver, {{"action", "snapshot"}}).dump().c_str());
        }
        std::this_thread::sleep_for(std::chrono::seconds(3));
        Figures listening = measure_tree(pid);
        result.listening = {listening.pss_mib, listening.translation_pss_mib};
        result.listening_idle = listening.idle;
        bench_steps::studio(driver, {{"action", "listen"}});
        std::fprintf(stderr, "waiting %lld s for the engines to be released\n",
                     static_cast<long long>(engines_released_after.count()));
        std::this_thread::sleep_for(engines_released_after);
        result.released = memory_of(pid);
    }
    driver.end();
    if (kill(pid, 0) == 0) kill(pid, SIGTERM);
    fs::remove_all(folder);
    return result;
}

void print_run(const char* what, int run, const Figures& f) {
    if (f.start_ms > 0) std::printf("%s, run %d: start to the page loaded %.0f ms\n", what, run, f.start_ms);
    std::printf("%s, run %d: PSS %.1f MiB, USS %.1f MiB over %zu processes, idle %.2f %% of one core (root process "
                "%.2f %%)\n%s",
                what, run, f.pss_mib, f.uss_mib, f.processes, f.idle, f.idle_program, f.by_process.c_str());
}

void side_by_side(XClient& x, int batches, int runs) {
    std::vector<Figures> bare, bare_sandboxed, bare_console;
    std::vector<ProgramFigures> program, program_default;
    for (int run = 1; run <= runs; ++run) {
        bare.push_back(bare_webview(x, {}));
        print_run("bare WebKitGTK window", run, bare.back());
        bare_sandboxed.push_back(bare_webview(x, {"--sandbox"}));
        print_run("bare WebKitGTK window, sandboxed", run, bare_sandboxed.back());
        bare_console.push_back(bare_webview(x, {"--sandbox", "--console-settings"}));
        print_run("bare WebKitGTK window, sandboxed, console's settings", run, bare_console.back());
        std::fprintf(stderr, "program run %d: %d batches of lines\n", run, batches);
        program.push_back(with_both_windows(x, batches));
        const ProgramFigures& p = program.back();
        print_run("program with both windows", run, p.tree);
        std::printf("  %zu lines; studio_command round trip from the page: median %.2f ms, p99 %.2f ms\n",
                    p.lines, p.rt_median, p.rt_p99);
        std::printf("  English → Spanish: PSS at rest %.1f MiB (translator %.1f), with the lines %.1f (%.1f), "
                    "listening %.1f (%.1f), after the release %.1f (%.1f)\n",
                    p.rest.pss_mib, p.rest.translation_pss_mib, p.tree.pss_mib, p.tree.translation_pss_mib,
                    p.listening.pss_mib, p.listening.translation_pss_mib, p.released.pss_mib,
                    p.released.translation_pss_mib);
        std::printf("  first typed line to its translation %.0f ms (translator cold), second %.0f ms; idle while "
                    "listening %.2f %%\n",
                    p.first_line_ms, p.second_line_ms, p.listening_idle);
        program_default.push_back(with_both_windows(x, batches, false));
        print_run("program with both windows, default languages (no engine loaded)", run, program_default.back().tree);
    }
    auto pick = [](const auto& all, auto field) {
        std::vector<double> values;
        for (const auto& f : all) values.push_back(field(f));
        return median(values);
    };
    double bare_pss = pick(bare, [](const Figures& f) { return f.pss_mib; });
    double sandboxed_pss = pick(bare_sandboxed, [](const Figures& f) { return f.pss_mib; });
    double program_pss = pick(program, [](const ProgramFigures& f) { return f.tree.pss_mib; });
    auto row = [&](const char* name, auto field) {
        std::printf("%-24s %-12.2f %-12.2f %-12.2f %-12.2f %-12.2f\n", name, pick(bare, field), pick(bare_sandboxed, field),
                    pick(bare_console, field), pick(program, [&](const ProgramFigures& f) { return field(f.tree); }),
                    pick(program_default, [&](const ProgramFigures& f) { return field(f.tree); }));
    };
    std::printf("\nmedian of %d runs        %-12s %-12s %-12s %-12s %-12s\n", runs, "bare", "+sandbox", "+settings",
                "program", "program(zh)");
    row("PSS (MiB)", [](const Figures& f) { return f.pss_mib; });
    row("USS (MiB)", [](const Figures& f) { return f.uss_mib; });
    row("idle (% of one core)", [](const Figures& f) { return f.idle; });
    std::printf("bare window's start to its page loaded: %.0f ms, sandboxed %.0f ms, with the console's settings %.0f ms\n",
                pick(bare, [](const Figures& f) { return f.start_ms; }),
                pick(bare_sandboxed, [](const Figures& f) { return f.start_ms; }),
                pick(bare_console, [](const Figures& f) { return f.start_ms; }));
    std::printf("program's PSS to the bare window's: %.2f (to the sandboxed bare window's: %.2f)\n",
                program_pss / bare_pss, program_pss / sandboxed_pss);
    std::printf("memory with both windows: PSS %.1f MiB (program, WebKit and the translation pipeline)\n", program_pss);
    std::printf("  of it the translation pipeline (Apertium): PSS %.1f MiB; the rest: %.1f MiB\n",
                pick(program, [](const ProgramFigures& f) { return f.tree.translation_pss_mib; }),
                pick(program, [](const ProgramFigures& f) { return f.tree.pss_mib - f.tree.translation_pss_mib; }));
    std::printf("English → Spanish on the device, PSS with both windows: at rest after the start %.1f MiB, with "
                "the lines (translator loaded) %.1f MiB, listening (recognizer and translator) %.1f MiB, after the "
                "release %.1f MiB\n",
                pick(program, [](const ProgramFigures& f) { return f.rest.pss_mib; }), program_pss,
                pick(program, [](const ProgramFigures& f) { return f.listening.pss_mib; }),
                pick(program, [](const ProgramFigures& f) { return f.released.pss_mib; }));
    std::printf("first typed line to its translation: %.0f ms with the translator cold, %.0f ms warm\n",
                pick(program, [](const ProgramFigures& f) { return f.first_line_ms; }),
                pick(program, [](const ProgramFigures& f) { return f.second_line_ms; }));
    std::printf("idle, both windows polling, %zu lines: %.2f %% of one core (program process %.2f %%)\n",
                program.back().lines, pick(program, [](const ProgramFigures& f) { return f.tree.idle; }),
                pick(program, [](const ProgramFigures& f) { return f.tree.idle_program; }));
    std::printf("studio_command round trip from the page: median %.2f ms, p99 %.2f ms\n",
                pick(program, [](const ProgramFigures& f) { return f.rt_median; }),
                pick(program, [](const ProgramFigures& f) { return f.rt_p99; }));
}

}  // namespace

int main(int argc, char** argv) {
    // The idle figure's session holds 8 lines per batch: 25 batches by default, fewer
    // (down to none) as the first argument to see what the polling costs by itself; the
    // start and exit figures are then left out.
    int batches = argc > 1 ? std::atoi(argv[1]) : 25;
    if (std::getenv("DISPLAY") == nullptr) {
        std::fprintf(stderr, "needs the private display and services (scripts/services/*.sh start)\n");
        return 2;
    }
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    XClient x;
    if (argc <= 1) start_and_exit(x);
    // A second argument sets the number of runs (three by default).
    side_by_side(x, batches, argc > 2 ? std::max(1, std::atoi(argv[2])) : 3);
    return 0;
}
