#include "wiring.h"

#include <memory>
#include <span>
#include <utility>

#include "account.h"
#include "account_address.h"
#include "cloud_speech.h"
#include "voice_stream.h"
#include "gio_browser_opener.h"
#include "gtk_sample_chooser.h"
#include "config/config_location.h"
#include "credential/purpose.h"
#include "obs_output.h"
#include "runtime.h"
#include "voice.h"
#include "voice_commands.h"

namespace desktop::wiring {
namespace {

// The OBS output as the native binding sees it: unusable when the link server cannot
// start, no client while no OBS source is connected, else a writer for the source.
native_bridge::ObsSink obs_sink(std::uint32_t sample_rate) {
    using Status = native_bridge::ObsSink::Status;
    auto sink = obs_output::connected_sink(sample_rate);
    if (!sink) return {Status::unusable, {}};
    if (!*sink) return {Status::no_client, {}};
    auto connected = std::make_shared<obs_output::ObsSink>(std::move(**sink));
    return {Status::connected, [connected](const std::int16_t* samples, std::size_t count) {
                return connected->write_pcm(std::span<const std::int16_t>(samples, count)).has_value();
            }};
}

// The account commands share one client for the life of the program (the process ends
// by exit from within main, whose objects are never destroyed, so neither is the client
// on a runtime thread).
boost::asio::awaitable<CommandResult> account_command(std::shared_ptr<account::AccountClient> client,
                                                      nlohmann::json args) {
    co_return co_await account::account_command(*client, std::move(args));
}

// Validates and stores the key the user typed, on the blocking pool (the Secret Service
// answers over D-Bus and may take seconds while it unlocks). Null on success.
// A saved recognition key makes the cloud engines available at once.
boost::asio::awaitable<CommandResult> save_key(boost::asio::thread_pool* pool, std::shared_ptr<cloud_speech::CloudSpeech> cloud,
                                               nlohmann::json args) {
    auto job = [key = args.value("key", std::string()), purpose = args.value("purpose", std::string()),
                cloud]() -> CommandResult {
        auto chosen = tavq_lib::credential::purpose_from_string(purpose);
        if (!chosen) return command_error("请输入有效的 MiniMax API Key");
        auto saved = voice::voice_save_key(key, *chosen);
        if (!saved) return command_error(saved.error());
        if (*chosen == tavq_lib::credential::Purpose::recognition) cloud->refresh_key_presence();
        return nlohmann::json(nullptr);
    };
    co_return co_await runtime::run_blocking(*pool, std::move(job));
}

}  // namespace

Modules modules(runtime::Runtime& runtime) {
    Modules modules;

    modules.init_config = [](const std::filesystem::path& app_folder) -> tl::expected<void, std::string> {
        tavq_lib::config::init_config(app_folder);
        return {};
    };

    // Lines in a "minimax:" voice: the native library's render worker waits here while the
    // voice module renders the file.
    modules.host.render_wav = [](const std::string& text, const std::string& language, const std::string& voice,
                                 const std::string& output_path) {
        return voice::render_wav(text, language, voice, output_path);
    };
    // The same lines heard while they are rendered: the library plays each piece as it
    // arrives.
    modules.host.open_stream = [](std::string text, std::string language, std::string voice,
                                  std::optional<std::string> refusal, CorvantineSpeechEvents events,
                                  void* context) -> void* {
        return voice_stream::open(std::move(text), std::move(language), std::move(voice), std::move(refusal), events,
                                  context);
    };
    modules.host.close_stream = [](void* task) { voice_stream::close(static_cast<voice_stream::Task*>(task)); };
    // Recognition and translation for what the device lacks, through Model Studio; the
    // keyring is looked at once in the background so that the first language list knows.
    auto cloud = std::make_shared<cloud_speech::CloudSpeech>(runtime.executor(), runtime.blocking_pool());
    cloud_speech::install(cloud);
    cloud->refresh_key_presence();
    modules.host.cloud_speech = cloud_speech::callbacks();

    auto* pool = &runtime.blocking_pool();
    modules.commands.voice_save_key = [pool, cloud](nlohmann::json args) {
        return save_key(pool, cloud, std::move(args));
    };
    // The clone dialog opens over the console window when it is known, else on its own.
    voice::add_voice_commands(modules.commands, runtime, std::make_shared<voice::GtkSampleChooser>());

    obs_output::use_runtime(runtime.executor());
    modules.host.connected_sink = &obs_sink;
    modules.host.release_obs = [] { obs_output::release(); };

    auto client = std::make_shared<account::AccountClient>(
        runtime.executor(), account::configured_base_address(),
        std::make_shared<browser_login::GioBrowserOpener>());
    modules.commands.account_command = [client](nlohmann::json args) {
        return account_command(client, std::move(args));
    };
    modules.commands.account_configured = [client](const nlohmann::json&) -> CommandResult {
        return account::account_configured(*client);
    };
    return modules;
}

}  // namespace desktop::wiring
