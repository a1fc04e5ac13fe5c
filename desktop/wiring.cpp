#include "wiring.h"

#include <memory>
#include <span>
#include <utility>

#include "account.h"
#include "account_address.h"
#include "gio_browser_opener.h"
#include "gtk_sample_chooser.h"
#include "obs_output.h"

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
// with _exit, so it is never destroyed on a runtime thread).
boost::asio::awaitable<CommandResult> account_command(std::shared_ptr<account::AccountClient> client,
                                                      nlohmann::json args) {
    co_return co_await account::account_command(*client, std::move(args));
}

}  // namespace

Modules modules(runtime::Runtime& runtime) {
    Modules modules;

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
