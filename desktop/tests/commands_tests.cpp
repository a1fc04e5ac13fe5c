#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include "commands.h"

using namespace desktop;
using namespace desktop::commands;
using nlohmann::json;

namespace {

struct DispatcherFixture : ::testing::Test {
    boost::asio::io_context io;
    Dispatcher dispatcher{io.get_executor()};
    std::vector<std::pair<std::string, json>> reached;

    void SetUp() override {
        auto record = [this](const char* name) {
            return [this, name](json args) -> boost::asio::awaitable<CommandResult> {
                reached.emplace_back(name, args);
                co_return json(name);
            };
        };
        CommandHandlers handlers;
        handlers.voice_save_key = record("voice_save_key");
        handlers.voice_clone = record("voice_clone");
        handlers.account_command = record("account_command");
        handlers.voice_consent = [](const json&) { return CommandResult(json{{"version", "v"}}); };
        TaskHandler studio = record("studio_command");
        TextTaskHandler studio_text = [studio](json args) -> boost::asio::awaitable<TextResult> {
            CommandResult outcome = co_await studio(std::move(args));
            if (!outcome) co_return tl::unexpected(outcome.error());
            co_return JsonText{outcome->dump()};
        };
        register_console_commands(dispatcher, studio_text, record("open_captions"), handlers);
    }

    CommandResult dispatch(const std::string& name, json args) {
        std::optional<CommandResult> outcome;
        dispatcher.dispatch(name, std::move(args), [&outcome](CommandResult r) { outcome = std::move(r); });
        io.restart();
        io.run();
        EXPECT_TRUE(outcome.has_value()) << name;
        return outcome.value_or(command_error("no answer"));
    }
};

}  // namespace

TEST_F(DispatcherFixture, RejectsUnknownNamesAndBadArgumentsBeforeAnyHandler) {
    struct Case {
        const char* name;
        json args;
        const char* error_contains;
    } cases[] = {
        {"no_such_command", json::object(), "未知的命令"},
        {"Studio_command", json::object(), "未知的命令"},
        {"studio_command", json::object(), "缺少参数 command"},
        {"studio_command", nullptr, "缺少参数 command"},
        {"studio_command", json{{"command", nullptr}}, "缺少参数 command"},
        {"studio_command", json{{"command", "snapshot"}}, "参数 command 无效"},
        {"studio_command", json::array(), "必须是一个对象"},
        {"voice_save_key", json{{"key", "k"}}, "缺少参数 purpose"},
        {"voice_save_key", json{{"key", "k"}, {"purpose", "other"}}, "参数 purpose 无效"},
        {"voice_save_key", json{{"key", 5}, {"purpose", "speech"}}, "参数 key 无效"},
        {"voice_clone", json::object(), "缺少参数 consentVersion"},
        {"account_command", json{{"command", {{"action", "steal"}}}}, "参数 command 无效"},
        {"account_command", json{{"command", json::object()}}, "参数 command 无效"},
    };
    for (const auto& c : cases) {
        CommandResult outcome = dispatch(c.name, c.args);
        ASSERT_FALSE(outcome.has_value()) << c.name << " " << c.args;
        EXPECT_NE(outcome.error().find(c.error_contains), std::string::npos) << outcome.error();
    }
    EXPECT_TRUE(reached.empty());
}

TEST_F(DispatcherFixture, RoutesValidInvocationsWithTheirArguments) {
    struct Case {
        const char* name;
        json args;
        json expected;
    } cases[] = {
        {"studio_command", json{{"command", {{"action", "snapshot"}}}, {"extra", 1}}, "studio_command"},
        {"open_captions", nullptr, "open_captions"},
        {"open_captions", json{{"ignored", true}}, "open_captions"},
        {"voice_save_key", json{{"key", "k"}, {"purpose", "clone"}}, "voice_save_key"},
        {"voice_save_key", json{{"key", "k"}, {"purpose", "recognition"}}, "voice_save_key"},
        {"voice_clone", json{{"consentVersion", "2026-11-23"}}, "voice_clone"},
        {"account_command", json{{"command", {{"action", "status"}}}}, "account_command"},
        {"voice_consent", json::object(), json{{"version", "v"}}},
    };
    for (const auto& c : cases) {
        CommandResult outcome = dispatch(c.name, c.args);
        ASSERT_TRUE(outcome.has_value()) << c.name << ": " << outcome.error();
        EXPECT_EQ(*outcome, c.expected);
    }
    ASSERT_EQ(reached.size(), 7u);
    EXPECT_EQ(reached[0].second["command"], json({{"action", "snapshot"}}));
    EXPECT_EQ(reached[1].second, json::object()) << "missing arguments are an empty object";
}

TEST_F(DispatcherFixture, CommandsOfModulesThisBuildLacksAnswerInChinese) {
    for (const char* name : {"voice_catalog", "voice_refresh", "account_configured"}) {
        CommandResult outcome = dispatch(name, json::object());
        ASSERT_FALSE(outcome.has_value()) << name;
        EXPECT_NE(outcome.error().find("此版本的枢澜尚未提供"), std::string::npos) << outcome.error();
    }
}

TEST_F(DispatcherFixture, TextAnswersReachTheTextReplyUnchanged) {
    std::optional<TextResult> text;
    bool value_reply = false;
    dispatcher.dispatch(
        "studio_command", json{{"command", {{"action", "snapshot"}}}}, [&](CommandResult) { value_reply = true; },
        [&](TextResult outcome) { text = std::move(outcome); });
    io.restart();
    io.run();
    ASSERT_TRUE(text.has_value() && text->has_value());
    EXPECT_EQ((*text)->text, R"("studio_command")");
    EXPECT_FALSE(value_reply) << "one answer only";
}
