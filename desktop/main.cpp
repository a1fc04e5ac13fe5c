// corvantine-desktop: the console window over the native studio library.
#include <gtk/gtk.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "app_info.h"
#include "cloud_speech.h"
#include "config/config_location.h"
#include "commands.h"
#include "native_bridge.h"
#include "platform/GlobalShortcuts.h"
#include "platform_command.h"
#include "ptt.h"
#include "ptt_shortcut.h"
#include "runtime.h"
#include "shell.h"
#include "studio_command.h"
#include "wiring.h"

namespace {

// How long the exit hooks may take before the process ends without them.
constexpr std::chrono::seconds kExitHooksLimit{5};
// How long the exit waits for the runtime's threads to finish their current work.
constexpr std::chrono::seconds kRuntimeJoinLimit{2};

[[noreturn]] void fatal(const std::string& text) {
    std::fprintf(stderr, "run Corvantine: %s\n", text.c_str());
    std::exit(1);
}

struct Options {
    bool automation = false;
};

Options parse_arguments(int argc, char** argv) {
    Options options;
#ifdef CORVANTINE_TESTING
    if (argc == 2 && std::strcmp(argv[1], "--automation") == 0) {
        options.automation = true;
        return options;
    }
#endif
    if (argc > 1) fatal(std::string("不接受命令行参数：") + argv[1]);
    return options;
}

/// Saves a key, then lets held polls look again: whether a cloud key is saved is part of
/// every studio reply. The handler and the watch outlive the call (both live until exit).
boost::asio::awaitable<desktop::CommandResult> save_then_wake(desktop::commands::TaskHandler save,
                                                              desktop::commands::StateWatch* watch, nlohmann::json args) {
    desktop::CommandResult saved = co_await save(std::move(args));
    watch->poke();
    co_return saved;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace desktop;
    Options options = parse_arguments(argc, argv);
    if (!gtk_init_check(nullptr, nullptr)) fatal("无法打开图形显示，请在图形桌面中运行。");
    g_set_application_name(app_info::product_name);

    // The console's script engine runs without its optimising compilers (DFG, FTL): its
    // pages render a few hundred lines now and then, which the interpreter and the
    // baseline compiler do as fast (the bridge's round trip stays the same), and the
    // optimising tiers' code and data cost the web process several megabytes. Set before
    // the web process starts, which inherits it; a value the user set stays.
    g_setenv("JSC_useDFGJIT", "false", FALSE);

    // The runtime exists before the start-up hook: commands and push-to-talk run on it.
    runtime::Runtime runtime(2, 4);
    commands::Dispatcher dispatcher(runtime.executor());
    shell::Shell shell(dispatcher, options.automation);
    // The console window is made (not shown) first, so that its page loads while the rest
    // is set up: starting the web process is the longest step of the start. No message of
    // the page is handled before the main loop runs, by then every command is registered.
    GtkWindow* main_window = shell.create_main();

    wiring::Modules modules = wiring::modules(runtime);
    native_bridge::set_host_services(modules.host);

    auto shortcuts = corvantine::makeSystemShortcuts();
    ptt::StudioCall studio = [](nlohmann::json command) { return platform_command(std::move(command)); };
    ptt::PushToTalk push_to_talk(studio, std::make_shared<ptt::ShortcutFacilityRegistrar>(shortcuts));

    commands::TaskHandler open_captions = [&shell](nlohmann::json) {
        return runtime::on_main([&shell] { return shell.open_captions(); });
    };
    commands::SnapshotMemo snapshots;
    // A poll whose snapshot stays as its page has it is held up to this long: each answer
    // wakes the program and the web process, so at rest the longer the better, as long as
    // it stays well under the 3 s after which the console counts the shell as silent.
    commands::StateWatch watch(
        []() -> std::optional<std::string> {
            StudioResult read = native_bridge::execute_text(nlohmann::json{{"action", "snapshot"}});
            if (!read) return std::nullopt;
            return std::move(read->text);
        },
        std::chrono::milliseconds(2000));
    commands::CloudChoice cloud_choice{[] { return cloud_speech::key_available(); },
                                       [] { return cloud_speech::preference(); }};
    // Replies carry more than the studio's text: push-to-talk's state and whether a cloud
    // key is saved. Their changes wake held polls too.
    push_to_talk.on_change([&watch] { watch.poke(); });
    commands::CommandHandlers console_commands = modules.commands;
    if (console_commands.voice_save_key) {
        console_commands.voice_save_key = [save = console_commands.voice_save_key, watch = &watch](nlohmann::json args) {
            return save_then_wake(save, watch, std::move(args));
        };
    }
    commands::register_console_commands(dispatcher,
                                        commands::make_studio_command(studio, push_to_talk, snapshots, cloud_choice, &watch),
                                        std::move(open_captions), console_commands);

    // Start-up, in order: the application folder and the engine configuration, the
    // console window attached to the studio, push-to-talk; then the window shows.
    // The same folder as the voice commands use (one rule, not GLib's own).
    std::optional<std::filesystem::path> app_folder = tavq_lib::config::shell_app_dir();
    if (!app_folder) fatal("无法确定用户配置目录。");
    if (modules.init_config) {
        if (auto configured = modules.init_config(*app_folder); !configured) fatal(configured.error());
    }
    cloud_speech::install_preference(std::make_shared<CloudPreference>(*app_folder));
    native_bridge::attach(main_window);
    push_to_talk.install(runtime.executor());

    shell.on_main_close([] {
        // The studio stops with the console; a failing stop changes nothing here.
        (void)native_bridge::execute(nlohmann::json{{"action", "stop"}});
    });
    shell.on_last_window_closed([] { gtk_main_quit(); });
    gtk_widget_show_all(GTK_WIDGET(main_window));
    gtk_main();

    // The last window is gone. Tasks still waiting for the main thread would wait
    // forever, so the process ends here without unwinding them (this frame's objects are
    // never destroyed). The exit still runs the process's exit hooks: the native library
    // ends its worker pools there, stops its child processes (Apertium) and removes the
    // lines' working folders. A watchdog bounds that: should a hook hang, the process
    // ends anyway a few seconds later.
    runtime::main_loop_ended();
    push_to_talk.close();
    runtime.stop();
    // Work under way ends first when it can, so that no runtime thread still uses what the
    // exit tears down; a network call may take longer than that and is left behind.
    auto joined = std::make_shared<std::promise<void>>();
    std::future<void> runtime_ended = joined->get_future();
    std::thread([&runtime, joined] {
        runtime.join();
        joined->set_value();
    }).detach();
    runtime_ended.wait_for(kRuntimeJoinLimit);
    std::thread([] {
        std::this_thread::sleep_for(kExitHooksLimit);
        std::fflush(stdout);
        std::fflush(stderr);
        _exit(0);
    }).detach();
    std::exit(0);
}
