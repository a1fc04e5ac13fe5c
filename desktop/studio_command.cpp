#include "studio_command.h"

namespace desktop::commands {

using nlohmann::json;

namespace {

boost::asio::awaitable<CommandResult> studio_command(ptt::StudioCall studio, ptt::PushToTalk* ptt, json args) {
    json command = std::move(args["command"]);
    std::string action;
    if (command.is_object() && command.contains("action") && command["action"].is_string()) {
        action = command["action"].get<std::string>();
    }
    if (action == "ptt_down" || action == "dismiss") ptt->clear_error();
    CommandResult outcome;
    if (action == "ptt_down") {
        outcome = co_await ptt->transition(ptt::Source::console, true);
    } else if (action == "ptt_up") {
        outcome = co_await ptt->transition(ptt::Source::console, false);
    } else {
        outcome = co_await studio(std::move(command));
    }
    if (!outcome) co_return outcome;
    co_return co_await ptt->update_shortcut(std::move(*outcome));
}

}  // namespace

TaskHandler make_studio_command(ptt::StudioCall studio, ptt::PushToTalk& ptt) {
    return [studio = std::move(studio), ptt = &ptt](json args) { return studio_command(studio, ptt, std::move(args)); };
}

}  // namespace desktop::commands
