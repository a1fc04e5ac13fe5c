#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "bridge/DesktopStudio.h"
#include "bridge/Unavailable.h"
#include "testing/FakeTranslationService.h"
#include "testing/ManualLoop.h"

using namespace corvantine;
using corvantine::testing::FakeTranslationService;
using corvantine::testing::ManualLoop;
using nlohmann::json;

namespace {

struct BridgeFixture : ::testing::Test {
    ManualLoop loop;
    FakeTranslationService* translation = nullptr;
    std::unique_ptr<DesktopStudio> bridge;

    void SetUp() override {
        auto service = std::make_unique<FakeTranslationService>();
        translation = service.get();
        Platform platform = makeBarePlatform(nullptr, std::move(service));
        bridge = std::make_unique<DesktopStudio>(loop, std::move(platform));
    }

    json send(const std::string& command) {
        auto reply = bridge->command(command);
        EXPECT_TRUE(reply.has_value());
        return json::parse(reply.value_or("null"));
    }
};

}  // namespace

TEST_F(BridgeFixture, DispatchComparesTheWholeActionExactly) {
    struct Case {
        const char* command;
        bool accepted;
    } cases[] = {
        {R"({"action":"snapshot"})", true},
        {R"({"action":"snapshot","whatever":{"x":1}})", true},
        {R"({"action":"Snapshot"})", false},
        {R"({"action":"snapshot "})", false},
        {R"({"action":"no_such_action"})", false},
        {R"({"action":""})", false},
        {R"({})", false},
        {"not json at all", false},
    };
    for (const auto& c : cases) {
        auto reply = send(c.command);
        EXPECT_EQ(reply["accepted"], c.accepted) << c.command;
        EXPECT_EQ(reply.size(), 24u) << c.command;
    }
}

TEST_F(BridgeFixture, RefusedCommandsLeaveTheNoticeAndDismissClearsIt) {
    bridge->studio().setNotice("请先停止收音，并等待当前片段处理完成。");
    for (const char* command : {"{}", "{", R"({"action":"Dismiss"})", R"({"action":"submit","text":5})"}) {
        auto reply = send(command);
        EXPECT_FALSE(reply["accepted"].get<bool>());
        EXPECT_EQ(reply["notice"], "请先停止收音，并等待当前片段处理完成。") << command;
    }
    auto reply = send(R"({"action":"dismiss"})");
    EXPECT_TRUE(reply["accepted"].get<bool>());
    EXPECT_EQ(reply["notice"], "");
}

TEST_F(BridgeFixture, InitialSnapshotShowsTheIdleStudio) {
    auto reply = send(R"({"action":"snapshot"})");
    EXPECT_EQ(reply["platform"], "linux");
    EXPECT_EQ(reply["languageStatus"], "正在检查");
    EXPECT_EQ(reply["muted"], true);
    EXPECT_EQ(reply["listening"], false);
    EXPECT_EQ(reply["preparing"], false);
    EXPECT_EQ(reply["queueCount"], 0);
    EXPECT_EQ(reply["preferences"],
              json::parse(R"({"sourceLanguage":"zh","targetLanguage":"en","voiceId":"","glossary":[],"talkMode":"continuous"})"));
}

TEST_F(BridgeFixture, LanguageOptionsAreMinimalUniqueSortedByChineseNameAndCached) {
    translation->languages = {"es", "en-US", "eng", "ca", "zh-Hans", "qaa"};
    std::vector<std::optional<std::string>> answers;
    bridge->languageOptions([&](std::optional<std::string> text) { answers.push_back(text); });
    EXPECT_TRUE(answers.empty());  // never inside the call
    loop.runUntilIdle();
    ASSERT_EQ(answers.size(), 1u);
    ASSERT_TRUE(answers[0]);
    auto list = json::parse(*answers[0]);
    // Sorted by the Chinese names' collation (by pinyin); a code without a name stands for itself.
    std::vector<std::string> codes;
    for (const auto& option : list) codes.push_back(option["code"]);
    EXPECT_EQ(codes.size(), 5u);
    EXPECT_EQ(list, json::parse(R"([{"code":"ca","name":"加泰罗尼亚语"},{"code":"es","name":"西班牙语"},
        {"code":"en","name":"英语"},{"code":"zh","name":"中文"},{"code":"qaa","name":"qaa"}])"));

    bridge->languageOptions([&](std::optional<std::string> text) { answers.push_back(text); });
    loop.runUntilIdle();
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers[1], answers[0]);
    EXPECT_EQ(translation->supportedLanguagesCalls, 1);  // answered from the cache
}

TEST_F(BridgeFixture, AnEmptyLanguageListIsAskedForAgainLater) {
    std::optional<std::string> answer;
    bridge->languageOptions([&](std::optional<std::string> text) { answer = text; });
    loop.runUntilIdle();
    EXPECT_EQ(answer, "[]");
    translation->languages = {"en"};
    bridge->languageOptions([&](std::optional<std::string> text) { answer = text; });
    loop.runUntilIdle();
    EXPECT_EQ(json::parse(*answer), json::parse(R"([{"code":"en","name":"英语"}])"));
    EXPECT_EQ(translation->supportedLanguagesCalls, 2);
}

namespace {
int32_t firstWrite(const int16_t*, int64_t, uint32_t) { return 1; }
int32_t secondWrite(const int16_t*, int64_t, uint32_t) { return 2; }
}  // namespace

TEST_F(BridgeFixture, AttachReplacesCallbacksAndLoadsLanguagesOnceWithAWindow) {
    translation->languages = {"en", "es"};
    int window = 0;
    bridge->attach(nullptr, HostCallbacks{nullptr, firstWrite, nullptr});
    loop.runUntilIdle();
    EXPECT_EQ(translation->supportedLanguagesCalls, 0);  // no window: callbacks only
    EXPECT_EQ(bridge->hostCallbacks().obsWrite, &firstWrite);
    bridge->attach(&window, HostCallbacks{nullptr, secondWrite, nullptr});
    loop.runUntilIdle();
    EXPECT_EQ(translation->supportedLanguagesCalls, 1);
    EXPECT_EQ(bridge->hostCallbacks().obsWrite, &secondWrite);
    EXPECT_EQ(bridge->cachedLanguageOptions().size(), 2u);
    bridge->attach(&window, HostCallbacks{nullptr, firstWrite, nullptr});
    loop.runUntilIdle();
    EXPECT_EQ(translation->supportedLanguagesCalls, 1);
    EXPECT_EQ(bridge->hostCallbacks().obsWrite, &firstWrite);
}
