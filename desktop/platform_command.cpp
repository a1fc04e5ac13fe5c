#include "platform_command.h"

#include "native_bridge.h"

namespace desktop {

boost::asio::awaitable<StudioResult> platform_command(nlohmann::json command) {
    const auto* action = command.is_object() && command.contains("action") ? &command["action"] : nullptr;
    if (action != nullptr && action->is_string() && action->get<std::string>() == "language_options") {
        CommandResult languages = co_await native_bridge::language_options();
        if (!languages) co_return tl::unexpected(std::move(languages.error()));
        co_return studio_reply_of(*languages);
    }
    std::function<StudioResult()> run = [command = std::move(command)] { return native_bridge::execute_text(command); };
    co_return co_await runtime::on_main(std::move(run));
}

}  // namespace desktop
