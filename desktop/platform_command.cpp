#include "platform_command.h"

#include "native_bridge.h"

namespace desktop {

boost::asio::awaitable<CommandResult> platform_command(runtime::Runtime& runtime, nlohmann::json command) {
    const auto* action = command.is_object() && command.contains("action") ? &command["action"] : nullptr;
    if (action != nullptr && action->is_string() && action->get<std::string>() == "language_options") {
        co_return co_await native_bridge::language_options();
    }
    std::function<CommandResult()> run = [command = std::move(command)] { return native_bridge::execute(command); };
    co_return co_await runtime::on_main(runtime, std::move(run));
}

}  // namespace desktop
