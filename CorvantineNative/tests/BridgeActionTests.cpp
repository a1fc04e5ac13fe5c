// The bridge's actions, the preferences procedure, preparation and the translation host,
// through `DesktopStudio::command` over the fakes, in virtual time.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "testing/StudioHarness.h"
#include "testing/StudioTestAccess.h"

using namespace corvantine;
using namespace corvantine::testing;
using namespace std::chrono_literals;
using nlohmann::json;

namespace {

constexpr const char* kStopFirst = "请先停止听译，并等待语言准备完成。";
constexpr const char* kUnsupportedLanguage = "请选择本机支持的翻译语言。";
constexpr const char* kVoiceUnfit = "所选系统音色不支持目标语言。";

json preferencesJson(const std::string& source, const std::string& target, const std::string& voice = "",
                     const std::string& talkMode = "continuous", json glossary = json::array()) {
    return {{"sourceLanguage", source}, {"targetLanguage", target}, {"voiceId", voice},
            {"glossary", std::move(glossary)}, {"talkMode", talkMode}};
}

json preferencesCommand(json preferences) { return {{"action", "preferences"}, {"preferences", std::move(preferences)}}; }

struct BridgeTest : ::testing::Test {
    StudioHarness h;
    DesktopStudio* b = nullptr;
    int window = 0;

    void SetUp() override {
        h.useStandardDevices();
        // Chosen before: an attach would otherwise choose OBS.
        h.defaults->values["outputDevice"] = StudioHarness::virtualMicrophone;
        b = &h.makeBridge();
        h.translation->languages = {"zh", "en", "ja", "es"};
        h.voices->list = {
            {"en-us", "English (America)", "en-US"},
            {"en-gb", "English (Great Britain)", "en-GB"},
            {"zh-voice", "普通话", "zh"},
            {"alex", "Alex", "en-US"},
        };
    }
    // Attaches with a window and lets the language list load and the first check end.
    void attach(HostCallbacks callbacks = {}) {
        b->attach(&window, callbacks);
        h.loop.runUntilIdle();
    }
    json send(const json& command) { return h.send(command); }
    Studio& studio() { return b->studio(); }
};

}  // namespace

// ------------------------------------------------------------------ simple actions

TEST_F(BridgeTest, ActionsAnswerWithTheirOperationsResult) {
    struct Case {
        const char* name;
        std::function<void(StudioHarness&)> setUp;
        json command;
        bool accepted;
        std::function<void(StudioHarness&, const json&)> check;
    } cases[] = {
        {"ptt_down in continuous mode", nullptr, {{"action", "ptt_down"}}, false,
         [](StudioHarness& h, const json&) { EXPECT_FALSE(h.studio().requesting()); }},
        {"ptt_up without a press", nullptr, {{"action", "ptt_up"}}, true, nullptr},
        {"submit without text", nullptr, {{"action", "submit"}}, false,
         [](StudioHarness& h, const json&) { EXPECT_TRUE(h.studio().lines().empty()); }},
        {"submit", nullptr, {{"action", "submit"}, {"text", " 你好 "}}, true,
         [](StudioHarness&, const json& reply) {
             EXPECT_EQ(reply["queueCount"], 1);
             ASSERT_EQ(reply["lines"].size(), 1u);
             EXPECT_EQ(reply["lines"][0]["source"], "你好");
             EXPECT_EQ(reply["lines"][0]["state"], "排队中");
             EXPECT_EQ(reply["lines"][0]["speaker"], "me");
         }},
        {"mute", nullptr, {{"action", "mute"}}, true,
         [](StudioHarness&, const json& reply) { EXPECT_EQ(reply["manuallyMuted"], true); }},
        {"unmute", nullptr, {{"action", "unmute"}}, true,
         [](StudioHarness&, const json& reply) { EXPECT_EQ(reply["muted"], false); }},
        {"test_output while idle and muted", nullptr, {{"action", "test_output"}}, true,
         [](StudioHarness&, const json& reply) { EXPECT_EQ(reply["testingOutput"], true); }},
        {"test_output while unmuted", [](StudioHarness& h) { h.studio().setMuted(false); }, {{"action", "test_output"}},
         false, [](StudioHarness&, const json& reply) { EXPECT_EQ(reply["notice"], "请先停止收音、静音并等待队列清空。"); }},
        {"dismiss", [](StudioHarness& h) { h.studio().setNotice("旧的提示"); }, {{"action", "dismiss"}}, true,
         [](StudioHarness&, const json& reply) { EXPECT_EQ(reply["notice"], ""); }},
        {"refresh re-reads devices and re-checks the languages",
         [](StudioHarness& h) {
             h.devices.devices.push_back(FakeDevices::microphone("mic-new", "新麦克风", 60));
             h.translation->statusCalls.clear();
         },
         {{"action", "refresh"}}, true,
         [](StudioHarness& h, const json& reply) {
             EXPECT_EQ(reply["inputs"].size(), 3u);
             h.loop.runUntilIdle();
             EXPECT_EQ(h.translation->statusCalls.size(), 1u);
         }},
        {"an unknown action", nullptr, {{"action", "Listen"}}, false, nullptr},
        {"passthrough on", nullptr, {{"action", "passthrough"}, {"on", true}}, true,
         [](StudioHarness& h, const json& reply) {
             EXPECT_EQ(reply["passthrough"], true);
             EXPECT_EQ(h.defaults->values["passthrough"], "true");
         }},
        {"passthrough off", [](StudioHarness& h) { h.studio().setPassthrough(true); },
         {{"action", "passthrough"}, {"on", false}}, true,
         [](StudioHarness&, const json& reply) { EXPECT_EQ(reply["passthrough"], false); }},
        {"passthrough without on", nullptr, {{"action", "passthrough"}}, false,
         [](StudioHarness&, const json& reply) { EXPECT_EQ(reply["passthrough"], false); }},
        {"passthrough with on as text", nullptr, {{"action", "passthrough"}, {"on", "true"}}, false,
         [](StudioHarness&, const json& reply) { EXPECT_EQ(reply["passthrough"], false); }},
        {"passthrough on while OBS is the output",
         [](StudioHarness& h) {
             h.studio().attachHost({h.broadcast->recordingObsWriter(), h.broadcast->recordingObsRelease(), {}});
         },
         {{"action", "passthrough"}, {"on", true}}, false,
         [](StudioHarness&, const json& reply) {
             EXPECT_EQ(reply["outputId"], "obs:tavq");
             EXPECT_EQ(reply["passthrough"], false);
             EXPECT_EQ(reply["notice"], "原声直通只适用于会议虚拟麦克风。");
         }},
    };
    for (const auto& c : cases) {
        StudioHarness h;
        h.useStandardDevices();
        h.makeBridge();
        if (c.setUp) c.setUp(h);
        json reply = h.send(c.command);
        ASSERT_TRUE(reply.is_object()) << c.name;
        EXPECT_EQ(reply["accepted"], c.accepted) << c.name;
        if (c.check) c.check(h, reply);
    }
}

TEST_F(BridgeTest, ListenTogglesInContinuousModeAndIsRefusedInHoldMode) {
    json reply = send({{"action", "listen"}});
    EXPECT_EQ(reply["accepted"], true);
    EXPECT_EQ(reply["requesting"], true);
    h.loop.runUntilIdle();
    EXPECT_EQ(send({{"action", "snapshot"}})["listening"], true);
    reply = send({{"action", "listen"}});
    EXPECT_EQ(reply["accepted"], true);
    EXPECT_EQ(reply["listening"], false);

    attach();
    ASSERT_EQ(send(preferencesCommand(preferencesJson("zh", "en", "", "hold")))["accepted"], true);
    const std::size_t prepares = h.broadcast->prepares.size();
    reply = send({{"action", "listen"}});
    EXPECT_EQ(reply["accepted"], false);
    EXPECT_EQ(reply["requesting"], false);
    h.loop.runUntilIdle();
    EXPECT_EQ(h.broadcast->prepares.size(), prepares);
    EXPECT_FALSE(studio().listening());
    // Push-to-talk is the way in hold mode.
    EXPECT_EQ(send({{"action", "ptt_down"}})["accepted"], true);
}

TEST_F(BridgeTest, InputAndOutputSelectOnlyIdsFromTheirListsAndAnEmptyOutputClears) {
    struct Case {
        const char* name;
        json command;
        bool selects;
        std::string input;
        std::string output;
    } cases[] = {
        {"a listed input", {{"action", "input"}, {"id", StudioHarness::builtInMicrophone}}, true,
         StudioHarness::builtInMicrophone, StudioHarness::virtualMicrophone},
        {"a virtual microphone as input", {{"action", "input"}, {"id", StudioHarness::virtualMicrophone}}, false,
         StudioHarness::usbMicrophone, StudioHarness::virtualMicrophone},
        {"an unknown input", {{"action", "input"}, {"id", "mic-nowhere"}}, false, StudioHarness::usbMicrophone,
         StudioHarness::virtualMicrophone},
        {"input without id", {{"action", "input"}}, false, StudioHarness::usbMicrophone,
         StudioHarness::virtualMicrophone},
        {"an empty output clears it", {{"action", "output"}, {"id", ""}}, true, StudioHarness::usbMicrophone, ""},
        {"an unknown output", {{"action", "output"}, {"id", "vmic-nowhere"}}, false, StudioHarness::usbMicrophone,
         StudioHarness::virtualMicrophone},
        {"a microphone as output", {{"action", "output"}, {"id", StudioHarness::usbMicrophone}}, false,
         StudioHarness::usbMicrophone, StudioHarness::virtualMicrophone},
        {"OBS before the host connected it", {{"action", "output"}, {"id", "obs:tavq"}}, false,
         StudioHarness::usbMicrophone, StudioHarness::virtualMicrophone},
        {"output without id", {{"action", "output"}}, false, StudioHarness::usbMicrophone,
         StudioHarness::virtualMicrophone},
    };
    for (const auto& c : cases) {
        StudioHarness h;
        h.useStandardDevices();
        h.makeBridge();
        h.startListening();
        h.studio().setNotice("旧的提示");
        json reply = h.send(c.command);
        EXPECT_EQ(reply["accepted"], true) << c.name;
        EXPECT_EQ(reply["inputId"], c.input) << c.name;
        EXPECT_EQ(reply["outputId"], c.output) << c.name;
        // Selecting stops and clears; anything else leaves the studio running.
        EXPECT_EQ(reply["listening"], !c.selects) << c.name;
        EXPECT_EQ(reply["notice"], c.selects ? "" : "旧的提示") << c.name;
        EXPECT_EQ(h.defaults->writes.size(), c.selects ? 1u : 0u) << c.name;
    }
}

TEST_F(BridgeTest, PeerStartsWithTheSavedPreferencesAndStopsWithoutAnId) {
    json reply = send({{"action", "peer"}, {"id", "4242"}});
    EXPECT_EQ(reply["accepted"], true);
    ASSERT_EQ(h.peer->starts.size(), 1u);
    EXPECT_EQ(h.peer->starts[0].id, "4242");
    EXPECT_EQ(h.peer->starts[0].preferences, studio().preferences());
    EXPECT_EQ(reply["peerAppId"], "4242");
    EXPECT_EQ(reply["peerStatus"], "连接中");

    ASSERT_TRUE(h.peer->reportError("无法读取该应用的声音。"));
    EXPECT_EQ(send({{"action", "snapshot"}})["notice"], "无法读取该应用的声音。");

    for (const json& stop : {json{{"action", "peer"}}, json{{"action", "peer"}, {"id", ""}},
                             json{{"action", "peer"}, {"id", nullptr}}}) {
        reply = send(stop);
        EXPECT_EQ(reply["accepted"], true) << stop;
        EXPECT_EQ(reply["peerAppId"], "") << stop;
    }
    EXPECT_EQ(h.peer->stopCalls, 3);
    EXPECT_EQ(h.peer->starts.size(), 1u);
}

TEST_F(BridgeTest, StopEndsPeerListeningAndEverythingTheStudioRuns) {
    h.startListening();
    send({{"action", "peer"}, {"id", "4242"}});
    send({{"action", "submit"}, {"text", "说到一半"}});
    ASSERT_EQ(send({{"action", "mute"}})["manuallyMuted"], true);
    studio().setNotice("旧的提示");
    json reply = send({{"action", "stop"}});
    EXPECT_EQ(reply["accepted"], true);
    EXPECT_EQ(h.peer->stopCalls, 1);
    EXPECT_EQ(reply["peerAppId"], "");
    EXPECT_EQ(reply["listening"], false);
    EXPECT_EQ(reply["muted"], true);
    EXPECT_EQ(reply["manuallyMuted"], false);
    EXPECT_EQ(reply["notice"], "");
    EXPECT_EQ(reply["queueCount"], 0);
    EXPECT_EQ(reply["lines"][0]["state"], "已撤回");
}

TEST_F(BridgeTest, ListActionsReplyWithArrays) {
    h.peer->applications = {{"311", "会议软件"}, {"42", "浏览器"}};
    json voices = send({{"action", "native_voices"}});
    EXPECT_EQ(voices, json::parse(R"J([{"id":"system:alex","name":"Alex"},
        {"id":"system:en-us","name":"English (America)"},{"id":"system:en-gb","name":"English (Great Britain)"}])J"));
    EXPECT_EQ(send({{"action", "native_voices"}, {"language", "zh"}}),
              json::parse(R"([{"id":"system:zh-voice","name":"普通话"}])"));
    EXPECT_EQ(send({{"action", "native_voices"}, {"language", "fr"}}), json::array());
    EXPECT_EQ(send({{"action", "list_apps"}}),
              json::parse(R"([{"id":"311","name":"会议软件"},{"id":"42","name":"浏览器"}])"));
    h.peer->applications.clear();
    EXPECT_EQ(send({{"action", "list_apps"}}), json::array());
}

// ------------------------------------------------------------------ preferences

TEST_F(BridgeTest, PreferencesAreRefusedUntilTheLanguageListIsLoaded) {
    json reply = send(preferencesCommand(preferencesJson("zh", "ja")));
    EXPECT_EQ(reply["accepted"], false);
    EXPECT_EQ(reply["notice"], kUnsupportedLanguage);
    EXPECT_EQ(reply["preferences"]["targetLanguage"], "en");
    EXPECT_FALSE(h.defaults->values.contains("studioPreferences"));

    attach();
    reply = send(preferencesCommand(preferencesJson("zh", "ja")));
    EXPECT_EQ(reply["accepted"], true);
    EXPECT_EQ(reply["notice"], "");
}

TEST_F(BridgeTest, PreferencesRefusalsSayWhyAndChangeNothing) {
    const std::string longTerm(10'000, 'x');
    json longGlossary = json::array();
    for (int i = 0; i < 100; ++i) longGlossary.push_back({{"source", longTerm + std::to_string(i)}, {"target", "t" + std::to_string(i)}});
    json tooMany = json::array();
    for (int i = 0; i < 101; ++i) tooMany.push_back({{"source", "s" + std::to_string(i)}, {"target", "t" + std::to_string(i)}});
    struct Case {
        const char* name;
        std::function<void(StudioHarness&)> setUp;
        json command;
        std::string notice;
    } cases[] = {
        {"no preferences", nullptr, {{"action", "preferences"}}, kStopFirst},
        {"peer listening", [](StudioHarness& h) { h.send({{"action", "peer"}, {"id", "4242"}}); },
         preferencesCommand(preferencesJson("zh", "ja")), kStopFirst},
        {"a preparation under way",
         [](StudioHarness& h) {
             h.translation->prepareAnswer.reset();
             h.send({{"action", "prepare"}});
         },
         preferencesCommand(preferencesJson("zh", "ja")), kStopFirst},
        {"a source the machine cannot translate", nullptr, preferencesCommand(preferencesJson("fr", "en")),
         kUnsupportedLanguage},
        {"a tag that is not exactly an offered code", nullptr, preferencesCommand(preferencesJson("zh-Hans", "en")),
         kUnsupportedLanguage},
        {"a system voice nobody has", nullptr, preferencesCommand(preferencesJson("zh", "en", "system:nobody")),
         kVoiceUnfit},
        {"a system voice for another language", nullptr,
         preferencesCommand(preferencesJson("zh", "en", "system:zh-voice")), kVoiceUnfit},
        {"the studio is busy",
         [](StudioHarness& h) {
             h.translation->holdTranslations = true;
             h.studio().submit("还在排队");
         },
         preferencesCommand(preferencesJson("zh", "ja")), "请先停止收音，并等待当前片段处理完成。"},
        {"the same language twice", nullptr, preferencesCommand(preferencesJson("en", "en")), "请选择两种不同的语言。"},
        {"a voice of 100,000 characters", nullptr,
         preferencesCommand(preferencesJson("zh", "en", "minimax:" + std::string(100'000, 'v'))), "音色无效，请重新选择。"},
        {"a zero byte in the voice", nullptr, preferencesCommand(preferencesJson("zh", "en", std::string("minimax:a\0b", 11))),
         "音色无效，请重新选择。"},
        {"100 terms of 10,000 characters", nullptr,
         preferencesCommand(preferencesJson("zh", "en", "", "continuous", longGlossary)),
         "术语及译法须各为 1 至 120 个字符，两列均不能重复。"},
        {"101 terms", nullptr, preferencesCommand(preferencesJson("zh", "en", "", "continuous", tooMany)),
         "术语表最多可保存 100 条。"},
    };
    for (const auto& c : cases) {
        StudioHarness h;
        h.useStandardDevices();
        DesktopStudio& bridge = h.makeBridge();
        h.translation->languages = {"zh", "en", "ja", "es"};
        h.voices->list = {{"en-us", "English (America)", "en-US"}, {"zh-voice", "普通话", "zh"}};
        int window = 0;
        bridge.attach(&window, {});
        h.loop.runUntilIdle();
        if (c.setUp) c.setUp(h);
        const json before = h.send({{"action", "snapshot"}});
        const auto chosen = h.translation->chosenPairs.size();
        const auto checks = h.translation->statusCalls.size();
        json reply = h.send(c.command);
        EXPECT_EQ(reply["accepted"], false) << c.name;
        EXPECT_EQ(reply["notice"], c.notice) << c.name;
        EXPECT_EQ(reply["preferences"], before["preferences"]) << c.name;
        EXPECT_EQ(reply["languageStatus"], before["languageStatus"]) << c.name;
        EXPECT_FALSE(h.defaults->values.contains("studioPreferences")) << c.name;
        h.loop.runUntilIdle();
        EXPECT_EQ(h.translation->chosenPairs.size(), chosen) << c.name;
        EXPECT_EQ(h.translation->statusCalls.size(), checks) << c.name;
    }
}

TEST_F(BridgeTest, SavedPreferencesAreCheckedAgainAndTheStatusFollows) {
    attach();
    ASSERT_EQ(b->languageStatus(), "已安装");
    struct Case {
        json preferences;
        PairStatus status;
        const char* label;
    } cases[] = {
        {preferencesJson("zh", "ja", "minimax:voice-1", "hold"), PairStatus::supported, "可下载"},
        {preferencesJson("en", "es", "", "continuous", json::parse(R"([{"source":"OBS","target":"OBS"}])")),
         PairStatus::unsupported, "此设备不支持"},
        {preferencesJson("zh", "en", "system:en-us"), PairStatus::unknown, "状态未知"},
        {preferencesJson("ja", "zh", ""), PairStatus::installed, "已安装"},
    };
    for (const auto& c : cases) {
        h.translation->pairStatus = c.status;
        json reply = send(preferencesCommand(c.preferences));
        EXPECT_EQ(reply["accepted"], true) << c.preferences;
        EXPECT_EQ(reply["languageStatus"], "正在检查") << c.preferences;
        EXPECT_EQ(reply["preferences"], c.preferences) << c.preferences;
        EXPECT_EQ(json::parse(h.defaults->values["studioPreferences"]), c.preferences);
        h.loop.runUntilIdle();
        EXPECT_EQ(b->languageStatus(), c.label) << c.preferences;
        const auto pair = std::make_pair(c.preferences["sourceLanguage"].get<std::string>(),
                                         c.preferences["targetLanguage"].get<std::string>());
        EXPECT_EQ(h.translation->statusCalls.back(), pair);
    }
    // Saving loads no engine: that waits until it is about to be used.
    EXPECT_TRUE(h.translation->chosenPairs.empty());
    EXPECT_TRUE(h.deviceRecognizers->warmed.empty());
}

TEST_F(BridgeTest, AnAvailabilityAnswerForAPairNoLongerChosenIsIgnored) {
    attach();
    h.translation->holdStatus = true;
    ASSERT_EQ(send(preferencesCommand(preferencesJson("zh", "ja")))["accepted"], true);
    h.loop.runUntilIdle();  // the check for zh → ja is asked
    ASSERT_EQ(send(preferencesCommand(preferencesJson("zh", "es")))["accepted"], true);
    h.loop.runUntilIdle();
    ASSERT_EQ(h.translation->statusHanging(), 2u);
    h.translation->answerStatus(PairStatus::unsupported);  // for zh → ja
    h.loop.runUntilIdle();
    EXPECT_EQ(b->languageStatus(), "正在检查");
    h.translation->answerStatus(PairStatus::supported);  // for zh → es
    h.loop.runUntilIdle();
    EXPECT_EQ(b->languageStatus(), "可下载");
}

// ------------------------------------------------------------------ preparation

TEST_F(BridgeTest, PrepareMarksPreparingAndTheHostRunsItOnceAndEndsIt) {
    attach();
    h.translation->prepareAnswer.reset();
    h.translation->statusCalls.clear();
    json reply = send({{"action", "prepare"}});
    EXPECT_EQ(reply["accepted"], true);
    EXPECT_EQ(reply["preparing"], true);
    h.loop.runUntilIdle();
    ASSERT_EQ(h.translation->prepareCalls.size(), 1u);
    EXPECT_EQ(h.translation->prepareCalls[0], std::make_pair(std::string("zh"), std::string("en")));
    EXPECT_EQ(send({{"action", "prepare"}})["accepted"], true);  // already pending: nothing new
    h.loop.runUntilIdle();
    EXPECT_EQ(h.translation->prepareCalls.size(), 1u);

    h.translation->pairStatus = PairStatus::installed;
    ASSERT_TRUE(h.translation->answerPrepare({}));
    h.loop.runUntilIdle();
    reply = send({{"action", "snapshot"}});
    EXPECT_EQ(reply["preparing"], false);
    EXPECT_EQ(reply["notice"], "");
    EXPECT_EQ(h.translation->statusCalls.size(), 1u);  // checked again afterwards
    EXPECT_EQ(reply["languageStatus"], "已安装");

    // A second preparation may follow.
    send({{"action", "prepare"}});
    h.loop.runUntilIdle();
    EXPECT_EQ(h.translation->prepareCalls.size(), 2u);
}

TEST_F(BridgeTest, APreparationFailureShowsItsMessageAndEndsThePreparation) {
    attach();
    h.translation->prepareAnswer = fail("找不到 apertium-eng-jpn 软件包。");
    h.translation->pairStatus = PairStatus::supported;
    send({{"action", "prepare"}});
    h.loop.runUntilIdle();
    json reply = send({{"action", "snapshot"}});
    EXPECT_EQ(reply["notice"], "语言资源准备未完成。找不到 apertium-eng-jpn 软件包。");
    EXPECT_EQ(reply["preparing"], false);
    EXPECT_EQ(reply["languageStatus"], "可下载");
}

TEST_F(BridgeTest, PrepareIsIgnoredWhileTheStudioIsBusy) {
    attach();
    h.startListening();
    json reply = send({{"action", "prepare"}});
    EXPECT_EQ(reply["accepted"], true);
    EXPECT_EQ(reply["preparing"], false);
    h.loop.runUntilIdle();
    EXPECT_TRUE(h.translation->prepareCalls.empty());
}

// ------------------------------------------------------------------ translation host

TEST_F(BridgeTest, TranslationsAreServedOnlyAfterAttach) {
    send({{"action", "submit"}, {"text", "没有窗口时说的"}});
    h.loop.runUntilIdle();
    EXPECT_TRUE(h.translation->translateCalls.empty());
    h.loop.advance(120s);
    json reply = send({{"action", "snapshot"}});
    EXPECT_EQ(reply["lines"][0]["state"], "已暂缓");
    EXPECT_EQ(reply["lines"][0]["reason"], "语言资源准备超时，请检查系统翻译语言下载后重试。");

    attach();
    send({{"action", "submit"}, {"text", "有窗口后说的"}});
    h.loop.runUntilIdle();
    ASSERT_EQ(h.translation->translateCalls.size(), 1u);
    EXPECT_EQ(h.translation->translateCalls[0].text, "有窗口后说的");
    EXPECT_EQ(h.translation->translateCalls[0].source, "zh");
    EXPECT_EQ(h.translation->translateCalls[0].target, "en");
    reply = send({{"action", "snapshot"}});
    EXPECT_EQ(reply["lines"][1]["state"], "已出字幕");
    EXPECT_EQ(reply["lines"][1]["target"], "译:有窗口后说的");
}

TEST_F(BridgeTest, AttachServesAJobThatWasAlreadyWaiting) {
    send({{"action", "submit"}, {"text", "先说的"}});
    h.loop.advance(10s);
    attach();
    EXPECT_EQ(send({{"action", "snapshot"}})["lines"][0]["state"], "已出字幕");
}

TEST_F(BridgeTest, AStudioTranslationFailureHoldsTheLineWithThePrefixAndARefusedKeyWithItsOwnText) {
    attach();
    struct Case {
        StudioError failure;
        const char* reason;
    } cases[] = {
        {StudioError::failure("翻译进程意外退出。"), "系统翻译暂不可用。翻译进程意外退出。"},
        {StudioError::keyRefusal("百炼 API Key 无效或无权使用，请在设置中检查。"),
         "百炼 API Key 无效或无权使用，请在设置中检查。"},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        h.translation->translateFailure = cases[i].failure;
        send({{"action", "submit"}, {"text", "这句会失败"}});
        h.loop.runUntilIdle();
        json reply = send({{"action", "snapshot"}});
        EXPECT_EQ(reply["lines"][i]["state"], "已暂缓") << cases[i].reason;
        EXPECT_EQ(reply["lines"][i]["reason"], cases[i].reason);
        EXPECT_EQ(reply["notice"], cases[i].reason);
    }
}

TEST_F(BridgeTest, EveryStudioTranslationIsFollowedByAnAvailabilityCheck) {
    attach();
    ASSERT_EQ(b->languageStatus(), "已安装");
    h.translation->statusCalls.clear();
    h.translation->pairStatus = PairStatus::supported;
    for (const char* text : {"第一句", "第二句"}) {
        send({{"action", "submit"}, {"text", text}});
        h.loop.runUntilIdle();
    }
    EXPECT_EQ(h.translation->translateCalls.size(), 2u);
    EXPECT_EQ(h.translation->statusCalls.size(), 2u);
    EXPECT_EQ(b->languageStatus(), "可下载");
}

TEST_F(BridgeTest, TheHostTranslatesThroughTheGlossary) {
    attach();
    ASSERT_EQ(send(preferencesCommand(preferencesJson(
                  "zh", "en", "", "continuous", json::parse(R"([{"source":"OBS","target":"OBS Studio"}])"))))["accepted"],
              true);
    send({{"action", "submit"}, {"text", "obs"}});  // one whole term: no engine needed
    h.loop.runUntilIdle();
    EXPECT_TRUE(h.translation->translateCalls.empty());
    EXPECT_EQ(send({{"action", "snapshot"}})["lines"][0]["target"], "OBS Studio");
}

TEST_F(BridgeTest, PeerJobsAreServedWithTheTextOrTheMessage) {
    attach();
    h.translation->statusCalls.clear();
    const TranslationJob good = h.peer->ask("Hello there", "en", "zh");
    h.loop.runUntilIdle();
    ASSERT_EQ(h.peer->answers.size(), 1u);
    EXPECT_EQ(h.peer->answers[0].id, good.id);
    EXPECT_EQ(h.peer->answers[0].target, "译:Hello there");
    EXPECT_EQ(h.peer->answers[0].error, "");
    EXPECT_EQ(h.translation->translateCalls.back().source, "en");
    EXPECT_EQ(h.translation->translateCalls.back().target, "zh");

    h.translation->translateFailure = StudioError::failure("翻译进程意外退出。");
    const TranslationJob bad = h.peer->ask("Goodbye");
    h.loop.runUntilIdle();
    ASSERT_EQ(h.peer->answers.size(), 2u);
    EXPECT_EQ(h.peer->answers[1].id, bad.id);
    EXPECT_EQ(h.peer->answers[1].target, "");
    EXPECT_EQ(h.peer->answers[1].error, "翻译进程意外退出。");
    EXPECT_TRUE(h.translation->statusCalls.empty());  // no availability check for the peer
    EXPECT_EQ(studio().notice(), "");
}

TEST_F(BridgeTest, AStudioJobAndAPeerJobAreServedSideBySide) {
    attach();
    h.translation->holdTranslations = true;
    send({{"action", "submit"}, {"text", "我的话"}});
    h.loop.runUntilIdle();
    h.peer->ask("Their words");
    h.loop.runUntilIdle();
    ASSERT_EQ(h.translation->translationsHanging(), 2u);
    h.translation->answerTranslation(std::string("My words"));
    h.translation->answerTranslation(std::string("他们的话"));
    h.loop.runUntilIdle();
    EXPECT_EQ(studio().lines()[0].target, "My words");
    ASSERT_EQ(h.peer->answers.size(), 1u);
    EXPECT_EQ(h.peer->answers[0].target, "他们的话");
}

// ------------------------------------------------------------------ the host's OBS link

namespace {
struct ObsLink {
    int probes = 0;
    int releases = 0;
    std::int32_t answer = 1;
};
ObsLink obsLink;
std::int32_t recordObsWrite(const std::int16_t* samples, std::int64_t count, std::uint32_t rate) {
    if (samples == nullptr && count == 0 && rate == 48000) ++obsLink.probes;
    return obsLink.answer;
}
void recordObsRelease() { ++obsLink.releases; }
}  // namespace

TEST_F(BridgeTest, AttachInstallsTheObsLinkAndSwitchingAwayReleasesIt) {
    obsLink = ObsLink{};
    obsLink.answer = -1;  // the link cannot be used: the probe's failure is ignored
    h.defaults->values.erase("outputDevice");
    attach(HostCallbacks{nullptr, recordObsWrite, recordObsRelease});
    json reply = send({{"action", "snapshot"}});
    EXPECT_EQ(reply["outputId"], "obs:tavq");
    ASSERT_EQ(reply["outputs"].size(), 2u);
    EXPECT_EQ(reply["outputs"][0], json::parse(R"({"id":"obs:tavq","name":"OBS 直播 · TAVQ 译文"})"));
    EXPECT_EQ(obsLink.probes, 1);
    EXPECT_EQ(reply["notice"], "");

    auto written = studio().broadcast().host().obsWriter(nullptr, 0, 48000);
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().message(), "无法连接 OBS 译文源，请检查是否有其他枢澜客户端占用。");
    obsLink.answer = 0;
    EXPECT_EQ(studio().broadcast().host().obsWriter(nullptr, 0, 48000), false);
    obsLink.answer = 7;
    EXPECT_EQ(studio().broadcast().host().obsWriter(nullptr, 0, 48000), true);

    send({{"action", "output"}, {"id", StudioHarness::virtualMicrophone}});
    send({{"action", "output"}, {"id", StudioHarness::virtualMicrophone}});
    EXPECT_EQ(obsLink.releases, 1);
    send({{"action", "output"}, {"id", "obs:tavq"}});
    EXPECT_EQ(send({{"action", "snapshot"}})["outputId"], "obs:tavq");
    EXPECT_EQ(obsLink.probes, 5);  // three direct calls above, then the new choice
}

// ------------------------------------------------------------------ snapshot

// ------------------------------------------------------------------ engines at rest

TEST_F(BridgeTest, EnginesLoadWhenListeningOrALineBeginsAndNotAtStartOrOnASave) {
    using Pair = FakeTranslationService::Pair;
    struct Case {
        const char* name;
        const char* talkMode;
        json command;
        std::vector<std::string> recognised;
        std::vector<Pair> translated;
    } cases[] = {
        {"listen", "continuous", {{"action", "listen"}}, {"en"}, {{"en", "es"}}},
        {"ptt_down", "hold", {{"action", "ptt_down"}}, {"en"}, {{"en", "es"}}},
        // The other party speaks the target language.
        {"peer", "continuous", {{"action", "peer"}, {"id", "4242"}}, {"es"}, {{"es", "en"}}},
        {"submit", "continuous", {{"action", "submit"}, {"text", "Hello"}}, {}, {{"en", "es"}}},
        {"listen refused in hold mode", "hold", {{"action", "listen"}}, {}, {}},
        {"submit refused without text", "continuous", {{"action", "submit"}, {"text", " "}}, {}, {}},
        {"ptt_down in continuous mode", "continuous", {{"action", "ptt_down"}}, {}, {}},
        {"test_output", "continuous", {{"action", "test_output"}}, {}, {}},
    };
    for (const auto& c : cases) {
        StudioHarness h;
        h.useStandardDevices();
        h.defaults->values["outputDevice"] = StudioHarness::virtualMicrophone;
        DesktopStudio& bridge = h.makeBridge();
        h.translation->languages = {"zh", "en", "es"};
        int window = 0;
        bridge.attach(&window, {});
        h.loop.runUntilIdle();
        ASSERT_EQ(h.send(preferencesCommand(preferencesJson("en", "es", "", c.talkMode)))["accepted"], true) << c.name;
        h.loop.runUntilIdle();
        EXPECT_TRUE(h.deviceRecognizers->warmed.empty()) << c.name;
        EXPECT_TRUE(h.translation->chosenPairs.empty()) << c.name;
        EXPECT_FALSE(bridge.warmth()->warm()) << c.name;

        h.send(c.command);
        EXPECT_EQ(h.deviceRecognizers->warmed, c.recognised) << c.name;
        EXPECT_EQ(h.translation->chosenPairs, c.translated) << c.name;
        EXPECT_EQ(bridge.warmth()->warm(), !c.translated.empty()) << c.name;
        h.loop.runUntilIdle();
    }
}

TEST_F(BridgeTest, EnginesAreReleasedAfterTheIdleTimeButNeverWhileListeningOrALineIsUnderWay) {
    constexpr auto idle = EngineWarmth::idleRelease;
    attach();
    auto released = [&] { return std::make_pair(h.deviceRecognizers->released, h.translation->released); };
    using Counts = std::pair<int, int>;

    // Listening holds them however long it lasts.
    ASSERT_EQ(send({{"action", "listen"}})["accepted"], true);
    h.loop.runUntilIdle();
    ASSERT_TRUE(studio().listening());
    h.loop.advance(idle * 5);
    EXPECT_EQ(released(), Counts(0, 0));
    EXPECT_TRUE(b->warmth()->warm());

    // Stopped: released one idle time later (here the stop falls on a look).
    send({{"action", "listen"}});
    ASSERT_FALSE(studio().listening());
    h.loop.advance(idle - 1s);
    EXPECT_EQ(released(), Counts(0, 0));
    h.loop.advance(1s);
    EXPECT_EQ(released(), Counts(1, 1));
    EXPECT_FALSE(b->warmth()->warm());
    h.loop.advance(idle * 3);
    EXPECT_EQ(released(), Counts(1, 1)) << "released once, not at every look";

    // A line under way keeps them (here it plays for long); once it is done they go.
    ASSERT_EQ(send({{"action", "unmute"}})["muted"], false);
    h.broadcast->playAnswer.reset();
    send({{"action", "submit"}, {"text", "A long sentence"}});
    h.loop.runUntilIdle();
    ASSERT_EQ(h.broadcast->playsHanging(), 1u);
    h.loop.advance(idle * 2);
    EXPECT_EQ(released(), Counts(1, 1));
    ASSERT_TRUE(h.broadcast->answerPlay(Result<void>()));
    h.loop.runUntilIdle();
    ASSERT_EQ(studio().queueCount(), 0u);
    EXPECT_EQ(studio().lines().back().state, Delivery::played);
    h.loop.advance(idle + EngineWarmth::inUseCheck);
    EXPECT_EQ(released(), Counts(2, 2));
    h.broadcast->playAnswer = Result<void>();

    // Each use restarts the idle time.
    send({{"action", "submit"}, {"text", "One"}});
    h.loop.runUntilIdle();
    h.loop.advance(idle - 1s);
    send({{"action", "submit"}, {"text", "Two"}});
    h.loop.runUntilIdle();
    h.loop.advance(idle - 1s);
    EXPECT_EQ(released(), Counts(2, 2));
    h.loop.advance(1s);
    EXPECT_EQ(released(), Counts(3, 3));

    // Re-warmed after a release by the next listening, and the other party's listening
    // holds them too.
    const auto warmed = h.deviceRecognizers->warmed.size();
    send({{"action", "peer"}, {"id", "4242"}});
    EXPECT_EQ(h.deviceRecognizers->warmed.size(), warmed + 1);
    EXPECT_TRUE(b->warmth()->warm());
    h.loop.advance(idle * 3);
    EXPECT_EQ(released(), Counts(3, 3));
    send({{"action", "peer"}});
    h.loop.advance(idle + EngineWarmth::inUseCheck);
    EXPECT_EQ(released(), Counts(4, 4));
}

TEST_F(BridgeTest, ChangingTheLanguagesReleasesEnginesNothingUses) {
    attach();
    send({{"action", "submit"}, {"text", "你好"}});
    h.loop.runUntilIdle();
    ASSERT_TRUE(b->warmth()->warm());
    // Only the voice: what is loaded still serves.
    ASSERT_EQ(send(preferencesCommand(preferencesJson("zh", "en", "system:en-us")))["accepted"], true);
    EXPECT_EQ(h.translation->released, 0);
    ASSERT_EQ(send(preferencesCommand(preferencesJson("en", "es")))["accepted"], true);
    EXPECT_EQ(h.translation->released, 1);
    EXPECT_EQ(h.deviceRecognizers->released, 1);
    EXPECT_FALSE(b->warmth()->warm());
    // Nothing loaded: nothing to release.
    ASSERT_EQ(send(preferencesCommand(preferencesJson("zh", "en")))["accepted"], true);
    EXPECT_EQ(h.translation->released, 1);
}

TEST_F(BridgeTest, LinesOfBothSpeakersInterleaveByCreationWithMeFirstAtTheSameInstant) {
    const auto start = h.loop.wallNow();
    send({{"action", "submit"}, {"text", "我 0"}});
    h.loop.advance(2s);
    send({{"action", "submit"}, {"text", "我 2"}});
    auto peerLine = [](std::string text, MainLoop::WallTime created) {
        Line line;
        line.id = Uuid::make();
        line.created = created;
        line.source = std::move(text);
        line.state = Delivery::subtitle;
        return line;
    };
    h.peer->peerLines = {peerLine("对方 1", start + 1s), peerLine("对方 2", start + 2s), peerLine("对方 3", start + 3s)};
    json reply = send({{"action", "snapshot"}});
    std::vector<std::string> order;
    std::vector<std::string> speakers;
    for (const auto& line : reply["lines"]) {
        order.push_back(line["source"]);
        speakers.push_back(line["speaker"]);
    }
    EXPECT_EQ(order, (std::vector<std::string>{"我 0", "对方 1", "我 2", "对方 2", "对方 3"}));
    EXPECT_EQ(speakers, (std::vector<std::string>{"me", "peer", "me", "peer", "peer"}));
    const double startMs = std::chrono::duration<double, std::milli>(start.time_since_epoch()).count();
    EXPECT_DOUBLE_EQ(reply["lines"][2]["created"].get<double>(), startMs + 2000);
}

// ------------------------------------------------------------------ the program's own virtual microphone

TEST(BridgeVirtualMicrophone, IsMadeAndChosenOrRefusedWhileTheStudioIsBusy) {
    constexpr const char* kCreated = "已创建虚拟麦克风「枢澜虚拟麦克风」，请在会议软件中选择它作为麦克风。";
    struct Case {
        const char* name;
        std::function<void(StudioHarness&)> setUp;
        bool accepted;
        std::string notice;
        std::string output;  ///< the chosen output afterwards
        int creations;
    } cases[] = {
        {"none there yet: made and chosen", nullptr, true, kCreated, "corvantine_vmic", 1},
        {"already there: only chosen",
         [](StudioHarness& h) {
             h.devices.devices.push_back(FakeDevices::virtualMicrophone("corvantine_vmic", "枢澜虚拟麦克风", 90));
             h.studio().refresh();
         },
         true, kCreated, "corvantine_vmic", 0},
        {"the server refuses",
         [](StudioHarness& h) { h.virtualMicrophones->createAnswer = fail("无法创建虚拟麦克风（PulseAudio 3）。"); },
         true, "无法创建虚拟麦克风（PulseAudio 3）。", "vmic", 1},
        {"while listening", [](StudioHarness& h) { EXPECT_TRUE(h.studio().toggleCapture()); }, false,
         "请先停止收音，再创建虚拟麦克风。", "vmic", 0},
        {"while testing the output",
         [](StudioHarness& h) {
             h.broadcast->testToneAnswer.reset();  // the tone still plays
             EXPECT_TRUE(h.studio().testOutput());
         },
         false,
         "请先停止测试音，再创建虚拟麦克风。", "vmic", 0},
        {"with lines pending", [](StudioHarness& h) { EXPECT_TRUE(h.studio().submit("你好")); }, false,
         "请等待待播的译文播完，再创建虚拟麦克风。", "vmic", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StudioHarness h;
        h.devices.devices = {FakeDevices::microphone("mic", "麦克风", 11),
                             FakeDevices::virtualMicrophone("vmic", "虚拟麦克风", 12)};
        h.makeBridge();
        h.loop.runUntilIdle();
        if (c.setUp) c.setUp(h);
        json reply = h.send({{"action", "create_virtual_mic"}});
        EXPECT_EQ(reply["accepted"], c.accepted);
        h.loop.runUntilIdle();
        EXPECT_EQ(h.studio().notice(), c.notice);
        EXPECT_EQ(h.studio().outputID(), c.output);
        EXPECT_EQ(h.virtualMicrophones->createCalls, c.creations);
    }
}

TEST(BridgeVirtualMicrophone, ASecondRequestWhileTheFirstIsUnderWayMakesNothingMore) {
    StudioHarness h;
    h.makeBridge();
    h.virtualMicrophones->createAnswer.reset();  // hangs until answered
    EXPECT_EQ(h.send({{"action", "create_virtual_mic"}})["accepted"], true);
    h.loop.runUntilIdle();
    json second = h.send({{"action", "create_virtual_mic"}});
    EXPECT_EQ(second["accepted"], false);
    EXPECT_EQ(second["notice"], "正在创建虚拟麦克风，请稍候。");
    EXPECT_TRUE(h.virtualMicrophones->creations.resolve(std::string("corvantine_vmic")));
    h.loop.runUntilIdle();
    EXPECT_EQ(h.virtualMicrophones->createCalls, 1);
    EXPECT_EQ(h.studio().outputID(), "corvantine_vmic");
}

// ------------------------------------------------------------------ before the first reading of the devices

namespace {
constexpr const char* kSecondVirtualMicrophone = "vmic-2";

/// A bridge whose platform has not read the devices yet: the list is empty and says so.
struct UnreadDevices {
    StudioHarness h;
    explicit UnreadDevices(bool storeOutput = false) {
        if (storeOutput) h.defaults->values["outputDevice"] = StudioHarness::virtualMicrophone;
        h.devices.read = false;
        h.makeBridge();
        h.loop.runUntilIdle();
    }
    /// The reading arrives: the standard devices, a second virtual microphone and `extra`.
    void reading(std::vector<SoundDevice> extra = {}) {
        h.useStandardDevices();
        h.devices.devices.push_back(FakeDevices::virtualMicrophone(kSecondVirtualMicrophone, "第二虚拟麦克风", 22));
        for (auto& device : extra) h.devices.devices.push_back(std::move(device));
        h.devices.read = true;
        h.devices.changed();
        h.loop.runUntilIdle();
    }
};
}  // namespace

TEST(BridgeFirstReading, CommandsThatUseTheDevicesRunOnceTheyHaveBeenRead) {
    struct Case {
        const char* name;
        bool storeOutput;
        std::vector<json> commands;
        std::vector<SoundDevice> extra;
        std::function<void(StudioHarness&)> check;
    } cases[] = {
        {"output", false, {{{"action", "output"}, {"id", kSecondVirtualMicrophone}}}, {},
         [](StudioHarness& h) { EXPECT_EQ(h.studio().outputID(), kSecondVirtualMicrophone); }},
        {"input", false, {{{"action", "input"}, {"id", StudioHarness::builtInMicrophone}}}, {},
         [](StudioHarness& h) { EXPECT_EQ(h.studio().inputID(), StudioHarness::builtInMicrophone); }},
        {"output, then test_output on it", false,
         {{{"action", "output"}, {"id", kSecondVirtualMicrophone}}, {{"action", "test_output"}}}, {},
         [](StudioHarness& h) {
             ASSERT_EQ(h.broadcast->testTones.size(), 1u);
             EXPECT_EQ(h.broadcast->testTones[0].id(), kSecondVirtualMicrophone);
             EXPECT_EQ(h.studio().notice(), "测试音已送至 第二虚拟麦克风。");
         }},
        {"create_virtual_mic with the program's own already there", false, {{{"action", "create_virtual_mic"}}},
         {FakeDevices::virtualMicrophone("corvantine_vmic", "枢澜虚拟麦克风", 90)},
         [](StudioHarness& h) {
             EXPECT_EQ(h.virtualMicrophones->createCalls, 0);
             EXPECT_EQ(h.studio().outputID(), "corvantine_vmic");
         }},
        {"listen", true, {{{"action", "listen"}}}, {},
         [](StudioHarness& h) {
             EXPECT_TRUE(h.studio().listening());
             EXPECT_EQ(h.studio().notice(), "");
         }},
        {"listen, then stop: in their order", true, {{{"action", "listen"}}, {{"action", "stop"}}}, {},
         [](StudioHarness& h) {
             EXPECT_FALSE(h.studio().listening());
             EXPECT_FALSE(h.studio().requesting());
         }},
        {"unmute", true, {{{"action", "unmute"}}}, {},
         [](StudioHarness& h) { EXPECT_FALSE(h.studio().muted()); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        UnreadDevices unread(c.storeOutput);
        const std::string outputBefore = unread.h.studio().outputID();
        for (const auto& command : c.commands) {
            json reply = unread.h.send(command);
            EXPECT_EQ(reply["accepted"], true);
            EXPECT_EQ(reply["outputId"], outputBefore);  // held: nothing has happened yet
            EXPECT_EQ(reply["notice"], "");
        }
        unread.h.loop.runUntilIdle();
        EXPECT_FALSE(unread.h.studio().listening());
        EXPECT_TRUE(unread.h.broadcast->testTones.empty());
        unread.reading(c.extra);
        c.check(unread.h);
    }
}

TEST(BridgeFirstReading, ReadingActionsAnswerAtOnceAndOthersWaitOnlyBehindHeldOnes) {
    UnreadDevices unread;
    unread.h.studio().setNotice("旧的提示");
    EXPECT_EQ(unread.h.send({{"action", "dismiss"}})["notice"], "");  // nothing held: runs at once
    EXPECT_TRUE(unread.h.send({{"action", "list_apps"}}).is_array());
    EXPECT_EQ(unread.h.send({{"action", "output"}, {"id", kSecondVirtualMicrophone}})["accepted"], true);
    json submitted = unread.h.send({{"action", "submit"}, {"text", "你好"}});  // behind the output: held
    EXPECT_EQ(submitted["queueCount"], 0);
    EXPECT_EQ(unread.h.send({{"action", "snapshot"}})["accepted"], true);
    unread.reading();
    EXPECT_EQ(unread.h.studio().outputID(), kSecondVirtualMicrophone);
    ASSERT_EQ(unread.h.studio().lines().size(), 1u);
    EXPECT_EQ(unread.h.studio().lines()[0].source, "你好");
}

TEST(BridgeFirstReading, AReadingTheStudioHasNotHeardOfYetIsUsedAtOnce) {
    UnreadDevices unread;
    // The platform has read the devices, but its word has not reached the studio.
    unread.h.useStandardDevices();
    unread.h.devices.devices.push_back(FakeDevices::virtualMicrophone(kSecondVirtualMicrophone, "第二虚拟麦克风", 22));
    unread.h.devices.read = true;
    json reply = unread.h.send({{"action", "output"}, {"id", kSecondVirtualMicrophone}});
    EXPECT_EQ(reply["outputId"], kSecondVirtualMicrophone);
    EXPECT_EQ(reply["outputs"].size(), 2u);
}

TEST(BridgeFirstReading, WithoutAReadingHeldCommandsRunAfterTheLongestWait) {
    UnreadDevices unread;
    EXPECT_EQ(unread.h.send({{"action", "output"}, {"id", kSecondVirtualMicrophone}})["accepted"], true);
    EXPECT_EQ(unread.h.send({{"action", "test_output"}})["accepted"], true);
    unread.h.loop.advance(Studio::firstReadingWait - 1ms);
    EXPECT_EQ(unread.h.studio().notice(), "");
    unread.h.loop.advance(1ms);
    // Run against the empty list, as they would have been without waiting.
    EXPECT_EQ(unread.h.studio().outputID(), "");
    EXPECT_EQ(unread.h.studio().notice(), "请选择可用的虚拟麦克风。");
    // Later commands are not held any more.
    EXPECT_EQ(unread.h.send({{"action", "test_output"}})["accepted"], false);
}
