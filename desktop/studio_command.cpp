#include "studio_command.h"

#include <glib.h>

#include <atomic>
#include <chrono>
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

constexpr const char* cloud_choice_invalid = "请选择本机优先或云端优先。";
constexpr const char* cloud_choice_unready = "识别与翻译的设置尚未就绪。";

/// Stores the choice of "cloud_first"; the message to show when it is refused (`on` is
/// not a boolean, or the choice cannot be stored).
std::optional<std::string> store_cloud_first(const CloudChoice& cloud, const json& command) {
    auto on = command.find("on");
    if (on == command.end() || !on->is_boolean()) return std::string(cloud_choice_invalid);
    auto preference = cloud.preference ? cloud.preference() : nullptr;
    if (!preference) return std::string(cloud_choice_unready);
    if (auto stored = preference->set_cloud_first(on->get<bool>()); !stored) return stored.error();
    return std::nullopt;
}

/// The reply to a refused "cloud_first": the snapshot, not accepted, with the message.
StudioReply refused_reply(const StudioReply& snapshot, const std::string& message) {
    json tree = json::parse(snapshot.text);
    tree["accepted"] = false;
    tree["notice"] = message;
    return studio_reply_of(tree);
}

/// "cloud_first": stores the choice; the reply is the studio's snapshot.
boost::asio::awaitable<StudioResult> choose_cloud_first(ptt::StudioCall studio, CloudChoice cloud, json command) {
    std::optional<std::string> refusal = store_cloud_first(cloud, command);
    json snapshot_command = {{"action", "snapshot"}};
    StudioResult outcome = co_await studio(std::move(snapshot_command));
    if (outcome && refusal) outcome = refused_reply(*outcome, *refusal);
    co_return outcome;
}

/// Push-to-talk's and the cloud choice's members, added to a studio reply.
boost::asio::awaitable<StudioReply> amend(ptt::PushToTalk* ptt, const CloudChoice& cloud, StudioReply reply) {
    StudioReply amended = co_await ptt->update_shortcut(std::move(reply));
    if (cloud.key_available) {
        auto preference = cloud.preference ? cloud.preference() : nullptr;
        append_member(amended, "cloudKey", cloud.key_available());
        append_member(amended, "cloudFirst", preference != nullptr && preference->cloud_first());
    }
    co_return amended;
}

boost::asio::awaitable<TextResult> studio_command(ptt::StudioCall studio, ptt::PushToTalk* ptt, SnapshotMemo* memo,
                                                  StateWatch* watch, CloudChoice cloud, json args) {
    json command = std::move(args["command"]);
    // A poll that names the snapshot its page holds (a string, possibly empty) is answered
    // through the memo; every other command gets the whole reply as before.
    std::optional<std::string> since;
    if (auto found = args.find("since"); found != args.end() && found->is_string()) since = found->get<std::string>();
    // Such a poll may also let the shell hold it while nothing changes (`wait` true).
    bool may_hold = false;
    if (auto found = args.find("wait"); found != args.end() && found->is_boolean()) may_hold = found->get<bool>();
    const auto held_until =
        std::chrono::steady_clock::now() + (watch != nullptr ? watch->limit() : std::chrono::milliseconds(0));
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
    } else if (action == "cloud_first" && cloud.key_available) {
        outcome = co_await choose_cloud_first(studio, cloud, command);
    } else {
        outcome = co_await studio(command);
    }
    if (!outcome) co_return tl::unexpected(std::move(outcome.error()));
    if (action != "snapshot") {
        // What the command changed may lie outside the studio's own text (push-to-talk,
        // the cloud choice): held polls look again.
        if (watch != nullptr) watch->poke();
        StudioReply amended = co_await amend(ptt, cloud, std::move(*outcome));
        co_return JsonText{std::move(amended.text)};
    }
    note_first_snapshot();
    if (!since) {
        StudioReply amended = co_await amend(ptt, cloud, std::move(*outcome));
        co_return JsonText{std::move(amended.text)};
    }
    for (;;) {
        std::string seen = outcome->text;
        StudioReply amended = co_await amend(ptt, cloud, std::move(*outcome));
        bool unchanged = false;
        std::string answer = memo->answer(*since, std::move(amended), &unchanged);
        if (!unchanged || !may_hold || watch == nullptr || std::chrono::steady_clock::now() >= held_until) {
            co_return JsonText{std::move(answer)};
        }
        // Only a change is read anew; a poll whose time is up is answered as it stands.
        if (!co_await watch->wait(std::move(seen), held_until)) co_return JsonText{std::move(answer)};
        outcome = co_await studio(command);
        if (!outcome) co_return tl::unexpected(std::move(outcome.error()));
    }
}

}  // namespace

TextTaskHandler make_studio_command(ptt::StudioCall studio, ptt::PushToTalk& ptt, SnapshotMemo& memo,
                                    CloudChoice cloud, StateWatch* watch) {
    return [studio = std::move(studio), ptt = &ptt, memo = &memo, cloud = std::move(cloud), watch](json args) {
        return studio_command(studio, ptt, memo, watch, cloud, std::move(args));
    };
}

}  // namespace desktop::commands
