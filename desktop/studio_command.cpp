#include "studio_command.h"

#include <glib.h>

#include <atomic>

namespace desktop::commands {

using nlohmann::json;

namespace {

/// Logs once per process, at debug level in the "corvantine" domain, that a console
/// poll got its snapshot: the sign that the console, the shell and the studio are all up
/// (G_MESSAGES_DEBUG=corvantine shows it). Any thread.
void note_first_snapshot() {
    static std::atomic<bool> noted{false};
    if (!noted.exchange(true)) g_log("corvantine", G_LOG_LEVEL_DEBUG, "first snapshot answered");
}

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
    if (action == "snapshot") note_first_snapshot();
    co_return JsonText{std::move(amended.text)};
}

}  // namespace

TextTaskHandler make_studio_command(ptt::StudioCall studio, ptt::PushToTalk& ptt) {
    return [studio = std::move(studio), ptt = &ptt](json args) { return studio_command(studio, ptt, std::move(args)); };
}

}  // namespace desktop::commands
