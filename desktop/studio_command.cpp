#include "studio_command.h"

#include <glib.h>

#include <atomic>
#include <optional>
#include <string>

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

boost::asio::awaitable<TextResult> studio_command(ptt::StudioCall studio, ptt::PushToTalk* ptt, SnapshotMemo* memo,
                                                  json args) {
    json command = std::move(args["command"]);
    // A poll that names the snapshot its page holds (a string, possibly empty) is answered
    // through the memo; every other command gets the whole reply as before.
    std::optional<std::string> since;
    if (auto found = args.find("since"); found != args.end() && found->is_string()) since = found->get<std::string>();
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
    if (action != "snapshot") co_return JsonText{std::move(amended.text)};
    note_first_snapshot();
    if (!since) co_return JsonText{std::move(amended.text)};
    co_return JsonText{memo->answer(*since, std::move(amended))};
}

}  // namespace

TextTaskHandler make_studio_command(ptt::StudioCall studio, ptt::PushToTalk& ptt, SnapshotMemo& memo) {
    return [studio = std::move(studio), ptt = &ptt, memo = &memo](json args) {
        return studio_command(studio, ptt, memo, std::move(args));
    };
}

}  // namespace desktop::commands
