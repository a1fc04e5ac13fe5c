#include "studio_command.h"

namespace desktop::commands {

using nlohmann::json;

namespace {

boost::asio::awaitable<TextResult> studio_command(ptt::StudioCall studio, ptt::PushToTalk* ptt, json args) {
    json command = std::move(args["command"]);
    std::string action;
    if (command.is_object() && command.contains("action") && command["action"].is_string()) {
        action = command["action"].get<std::string>();
    }
    if (action == "ptt_down" || action == "dismiss") ptt->clear_error();
    StudioResult outcome;
    if (action == "ptt_down") {
        outcome = co_await ptt->transition(ptt::Source::console, true);
    } else if (action == "ptt_up") {
        outcome = co_await ptt->transition(ptt::Source::console, false);
    } else {
        outcome = co_await studio(std::move(command));
    }
    if (!outcome) co_return tl::unexpected(std::move(outcome.error()));
    StudioReply amended = co_await ptt->update_shortcut(std::move(*outcome));
    co_return JsonText{std::move(amended.text)};
}

}  // namespace

TextTaskHandler make_studio_command(ptt::StudioCall studio, ptt::PushToTalk& ptt) {
    return [studio = std::move(studio), ptt = &ptt](json args) { return studio_command(studio, ptt, std::move(args)); };
}

}  // namespace desktop::commands
