#include "voice_commands.h"

#include "voice_clone.h"
#include "voice_consent.h"

namespace desktop::voice {
namespace {

CommandResult to_result(tl::expected<nlohmann::ordered_json, std::string> outcome) {
    if (!outcome) return command_error(std::move(outcome.error()));
    // The shell answers with nlohmann::json; the console reads members by name.
    return nlohmann::json::parse(outcome->dump());
}

}  // namespace

void add_voice_commands(commands::CommandHandlers& handlers, runtime::Runtime& runtime,
                        std::shared_ptr<SampleChooser> chooser,
                        std::function<tl::expected<VoiceEnvironment, std::string>()> environment) {
    auto* pool = &runtime.blocking_pool();
    handlers.voice_catalog = [pool, environment](nlohmann::json) -> boost::asio::awaitable<CommandResult> {
        auto job = [environment]() -> CommandResult {
            auto env = environment();
            if (!env) return command_error(env.error());
            return to_result(voice_catalog(*env));
        };
        co_return co_await runtime::run_blocking(*pool, std::move(job));
    };
    handlers.voice_refresh = [pool, environment](nlohmann::json) -> boost::asio::awaitable<CommandResult> {
        auto job = [environment]() -> CommandResult {
            auto env = environment();
            if (!env) return command_error(env.error());
            return to_result(voice_refresh(*env));
        };
        co_return co_await runtime::run_blocking(*pool, std::move(job));
    };
    handlers.voice_consent = [](const nlohmann::json&) -> CommandResult { return to_result(voice_consent()); };
    handlers.voice_clone = [pool, environment, chooser](nlohmann::json args) -> boost::asio::awaitable<CommandResult> {
        auto job = [environment, chooser, version = args.value("consentVersion", std::string())]() -> CommandResult {
            auto env = environment();
            if (!env) return command_error(env.error());
            return to_result(voice_clone(version, *env, *chooser));
        };
        co_return co_await runtime::run_blocking(*pool, std::move(job));
    };
}

}  // namespace desktop::voice
