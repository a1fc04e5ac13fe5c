#include <gtest/gtest.h>

#include <future>

#include "commands.h"
#include "fake_chooser.h"
#include "voice_commands.h"
#include "voice_fixtures.h"

namespace desktop::voice {
namespace {

using namespace desktop::voice::testing;
using nlohmann::json;

// The voice handlers behind the shell's real dispatcher and runtime.
class VoiceCommandsTest : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ = make_temp_folder("voice-commands");
        chooser_ = std::make_shared<FakeChooser>();
        commands::CommandHandlers handlers;
        add_voice_commands(handlers, runtime_, chooser_, [this]() -> tl::expected<VoiceEnvironment, std::string> {
            VoiceEnvironment env;
            env.folder = folder_;
            env.manager = [](KeyPurpose) -> tl::expected<VoiceManager, std::string> {
                return tl::unexpected(std::string("请先保存 MiniMax 合成 API Key"));
            };
            return env;
        });
        commands::register_console_commands(dispatcher_, nullptr, nullptr, handlers);
    }
    void TearDown() override {
        runtime_.stop();
        fs::remove_all(folder_);
    }

    CommandResult call(const std::string& name, json args) {
        std::promise<CommandResult> answer;
        dispatcher_.dispatch(name, std::move(args), [&answer](CommandResult r) { answer.set_value(std::move(r)); });
        return answer.get_future().get();
    }

    fs::path folder_;
    std::shared_ptr<FakeChooser> chooser_;
    runtime::Runtime runtime_{1, 1};
    commands::Dispatcher dispatcher_{runtime_.executor()};
};

TEST_F(VoiceCommandsTest, AnswersThroughTheDispatcher) {
    auto consent = call("voice_consent", json::object());
    ASSERT_TRUE(consent);
    EXPECT_EQ((*consent)["version"], "2026-11-23");

    auto catalog = call("voice_catalog", json::object());
    ASSERT_TRUE(catalog) << catalog.error();
    ASSERT_EQ(catalog->size(), 4u);
    EXPECT_EQ((*catalog)[0], json({{"id", "minimax:female-chengshu"}, {"name", "成熟女声"}}));

    auto refresh = call("voice_refresh", json::object());
    ASSERT_FALSE(refresh);
    EXPECT_EQ(refresh.error(), "请先保存 MiniMax 合成 API Key");

    auto cancelled = call("voice_clone", json{{"consentVersion", "2026-11-23"}});
    ASSERT_TRUE(cancelled) << cancelled.error();
    EXPECT_TRUE(cancelled->is_null());
    EXPECT_EQ(chooser_->calls, 1);

    auto refused = call("voice_clone", json{{"consentVersion", "old"}});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "授权声明版本不匹配：提交的是 old，当前需要 2026-11-23。请重新勾选最新声明。");
}

}  // namespace
}  // namespace desktop::voice
