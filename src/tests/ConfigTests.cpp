#include "config/app_config.h"
#include "config/config_location.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include <sys/stat.h>

#include "support/ws_test_server.h"

namespace tavq_lib::config {
namespace {

namespace fs = std::filesystem;
using tavq_lib::testing::ScopedEnv;

struct ParseCase {
    const char* name;
    const char* json;
    const char* error;  // nullptr: parses
};

TEST(AppConfig, ParsesOrRejectsWholeFiles) {
    const ParseCase cases[] = {
        {"empty object", "{}", nullptr},
        {"unknown keys ignored", R"({"other": [1, 2], "stt": {"x": 1}})", nullptr},
        {"duplicate top-level key", R"({"version": 1, "version": 2})", "重复的键 \"version\""},
        {"duplicate key inside credentials",
         R"({"credentials": {"minimax-speech": {"apiKey": "a", "apiKey": "b"}}})", "重复的键"},
        {"same key in two objects is fine",
         R"({"credentials": {"a": {"apiKey": "x"}, "b": {"apiKey": "y"}}})", nullptr},
        {"number extra value", R"({"credentials": {"minimax-speech": {"GroupId": 123}}})",
         "credentials.minimax-speech.GroupId"},
        {"null extra value", R"({"credentials": {"minimax-speech": {"host": null}}})", "host"},
        {"negative version", R"({"version": -1})", "version"},
        {"version over 32 bits", R"({"version": 4294967296})", "version"},
        {"string selection", R"({"tts": "minimax-speech"})", "tts"},
        {"top level array", "[]", "顶层"},
        {"not JSON", "{", ""},
        {"credentials not object", R"({"credentials": []})", "credentials"},
        // Where and what, never the text: a key pasted with a line break stays out.
        {"line break inside a string", "{\n  \"credentials\": {\"minimax-speech\": {\n    \"apiKey\": \"sk-SECRET\nrest\"}}}",
         "第 3 行第 25 列，字符串中有未转义的控制字符"},
        {"cut short", "{\"credentials\": {\"minimax-speech\": {\"apiKey\": \"sk-SECRET", "第 1 行第 57 列，字符串缺少结尾的引号"},
        {"stray word", "{\n\"版本\": sk-SECRET}", "第 2 行第 7 列，无法识别的值"},
        {"unknown key named", R"({"credentials": {"sk-SECRET": []}})", "credentials.〈自定义键〉 应为对象"},
        {"unknown field named", R"({"credentials": {"minimax-speech": {"sk-SECRET": 1}}})",
         "credentials.minimax-speech.〈自定义键〉 应为字符串"},
        {"unknown duplicate key", R"({"sk-SECRET": 1, "sk-SECRET": 2})", "同一对象中有重复的键"},
    };
    for (const auto& c : cases) {
        auto parsed = AppConfig::from_json(c.json);
        if (c.error == nullptr) {
            EXPECT_TRUE(parsed) << c.name << ": " << (parsed ? "" : parsed.error());
        } else {
            ASSERT_FALSE(parsed) << c.name;
            EXPECT_EQ(parsed.error().rfind("config.json 解析失败：", 0), 0u) << c.name;
            EXPECT_NE(parsed.error().find(c.error), std::string::npos) << c.name << ": " << parsed.error();
            EXPECT_EQ(parsed.error().find("SECRET"), std::string::npos) << c.name << ": " << parsed.error();
            EXPECT_EQ(parsed.error().find('\n'), std::string::npos) << c.name;
        }
    }
}

TEST(AppConfig, DefaultsAndValues) {
    auto defaults = AppConfig::from_json("{}");
    ASSERT_TRUE(defaults);
    EXPECT_EQ(defaults->version, 1u);
    EXPECT_EQ(defaults->readme, kDefaultReadme);
    EXPECT_EQ(defaults->stt.provider, "fun-asr");
    EXPECT_EQ(defaults->mt.engine, "qwen-mt-plus");
    EXPECT_EQ(defaults->tts.engine, "minimax-speech");
    EXPECT_TRUE(defaults->credentials.empty());

    auto config = AppConfig::from_json(R"({
        "version": 3, "stt": {"provider": "soniox"},
        "credentials": {
            "fun-asr": {"apiKey": ""},
            "qwen-mt-plus": {"apiKey": "  mt-key \t"},
            "minimax-speech": {"apiKey": "   ", "GroupId": " 42 ", "host": "", "groupid": "x"},
            "soniox": {}
        }})");
    ASSERT_TRUE(config) << config.error();
    EXPECT_EQ(config->version, 3u);
    EXPECT_EQ(config->stt.provider, "soniox");
    EXPECT_EQ(config->api_key("fun-asr").value_or("-"), "mt-key");  // paired engine's key
    EXPECT_EQ(config->api_key("qwen-mt-plus").value_or("-"), "mt-key");
    EXPECT_FALSE(config->api_key("soniox"));  // no partner, no fallback
    EXPECT_FALSE(config->api_key("minimax-speech"));  // blank key is no key
    EXPECT_FALSE(config->api_key("missing"));
    EXPECT_EQ(config->extra("minimax-speech", "GroupId").value_or("-"), "42");
    EXPECT_FALSE(config->extra("minimax-speech", "host"));  // empty counts as absent
    EXPECT_EQ(config->extra("minimax-speech", "groupid").value_or("-"), "x");  // exact names
    EXPECT_FALSE(config->extra("minimax-speech", "apiKey"));
    ASSERT_EQ(config->credentials.size(), 4u);
    EXPECT_EQ(config->credentials[0].first, "fun-asr");  // file order kept
    EXPECT_EQ(config->credentials[2].second.extra[0].first, "GroupId");
}

class ConfigFiles : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "corvantine-config.XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
    }
    void TearDown() override { fs::remove_all(root_); }
    void write(const fs::path& path, const std::string& text) {
        fs::create_directories(path.parent_path());
        std::ofstream(path) << text;
    }
    fs::path root_;
};

TEST_F(ConfigFiles, LoadReportsReadFailuresAndMissingFilesGiveDefaults) {
    auto missing = AppConfig::load(root_ / "nothing.json");
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->tts.engine, "minimax-speech");

    auto folder = AppConfig::load(root_);
    ASSERT_FALSE(folder);
    EXPECT_EQ(folder.error().rfind("读取 " + root_.string() + " 失败：", 0), 0u) << folder.error();

    write(root_ / "latin1.json", "{\"_readme\": \"caf\xE9\"}");
    auto latin1 = AppConfig::load(root_ / "latin1.json");
    ASSERT_FALSE(latin1);
    EXPECT_EQ(latin1.error().rfind("读取 ", 0), 0u);

    // Not regular files, or too large to be a configuration: refused unread, and a FIFO
    // without a writer is never waited on.
    ASSERT_EQ(::mkfifo((root_ / "fifo.json").c_str(), 0600), 0);
    auto fifo = AppConfig::load(root_ / "fifo.json");
    ASSERT_FALSE(fifo);
    EXPECT_EQ(fifo.error(), "读取 " + (root_ / "fifo.json").string() + " 失败：不是普通文件");
    write(root_ / "large.json", "{\"_readme\": \"" + std::string(1024 * 1024, 'x') + "\"}");
    auto large = AppConfig::load(root_ / "large.json");
    ASSERT_FALSE(large);
    EXPECT_EQ(large.error(), "读取 " + (root_ / "large.json").string() + " 失败：文件超过 1 MiB，不像是配置文件");
    write(root_ / "fits.json", "{\"_readme\": \"" + std::string(1000 * 1000, 'x') + "\"}");
    EXPECT_TRUE(AppConfig::load(root_ / "fits.json"));

    write(root_ / "bad.json", R"({"credentials": {"minimax-speech": {"GroupId": 123}}})");
    auto bad = AppConfig::load(root_ / "bad.json");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().rfind("config.json 解析失败：", 0), 0u);
}

TEST_F(ConfigFiles, CandidatesFollowTheEnvironmentAndTheFolders) {
    const fs::path app = root_ / "app";
    {
        ScopedEnv env{{"TAVQ_CONFIG", "   "}};
        auto list = candidates(app);
        EXPECT_EQ(list.front(), fs::current_path() / "config.json");  // blank adds nothing
        EXPECT_EQ(list.back(), app / "config.json");
    }
    ScopedEnv env{{"TAVQ_CONFIG", "  " + (root_ / "chosen.json").string() + " \n"}};
    auto list = candidates(app);
    ASSERT_GE(list.size(), 4u);
    EXPECT_EQ(list[0], root_ / "chosen.json");  // trimmed
    EXPECT_EQ(list[1], fs::current_path() / "config.json");
    EXPECT_EQ(list[2], fs::read_symlink("/proc/self/exe").parent_path() / "config.json");
    // The test runs from the build tree inside a checkout: the checkout's root is listed.
    EXPECT_NE(std::find(list.begin() + 3, list.end() - 1,
                        fs::path(CORVANTINE_SOURCE_DIR) / "config.json"),
              list.end() - 1);
    EXPECT_EQ(list.back(), app / "config.json");

    // Nothing exists: the app folder's file, though missing.
    EXPECT_EQ(resolve(app), app / "config.json");
    write(root_ / "chosen.json", "{}");
    EXPECT_EQ(resolve(app), root_ / "chosen.json");
}

TEST_F(ConfigFiles, AppFoldersComeFromXdgConfigHome) {
    {
        ScopedEnv env{{"XDG_CONFIG_HOME", root_.string()}};
        EXPECT_EQ(default_app_dir(), root_ / "com.pemra.tavq");
        EXPECT_EQ(shell_app_dir().value_or(""), root_ / "com.corvantine.app");
    }
    ScopedEnv env{{"XDG_CONFIG_HOME", std::nullopt}, {"HOME", root_.string()}};
    EXPECT_EQ(default_app_dir(), root_ / ".config" / "com.pemra.tavq");
    ScopedEnv no_home{{"HOME", std::nullopt}};
    EXPECT_EQ(default_app_dir(), fs::current_path() / "com.pemra.tavq");
    EXPECT_FALSE(shell_app_dir());
}

TEST_F(ConfigFiles, StartUpChoiceAndSnapshotsReadAnew) {
    // Outside any candidate the environment adds.
    ScopedEnv env{{"TAVQ_CONFIG", std::nullopt}};
    const fs::path shell = root_ / "shell";
    const fs::path own = root_ / "own";
    EXPECT_EQ(choose_config_path(shell, own), shell / "config.json");
    write(own / "config.json", "{}");
    EXPECT_EQ(choose_config_path(shell, own), own / "config.json");
    write(shell / "config.json", "{}");
    EXPECT_EQ(choose_config_path(shell, own), shell / "config.json");
    fs::remove(shell / "config.json");
    fs::remove(own / "config.json");

    // The process-wide choice: unset until init_config, then fixed.
    auto before = config_snapshot();
    ASSERT_FALSE(before);
    EXPECT_EQ(before.error(), "音色设置尚未初始化");
    ScopedEnv xdg{{"XDG_CONFIG_HOME", (root_ / "xdg").string()}};
    init_config(shell);
    init_config(own);  // later calls change nothing
    EXPECT_EQ(config_path().value_or(""), shell / "config.json");
    auto absent = config_snapshot();
    ASSERT_TRUE(absent);
    EXPECT_FALSE(absent->api_key("minimax-speech"));
    // Created after start-up at the chosen path: seen by the next snapshot.
    write(shell / "config.json", R"({"credentials": {"minimax-speech": {"apiKey": "k1"}}})");
    EXPECT_EQ(config_snapshot()->api_key("minimax-speech").value_or(""), "k1");
    write(shell / "config.json", R"({"credentials": {"minimax-speech": {"apiKey": "k2"}}})");
    EXPECT_EQ(config_snapshot()->api_key("minimax-speech").value_or(""), "k2");
}

}  // namespace
}  // namespace tavq_lib::config
