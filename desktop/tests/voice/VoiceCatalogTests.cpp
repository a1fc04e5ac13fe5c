#include <gtest/gtest.h>

#include <cstdlib>

#include "config/config_location.h"
#include "domain/clone_store.h"
#include "voice_catalog.h"
#include "voice_fixtures.h"

namespace desktop::voice {
namespace {

using namespace desktop::voice::testing;

TEST(VoiceCreate, ValidatesIdAndNormalisesName) {
    const std::string chars96(96, 'x');
    std::string zh97;
    for (int i = 0; i < 97; ++i) zh97 += "声";
    std::string zh96;
    for (int i = 0; i < 96; ++i) zh96 += "声";
    struct Case {
        std::string id, name;
        std::optional<Voice> expected;
    };
    const Case cases[] = {
        {"male-qn-qingse", "青涩青年", Voice{"minimax:male-qn-qingse", "青涩青年"}},
        {"minimax:male-qn-qingse", "  青涩青年 \t", Voice{"minimax:male-qn-qingse", "青涩青年"}},
        {"Wise_Woman (v2)", "", Voice{"minimax:Wise_Woman (v2)", "Wise_Woman (v2)"}},
        {"abc", "   ", Voice{"minimax:abc", "abc"}},
        {"abc", zh97, Voice{"minimax:abc", zh96}},              // 96 characters, not bytes
        {"abc", chars96 + "yz", Voice{"minimax:abc", chars96}},
        {std::string(256, 'a'), "n", Voice{"minimax:" + std::string(256, 'a'), "n"}},
        {std::string(257, 'a'), "n", std::nullopt},
        {"minimax:minimax:abc", "n", std::nullopt},  // one prefix only; ":" is not allowed
        {"minimax:", "n", std::nullopt},
        {"", "n", std::nullopt},
        {" abc", "n", std::nullopt},
        {"abc ", "n", std::nullopt},
        {"a/b", "n", std::nullopt},
        {"声音", "n", std::nullopt},
        {"a.b", "n", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(Voice::create(c.id, c.name), c.expected) << c.id;
}

class CatalogTest : public ::testing::Test {
protected:
    void SetUp() override { folder_ = make_temp_folder("voice-catalog"); }
    void TearDown() override { fs::remove_all(folder_); }

    std::vector<Voice> catalog() {
        auto voices = local_catalog(folder_);
        EXPECT_TRUE(voices) << voices.error();
        return voices.value_or(std::vector<Voice>{});
    }
    fs::path folder_;
};

// Start-up (shell_app_dir) and the voice commands (directory) name one folder, whatever
// the environment holds.
TEST(ApplicationFolder, TheVoiceCommandsUseTheStartUpFolder) {
    struct Case {
        std::optional<std::string> xdg, home;
        std::optional<std::string> expected;  // nothing: no folder
    };
    const Case cases[] = {
        {"/x/conf", "/home/u", "/x/conf/com.corvantine.app"},
        {"relative/conf", "/home/u", "/home/u/.config/com.corvantine.app"},  // relative: ignored
        {"", "/home/u", "/home/u/.config/com.corvantine.app"},
        {std::nullopt, "/home/u", "/home/u/.config/com.corvantine.app"},
        {"/x/conf", std::nullopt, "/x/conf/com.corvantine.app"},
        {"relative/conf", std::nullopt, std::nullopt},
        {std::nullopt, "", std::nullopt},
        {std::nullopt, "home/u", std::nullopt},  // a relative home would move with the working folder
    };
    auto saved = [](const char* name) {
        const char* value = std::getenv(name);
        return value ? std::optional<std::string>(value) : std::nullopt;
    };
    auto put = [](const char* name, const std::optional<std::string>& value) {
        if (value) ::setenv(name, value->c_str(), 1);
        else ::unsetenv(name);
    };
    const auto xdg = saved("XDG_CONFIG_HOME"), home = saved("HOME");
    for (const auto& c : cases) {
        put("XDG_CONFIG_HOME", c.xdg);
        put("HOME", c.home);
        const auto start_up = tavq_lib::config::shell_app_dir();
        const auto commands = directory();
        const std::string what = c.xdg.value_or("(unset)") + " / " + c.home.value_or("(unset)");
        if (c.expected) {
            ASSERT_TRUE(start_up && commands) << what;
            EXPECT_EQ(*start_up, *c.expected) << what;
            EXPECT_EQ(*commands, *start_up) << what;
        } else {
            EXPECT_FALSE(start_up) << what;
            ASSERT_FALSE(commands) << what;
            EXPECT_EQ(commands.error(), "找不到应用数据目录") << what;
        }
    }
    put("XDG_CONFIG_HOME", xdg);
    put("HOME", home);
}

TEST_F(CatalogTest, BuiltinsAloneInByteOrderOfId) {
    const std::vector<Voice> expected = {
        {"minimax:female-chengshu", "成熟女声"},
        {"minimax:male-qn-qingse", "青涩青年"},
        {"minimax:presenter_female", "女主持人"},
        {"minimax:presenter_male", "男主持人"},
    };
    EXPECT_EQ(catalog(), expected);
    VoiceEnvironment env;
    env.folder = folder_;
    EXPECT_EQ(voice_catalog(env).value().dump(),
              R"([{"id":"minimax:female-chengshu","name":"成熟女声"},{"id":"minimax:male-qn-qingse","name":"青涩青年"},)"
              R"({"id":"minimax:presenter_female","name":"女主持人"},{"id":"minimax:presenter_male","name":"男主持人"}])");
}

TEST_F(CatalogTest, FileThenBuiltinsThenActiveClones) {
    put(folder_ / "voice-catalog.json", R"([
        {"id": "minimax:male-qn-qingse", "name": "改过名的青年"},
        {"id": "minimax:Boyan", "name": ""},
        {"id": "minimax:Zed", "name": "  泽德  "},
        {"id": "minimax:Zed", "name": "泽德（后一条）"},
        {"id": "minimax:bad id!", "name": "无效"},
        {"id": 7, "name": "不是文本"},
        {"name": "没有 id"},
        "not an object",
        {"id": "corvantine-aa", "name": "目录里的旧名"}
    ])");
    using tavq_lib::domain::CloneRecord;
    using tavq_lib::domain::CloneStatus;
    auto active = CloneRecord::pending("corvantine-aa", "2026-11-23", 1, "h1", tavq_lib::domain::CloneMode::stability);
    active.name = "我的晨读";
    active.status = CloneStatus::active;
    auto failed = CloneRecord::pending("corvantine-bb", "2026-11-23", 1, "h2", tavq_lib::domain::CloneMode::stability);
    failed.status = CloneStatus::failed;
    auto pending = CloneRecord::pending("corvantine-cc", "2026-11-23", 1, "h3", tavq_lib::domain::CloneMode::stability);
    ASSERT_TRUE(tavq_lib::domain::CloneStore(folder_).save({active, failed, pending}));

    const std::vector<Voice> expected = {
        {"minimax:Boyan", "Boyan"},
        {"minimax:Zed", "泽德（后一条）"},
        {"minimax:corvantine-aa", "我的晨读"},
        {"minimax:female-chengshu", "成熟女声"},
        {"minimax:male-qn-qingse", "青涩青年"},
        {"minimax:presenter_female", "女主持人"},
        {"minimax:presenter_male", "男主持人"},
    };
    EXPECT_EQ(catalog(), expected);
}

TEST_F(CatalogTest, UnreadableSourcesAreErrors) {
    put(folder_ / "voice-catalog.json", "[{\"id\": ");
    auto broken = local_catalog(folder_);
    ASSERT_FALSE(broken);
    EXPECT_EQ(broken.error(), "voice-catalog.json 解析失败：第 1 行第 9 列，内容不完整（缺少结尾）");

    fs::remove(folder_ / "voice-catalog.json");
    fs::create_directories(folder_ / "voice-catalog.json");  // a folder cannot be read as a file
    broken = local_catalog(folder_);
    ASSERT_FALSE(broken);
    EXPECT_EQ(broken.error(), "Is a directory");

    fs::remove_all(folder_ / "voice-catalog.json");
    put(folder_ / "clones.json", "[{\"voiceId\": 1}]");
    broken = local_catalog(folder_);
    ASSERT_FALSE(broken);
    EXPECT_EQ(broken.error().rfind("克隆记录损坏：", 0), 0u) << broken.error();
}

}  // namespace
}  // namespace desktop::voice
