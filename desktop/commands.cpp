#include "commands.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace desktop::commands {

using nlohmann::json;

bool is_string(const json& value) { return value.is_string(); }
bool is_object(const json& value) { return value.is_object(); }

std::function<bool(const json&)> one_of(std::vector<std::string> values) {
    return [values = std::move(values)](const json& value) {
        return value.is_string() && std::find(values.begin(), values.end(), value.get<std::string>()) != values.end();
    };
}

std::optional<std::string> Dispatcher::reject(const std::string& name, const json& args) const {
    auto found = commands_.find(name);
    if (found == commands_.end()) return "未知的命令：" + name;
    if (!args.is_null() && !args.is_object()) return "命令 " + name + " 的参数必须是一个对象。";
    for (const Parameter& parameter : found->second.parameters) {
        if (!args.is_object() || !args.contains(parameter.name) || args[parameter.name].is_null()) {
            return "命令 " + name + " 缺少参数 " + parameter.name + "。";
        }
        if (!parameter.accepts(args[parameter.name])) {
            return "命令 " + name + " 的参数 " + parameter.name + " 无效。";
        }
    }
    return std::nullopt;
}

namespace {
CommandResult parsed(TextResult outcome) {
    if (!outcome) return command_error(std::move(outcome.error()));
    auto value = json::parse(outcome->text, nullptr, false);
    if (value.is_discarded()) return command_error("无效的 JSON。");
    return value;
}

boost::asio::awaitable<void> run_text_task(TextTaskHandler task, json args, std::function<void(TextResult)> reply) {
    TextResult outcome;
    try {
        outcome = co_await task(std::move(args));
    } catch (const std::exception& error) {
        outcome = tl::unexpected(std::string(error.what()));
    }
    reply(std::move(outcome));
}

boost::asio::awaitable<void> run_task(TaskHandler task, json args, std::function<void(CommandResult)> reply) {
    CommandResult outcome;
    try {
        outcome = co_await task(std::move(args));
    } catch (const std::exception& error) {
        outcome = command_error(error.what());
    }
    reply(std::move(outcome));
}
}  // namespace

void Dispatcher::dispatch(const std::string& name, json args, std::function<void(CommandResult)> reply,
                          std::function<void(TextResult)> text_reply) const {
    if (auto rejection = reject(name, args)) return reply(command_error(*rejection));
    const Command& command = commands_.at(name);
    if (args.is_null()) args = json::object();
    if (command.immediate) return reply(command.immediate(args));
    if (command.text_task) {
        if (!text_reply) {
            text_reply = [reply = std::move(reply)](TextResult outcome) { reply(parsed(std::move(outcome))); };
        }
        boost::asio::co_spawn(executor_, run_text_task(command.text_task, std::move(args), std::move(text_reply)),
                              boost::asio::detached);
        return;
    }
    boost::asio::co_spawn(executor_, run_task(command.task, std::move(args), std::move(reply)), boost::asio::detached);
}

boost::asio::awaitable<CommandResult> Dispatcher::call(const std::string& name, json args) const {
    if (auto rejection = reject(name, args)) co_return command_error(*rejection);
    const Command& command = commands_.at(name);
    if (args.is_null()) args = json::object();
    if (command.immediate) co_return command.immediate(args);
    if (command.text_task) co_return parsed(co_await command.text_task(std::move(args)));
    co_return co_await command.task(std::move(args));
}

namespace {

TaskHandler missing_task(const char* feature) {
    return [feature](json) -> boost::asio::awaitable<CommandResult> {
        co_return command_error(std::string("此版本的枢澜尚未提供") + feature + "。");
    };
}

ImmediateHandler missing_immediate(const char* feature) {
    return [feature](const json&) { return command_error(std::string("此版本的枢澜尚未提供") + feature + "。"); };
}

}  // namespace

void register_console_commands(Dispatcher& dispatcher, TextTaskHandler studio, TaskHandler open_captions,
                               const CommandHandlers& h) {
    auto task = [](const TaskHandler& handler, const char* feature) {
        return handler ? handler : missing_task(feature);
    };
    auto immediate = [](const ImmediateHandler& handler, const char* feature) {
        return handler ? handler : missing_immediate(feature);
    };
    dispatcher.add("studio_command", Command{{{"command", is_object}}, nullptr, nullptr, std::move(studio)});
    dispatcher.add("open_captions", Command{{}, std::move(open_captions), nullptr});
    dispatcher.add("voice_catalog", Command{{}, task(h.voice_catalog, "云端音色列表"), nullptr});
    dispatcher.add("voice_refresh", Command{{}, task(h.voice_refresh, "云端音色列表"), nullptr});
    dispatcher.add("voice_save_key", Command{{{"key", is_string}, {"purpose", one_of({"speech", "clone", "recognition"})}},
                                             task(h.voice_save_key, "MiniMax API Key 的保存"),
                                             nullptr});
    dispatcher.add("voice_consent", Command{{}, nullptr, immediate(h.voice_consent, "声音克隆")});
    dispatcher.add("voice_clone",
                   Command{{{"consentVersion", is_string}}, task(h.voice_clone, "声音克隆"), nullptr});
    auto account = [](const json& value) {
        return value.is_object() && value.contains("action") &&
               one_of({"status", "start", "cancel", "logout"})(value["action"]);
    };
    dispatcher.add("account_command", Command{{{"command", account}}, task(h.account_command, "账户登录"), nullptr});
    dispatcher.add("account_configured", Command{{}, nullptr, immediate(h.account_configured, "账户登录")});
}

}  // namespace desktop::commands
