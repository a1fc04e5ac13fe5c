// The studio's state machine: construction, capture start, the phrase loop,
// push-to-talk, mute, the test tone, devices and preferences — against the fakes, in
// virtual time.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "records/StudioPreferences.h"
#include "testing/StudioHarness.h"

using namespace corvantine;
using namespace corvantine::testing;

namespace {

constexpr const char* kNoMicrophone = "请在音频设备中选择可用的实体麦克风。";
constexpr const char* kNoOutput = "请在音频设备中选择译音输出。";
constexpr const char* kDeviceLost = "音频设备已断开。请检查音频路由后重新开始。";
constexpr const char* kBusy = "请先停止收音，并等待当前片段处理完成。";
constexpr const char* kToneRefused = "请先停止收音、静音并等待队列清空。";

// The studio is back in its quiet state: nothing listens, starts, speaks or tests.
void expectIdle(const Studio& studio, const std::string& context) {
    EXPECT_FALSE(studio.listening()) << context;
    EXPECT_FALSE(studio.requesting()) << context;
    EXPECT_TRUE(studio.muted()) << context;
    EXPECT_FALSE(studio.testingOutput()) << context;
    EXPECT_FALSE(studio.holdActive()) << context;
    EXPECT_FALSE(studio.activeOutput().has_value()) << context;
    EXPECT_EQ(studio.draft(), "") << context;
    EXPECT_EQ(studio.level(), 0) << context;
}

struct StudioTest : ::testing::Test {
    StudioHarness h;

    Studio& make() {
        h.useStandardDevices();
        return h.makeStudio();
    }
    Studio& studio() { return h.studio(); }
    FakeCapture& capture() { return h.captures.latest(); }
};

StudioPreferences holdMode() {
    StudioPreferences preferences;
    preferences.talkMode = TalkMode::hold;
    return preferences;
}

}  // namespace

// ------------------------------------------------------------------ construction

TEST(StudioConstruction, StoredChoicesComeFirstThenTheDefaultInputAndASingleOutput) {
    const auto usb = FakeDevices::microphone("mic-usb", "USB 麦克风", 1);
    const auto builtIn = FakeDevices::microphone("mic-built-in", "内置麦克风", 2);
    const auto vmic = FakeDevices::virtualMicrophone("vmic", "虚拟麦克风", 3);
    const auto vmic2 = FakeDevices::virtualMicrophone("vmic-2", "第二虚拟麦克风", 4);
    const auto speakers = FakeDevices::speakers("speakers", "扬声器", 5);
    struct Case {
        const char* name;
        std::map<std::string, std::string> stored;
        std::vector<SoundDevice> devices;
        std::string defaultInput;
        std::string input;
        std::string output;
    } cases[] = {
        {"stored choices win", {{"inputDevice", "mic-built-in"}, {"outputDevice", "obs:tavq"}},
         {usb, builtIn, vmic}, "mic-usb", "mic-built-in", "obs:tavq"},
        {"stored choices are kept even when the device is absent", {{"inputDevice", "mic-old"}, {"outputDevice", "vmic-old"}},
         {usb, vmic}, "mic-usb", "mic-old", "vmic-old"},
        {"the system's default input", {}, {usb, builtIn, vmic}, "mic-built-in", "mic-built-in", "vmic"},
        {"a default that is not a microphone falls back to the first", {}, {speakers, vmic, usb, builtIn}, "vmic",
         "mic-usb", "vmic"},
        {"an unknown default falls back to the first", {}, {builtIn, usb}, "gone", "mic-built-in", ""},
        {"two virtual microphones: none is chosen", {}, {usb, vmic, vmic2}, "", "mic-usb", ""},
        {"an empty stored output is no choice", {{"outputDevice", ""}}, {usb, vmic}, "", "mic-usb", "vmic"},
        {"no devices at all", {}, {}, "", "", ""},
    };
    for (const auto& c : cases) {
        StudioHarness h;
        h.defaults->values = c.stored;
        h.defaults->values["product"] = "old";
        h.devices.devices = c.devices;
        h.devices.defaultInput = c.defaultInput;
        Studio& studio = h.makeStudio();
        EXPECT_EQ(studio.inputID(), c.input) << c.name;
        EXPECT_EQ(studio.outputID(), c.output) << c.name;
        EXPECT_FALSE(h.defaults->values.contains("product")) << c.name;
        // Choices made for the user are not stored.
        EXPECT_TRUE(h.defaults->writes.empty()) << c.name;
        EXPECT_EQ(studio.devices(), c.devices) << c.name;
        expectIdle(studio, c.name);
        EXPECT_FALSE(studio.manuallyMuted()) << c.name;
        EXPECT_TRUE(studio.lines().empty()) << c.name;
    }
}

TEST(StudioConstruction, StoredPreferencesApplyOnlyWhenTheyDecodeAndValidate) {
    StudioPreferences expected{"ja", "en", "minimax:voice-7", {{"OBS", "OBS"}, {"直播", "live"}}, TalkMode::hold};
    struct Case {
        const char* name;
        std::string stored;
        bool applies;
    } cases[] = {
        {"valid, glossary trimmed",
         R"({"sourceLanguage":"ja","targetLanguage":"en","voiceId":"minimax:voice-7",
             "glossary":[{"source":" OBS ","target":"OBS"},{"source":"直播","target":"live\n"}],"talkMode":"hold"})",
         true},
        {"not JSON", "{\"sourceLanguage\":", false},
        {"the same language twice",
         R"({"sourceLanguage":"zh","targetLanguage":"zh-Hans","voiceId":"","glossary":[],"talkMode":"hold"})", false},
        {"unknown talk mode",
         R"({"sourceLanguage":"ja","targetLanguage":"en","voiceId":"","glossary":[],"talkMode":"push"})", false},
        {"glossary missing", R"({"sourceLanguage":"ja","targetLanguage":"en","voiceId":"","talkMode":"hold"})", false},
        {"voice of the wrong type",
         R"({"sourceLanguage":"ja","targetLanguage":"en","voiceId":5,"glossary":[],"talkMode":"hold"})", false},
        {"a voice prefix without a voice",
         R"({"sourceLanguage":"ja","targetLanguage":"en","voiceId":"system:","glossary":[],"talkMode":"hold"})", false},
        {"an empty glossary term",
         R"({"sourceLanguage":"ja","targetLanguage":"en","voiceId":"","glossary":[{"source":"  ","target":"x"}],
             "talkMode":"hold"})",
         false},
    };
    for (const auto& c : cases) {
        StudioHarness h;
        h.defaults->values["studioPreferences"] = c.stored;
        Studio& studio = h.makeStudio();
        EXPECT_EQ(studio.preferences(), c.applies ? expected : StudioPreferences{}) << c.name;
        EXPECT_EQ(h.defaults->values["studioPreferences"], c.stored) << c.name;  // left as found
    }
}

TEST(StudioConstruction, ObservationsEndWithTheStudioAndLateNotificationsFindItGone) {
    StudioHarness h;
    h.useStandardDevices();
    {
        Studio studio(h.loop, h.environment());
        EXPECT_EQ(h.devices.deviceObservers(), 1u);
        EXPECT_EQ(h.devices.sleepObservers(), 1u);
        // Reactions are posted; these run only after the studio is gone.
        h.devices.changed();
        h.devices.goingToSleep();
    }
    h.broadcast = nullptr;  // it went with the studio
    EXPECT_EQ(h.devices.deviceObservers(), 0u);
    EXPECT_EQ(h.devices.sleepObservers(), 0u);
    int readsBefore = h.devices.reads;
    h.loop.runUntilIdle();
    EXPECT_EQ(h.devices.reads, readsBefore);
}

TEST_F(StudioTest, ADeviceChangeRefreshesTheListsInALaterTurn) {
    Studio& s = make();
    h.devices.devices.push_back(FakeDevices::microphone("mic-new", "新麦克风", 40));
    h.devices.changed();
    EXPECT_EQ(s.inputs().size(), 2u);  // not inside the notification
    h.loop.runUntilIdle();
    EXPECT_EQ(s.inputs().size(), 3u);
    EXPECT_EQ(s.inputs().back().id, "mic-new");
}

TEST_F(StudioTest, SystemSleepStopsEverythingWithItsNoticeAndKeepsLinesAndChoices) {
    Studio& s = make();
    ASSERT_TRUE(h.startListening());
    ASSERT_TRUE(s.listening());
    ASSERT_TRUE(s.submit("第一句"));
    h.devices.goingToSleep();
    h.loop.runUntilIdle();
    expectIdle(s, "after sleep");
    EXPECT_EQ(s.notice(), "电脑即将休眠，本次收音和播出已停止。");
    ASSERT_EQ(s.lines().size(), 1u);
    EXPECT_EQ(s.lines()[0].state, Delivery::cancelled);
    EXPECT_EQ(s.inputID(), StudioHarness::usbMicrophone);
    EXPECT_EQ(s.outputID(), StudioHarness::virtualMicrophone);
    EXPECT_GE(capture().stopCalls, 1);
}

// ------------------------------------------------------------------ capture start

TEST(StudioStart, RefusesWithoutAnAvailableMicrophoneOrOutput) {
    const auto usb = FakeDevices::microphone("mic-usb", "USB 麦克风", 1);
    const auto vmic = FakeDevices::virtualMicrophone("vmic", "虚拟麦克风", 3);
    struct Case {
        const char* name;
        std::vector<SoundDevice> devices;
        std::map<std::string, std::string> stored;
        const char* notice;
    } cases[] = {
        {"no microphone", {vmic}, {}, kNoMicrophone},
        {"the chosen input is a virtual microphone", {usb, vmic}, {{"inputDevice", "vmic"}}, kNoMicrophone},
        {"the chosen input is unplugged", {usb, vmic}, {{"inputDevice", "mic-old"}}, kNoMicrophone},
        {"no output", {usb}, {}, kNoOutput},
        {"the chosen output is unplugged", {usb, vmic}, {{"outputDevice", "vmic-old"}}, kNoOutput},
        {"OBS chosen but the host never connected it", {usb, vmic}, {{"outputDevice", "obs:tavq"}}, kNoOutput},
    };
    for (const auto& c : cases) {
        StudioHarness h;
        h.devices.devices = c.devices;
        h.defaults->values = c.stored;
        Studio& studio = h.makeStudio();
        EXPECT_FALSE(studio.toggleCapture()) << c.name;
        EXPECT_EQ(studio.notice(), c.notice) << c.name;
        h.loop.runUntilIdle();
        expectIdle(studio, c.name);
        EXPECT_TRUE(h.broadcast->prepares.empty()) << c.name;
        EXPECT_EQ(h.captures.latest().authorizeCalls, 0) << c.name;
    }
}

TEST_F(StudioTest, StartPreparesTheOutputThenAuthorizesThenListens) {
    Studio& s = make();
    s.setNotice("旧的提示");
    EXPECT_TRUE(s.toggleCapture());
    EXPECT_TRUE(s.requesting());
    EXPECT_FALSE(s.listening());
    EXPECT_EQ(s.notice(), "");
    EXPECT_TRUE(h.broadcast->prepares.empty());  // the work runs in a task, later
    h.loop.runUntilIdle();
    ASSERT_EQ(h.broadcast->prepares.size(), 1u);
    EXPECT_EQ(h.broadcast->prepares[0].output, StudioHarness::virtualOutput());
    EXPECT_EQ(capture().authorizeCalls, 1);
    EXPECT_TRUE(s.listening());
    EXPECT_FALSE(s.requesting());
    EXPECT_FALSE(s.muted());
    EXPECT_EQ(s.activeOutput(), StudioHarness::virtualOutput());
    ASSERT_EQ(capture().listens.size(), 1u);
    EXPECT_EQ(capture().listens[0].device.id, StudioHarness::usbMicrophone);
    EXPECT_EQ(capture().listens[0].language, "zh");

    EXPECT_TRUE(s.toggleCapture());  // a second "listen" stops
    expectIdle(s, "stopped");
    EXPECT_EQ(s.notice(), "");
    EXPECT_TRUE(capture().listens[0].stopped);
}

TEST_F(StudioTest, StartFailuresStopEverythingWithTheirMessage) {
    struct Case {
        const char* name;
        std::function<void(StudioHarness&)> before;  // after construction, before "listen"
        std::function<void(StudioHarness&)> during;  // after the first turns of the start
        std::string notice;
    } cases[] = {
        {"the output cannot be prepared", [](StudioHarness& h) { h.broadcast->prepareAnswer = fail("OBS 译文源没有回应。"); },
         nullptr, "OBS 译文源没有回应。"},
        {"permission refused", [](StudioHarness& h) { h.captures.latest().authorizeAnswer = fail("没有使用麦克风的权限。"); },
         nullptr, "没有使用麦克风的权限。"},
        {"recognition cannot start",
         [](StudioHarness& h) {
             h.captures.latest().listenFailure =
                 StudioError::failure("本机所选语言的听写不可用。请安装该语言的语音识别模型，或更换源语言。");
         },
         nullptr, "本机所选语言的听写不可用。请安装该语言的语音识别模型，或更换源语言。"},
        {"the microphone changed while starting", [](StudioHarness& h) { h.captures.latest().authorizeAnswer.reset(); },
         [](StudioHarness& h) {
             h.devices.devices[0].object = 99;  // same id, another device object
             h.devices.changed();
             h.loop.runUntilIdle();
             h.captures.latest().answerAuthorize({});
         },
         "麦克风已断开，请重新选择输入设备。"},
        {"the output went away while starting", [](StudioHarness& h) { h.captures.latest().authorizeAnswer.reset(); },
         [](StudioHarness& h) {
             h.devices.unplug(StudioHarness::virtualMicrophone);
             h.loop.runUntilIdle();
             h.captures.latest().answerAuthorize({});
         },
         "虚拟麦克风已断开，请重新选择输出设备。"},
        {"a cancelled preparation shows nothing", [](StudioHarness& h) { h.broadcast->prepareAnswer = cancelledError(); },
         nullptr, ""},
    };
    for (const auto& c : cases) {
        StudioHarness h;
        h.useStandardDevices();
        Studio& studio = h.makeStudio();
        studio.setNotice("旧的提示");
        c.before(h);
        ASSERT_TRUE(studio.toggleCapture()) << c.name;
        h.loop.runUntilIdle();
        if (c.during) c.during(h);
        h.loop.runUntilIdle();
        expectIdle(studio, c.name);
        EXPECT_EQ(studio.notice(), c.notice) << c.name;
        EXPECT_TRUE(h.captures.latest().listens.empty()) << c.name;
    }
}

TEST_F(StudioTest, AManuallyMutedStartSkipsTheOutputAndListensForSubtitles) {
    Studio& s = make();
    s.setMuted(true);
    ASSERT_TRUE(s.manuallyMuted());
    ASSERT_TRUE(h.startListening());
    EXPECT_TRUE(h.broadcast->prepares.empty());
    EXPECT_TRUE(s.listening());
    EXPECT_TRUE(s.muted());
    EXPECT_TRUE(s.manuallyMuted());
    EXPECT_FALSE(s.activeOutput().has_value());
}

TEST_F(StudioTest, LateAnswersOfAnAbandonedStartChangeNothing) {
    enum class Hangs { prepare, authorize };
    for (Hangs hangs : {Hangs::prepare, Hangs::authorize}) {
        const std::string name = hangs == Hangs::prepare ? "prepare" : "authorize";
        StudioHarness h;
        h.useStandardDevices();
        Studio& s = h.makeStudio();
        FakeCapture& capture = h.captures.latest();
        if (hangs == Hangs::prepare) h.broadcast->prepareAnswer.reset();
        if (hangs == Hangs::authorize) capture.authorizeAnswer.reset();
        auto stillWanted = [&](std::size_t start) {
            return hangs == Hangs::prepare ? h.broadcast->prepares.at(start).whileCurrent()
                                           : capture.authorizeStillWanted();
        };

        ASSERT_TRUE(h.startListening()) << name;  // start A hangs
        EXPECT_TRUE(s.requesting()) << name;
        EXPECT_TRUE(stillWanted(0)) << name;
        ASSERT_TRUE(s.toggleCapture()) << name;  // abandons A
        expectIdle(s, name);
        EXPECT_FALSE(stillWanted(0)) << name;

        ASSERT_TRUE(h.startListening()) << name;  // start B hangs as well
        ASSERT_EQ(hangs == Hangs::prepare ? h.broadcast->preparesHanging() : capture.authorizeHanging(), 2u) << name;
        // A's answer arrives first: it must not finish B's start.
        if (hangs == Hangs::prepare) h.broadcast->answerPrepare({});
        if (hangs == Hangs::authorize) capture.answerAuthorize({});
        h.loop.runUntilIdle();
        EXPECT_TRUE(s.requesting()) << name;
        EXPECT_FALSE(s.listening()) << name;
        EXPECT_TRUE(capture.listens.empty()) << name;
        EXPECT_EQ(capture.authorizeCalls, hangs == Hangs::prepare ? 0 : 2) << name;

        // B's own answer starts listening, once.
        if (hangs == Hangs::prepare) h.broadcast->answerPrepare({});
        if (hangs == Hangs::authorize) capture.answerAuthorize({});
        h.loop.runUntilIdle();
        EXPECT_TRUE(s.listening()) << name;
        EXPECT_FALSE(s.requesting()) << name;
        EXPECT_EQ(capture.listens.size(), 1u) << name;
    }
}

// ------------------------------------------------------------------ phrase loop

TEST_F(StudioTest, ThePhraseLoopShowsDraftAndLevelAndTurnsEachUtteranceIntoALine) {
    Studio& s = make();
    ASSERT_TRUE(h.startListening());
    FakeCapture& c = capture();
    c.deliverPartial("今天");
    c.deliverLevel(0.42);
    EXPECT_EQ(s.draft(), "今天");
    EXPECT_DOUBLE_EQ(s.level(), 0.42);

    c.deliverCompleted(std::string("  今天天气很好\n"));
    EXPECT_EQ(s.draft(), "");
    EXPECT_EQ(s.level(), 0);
    ASSERT_EQ(s.lines().size(), 1u);
    EXPECT_EQ(s.lines()[0].source, "今天天气很好");
    EXPECT_EQ(s.lines()[0].playbackDevice, StudioHarness::virtualOutput());
    EXPECT_EQ(c.listens.size(), 2u);  // the next utterance is already awaited

    c.deliverCompleted(std::string(""));  // silence: no line, keep listening
    EXPECT_EQ(s.lines().size(), 1u);
    EXPECT_EQ(c.listens.size(), 3u);
    EXPECT_TRUE(s.listening());
}

TEST_F(StudioTest, RecognitionFailuresAndARefusedKeyStopEverythingWithTheirMessage) {
    const std::string refusedKey = "百炼 API Key 无效或无权使用，请在设置中检查。";
    struct Case {
        const char* name;
        std::function<void(StudioHarness&)> act;
        std::string notice;
        std::vector<Delivery> states;
    } cases[] = {
        {"the utterance fails", [](StudioHarness& h) { h.captures.latest().deliverCompleted(fail("语音识别中断。")); },
         "语音识别中断。", {}},
        {"the next utterance cannot start",
         [](StudioHarness& h) {
             h.captures.latest().listenFailure = StudioError::failure("麦克风无法录音。");
             h.captures.latest().deliverCompleted(std::string("最后一句"));
         },
         "麦克风无法录音。", {Delivery::cancelled}},
        // The cloud translator refuses the key: that line is held with the reason, the
        // one queued behind it is withdrawn with the rest, as when recognition refuses it.
        {"the translation refuses the key",
         [refusedKey](StudioHarness& h) {
             h.captures.latest().deliverCompleted(std::string("第一句"));
             h.captures.latest().deliverCompleted(std::string("第二句"));
             h.loop.runUntilIdle();
             h.answerTranslation(fail(StudioError::keyRefusal(refusedKey)));
         },
         refusedKey, {Delivery::held, Delivery::cancelled}},
    };
    for (const auto& c : cases) {
        StudioHarness h;
        h.useStandardDevices();
        Studio& s = h.makeStudio();
        ASSERT_TRUE(h.startListening()) << c.name;
        c.act(h);
        h.loop.runUntilIdle();
        expectIdle(s, c.name);
        EXPECT_EQ(s.notice(), c.notice) << c.name;
        ASSERT_EQ(s.lines().size(), c.states.size()) << c.name;
        // A line made just before the stop is withdrawn with the rest.
        for (std::size_t i = 0; i < c.states.size(); ++i) EXPECT_EQ(s.lines()[i].state, c.states[i]) << c.name;
        if (!c.states.empty() && c.states[0] == Delivery::held) {
            EXPECT_EQ(s.lines()[0].reason, c.notice) << c.name;
        }
    }
}

TEST_F(StudioTest, AnInterruptedUtteranceIsReportedAndListeningGoesOn) {
    StudioHarness h;
    h.useStandardDevices();
    Studio& s = h.makeStudio();
    ASSERT_TRUE(h.startListening());
    const std::size_t listens = h.captures.latest().listens.size();
    h.captures.latest().deliverCompleted(fail(StudioError::interruption("云端识别连接中断，请重新陈述。")));
    h.loop.runUntilIdle();
    EXPECT_TRUE(s.listening());
    EXPECT_EQ(s.notice(), "云端识别连接中断，请重新陈述。");
    EXPECT_TRUE(s.lines().empty());
    // The next utterance starts by itself, and its text becomes a line as usual.
    ASSERT_EQ(h.captures.latest().listens.size(), listens + 1);
    h.captures.latest().deliverCompleted(std::string("下一句"));
    h.loop.runUntilIdle();
    ASSERT_EQ(s.lines().size(), 1u);
    EXPECT_EQ(s.lines()[0].source, "下一句");
}

TEST_F(StudioTest, LateRecognitionCallbacksOfAStoppedSessionChangeNothing) {
    Studio& s = make();
    ASSERT_TRUE(h.startListening());
    FakeCapture::ListenCall old = capture().listens.back();
    ASSERT_TRUE(s.toggleCapture());  // stop
    s.setNotice("保留的提示");
    old.partial("迟到的草稿");
    old.level(0.9);
    old.completed(std::string("迟到的一句"));
    old.completed(fail("迟到的失败"));
    EXPECT_EQ(s.draft(), "");
    EXPECT_EQ(s.level(), 0);
    EXPECT_TRUE(s.lines().empty());
    EXPECT_EQ(s.notice(), "保留的提示");
    EXPECT_EQ(capture().listens.size(), 1u);  // no next utterance was started for it

    // A new session: the old callbacks still change nothing, the new ones do.
    ASSERT_TRUE(h.startListening());
    old.partial("迟到的草稿");
    old.completed(std::string("迟到的一句"));
    EXPECT_EQ(s.draft(), "");
    EXPECT_TRUE(s.lines().empty());
    EXPECT_TRUE(s.listening());
    capture().deliverPartial("新的");
    EXPECT_EQ(s.draft(), "新的");
}

// ------------------------------------------------------------------ push-to-talk

TEST_F(StudioTest, PushToTalkFollowsTheTalkModeAndTheStudioState) {
    Studio& s = make();
    EXPECT_FALSE(s.pushToTalkDown());  // continuous mode
    EXPECT_FALSE(s.requesting());
    ASSERT_TRUE(s.savePreferences(holdMode()));

    s.pushToTalkUp();  // not holding: nothing
    EXPECT_EQ(capture().endInputCalls, 0);

    EXPECT_TRUE(s.pushToTalkDown());
    EXPECT_TRUE(s.requesting());
    EXPECT_TRUE(s.holdActive());
    EXPECT_TRUE(s.pushToTalkDown());  // already holding
    h.loop.runUntilIdle();
    EXPECT_TRUE(s.listening());
    EXPECT_EQ(h.broadcast->prepares.size(), 1u);

    s.pushToTalkUp();
    h.captures.made()[0]->deliverCompleted(std::string(""));
    s.setMuted(true);
    ASSERT_TRUE(s.testOutput());
    EXPECT_FALSE(s.pushToTalkDown()) << "refused while the test tone plays";

    StudioHarness noInput;
    noInput.devices.devices = {FakeDevices::virtualMicrophone("vmic", "虚拟麦克风")};
    Studio& bare = noInput.makeStudio();
    ASSERT_TRUE(bare.savePreferences(holdMode()));
    EXPECT_FALSE(bare.pushToTalkDown());
    EXPECT_FALSE(bare.holdActive());
    EXPECT_EQ(bare.notice(), kNoMicrophone);
}

// The microphone is kept open exactly while a phrase could start on it: hold mode or
// continuous listening, the chosen input present, and no sleep since the user last acted;
// closed when the studio goes.
TEST(StudioHoldMode, KeepsTheChosenMicrophoneReadyOnlyWhilePushToTalkCouldUseIt) {
    std::vector<std::string> kept;  // the device ids handed over, "" for none
    {
        StudioHarness h;
        h.keepMicrophoneReady = [&kept](const std::optional<SoundDevice>& device) {
            kept.push_back(device ? device->id : "");
        };
        h.useStandardDevices();
        Studio& s = h.makeStudio();
        auto now = [&kept] { return kept.empty() ? std::string("<never>") : kept.back(); };
        EXPECT_EQ(now(), "") << "continuous mode";
        ASSERT_TRUE(h.startListening());
        EXPECT_EQ(now(), StudioHarness::usbMicrophone) << "continuous listening: one recording for every phrase";
        s.stopAll("");
        EXPECT_EQ(now(), "") << "continuous listening stopped";

        ASSERT_TRUE(s.savePreferences(holdMode()));
        EXPECT_EQ(now(), StudioHarness::usbMicrophone);
        s.selectDevice(StudioHarness::builtInMicrophone, false);
        EXPECT_EQ(now(), StudioHarness::builtInMicrophone);

        ASSERT_TRUE(s.pushToTalkDown());
        h.loop.runUntilIdle();
        s.pushToTalkUp();
        h.captures.made()[0]->deliverCompleted(std::string(""));
        h.loop.runUntilIdle();
        EXPECT_EQ(now(), StudioHarness::builtInMicrophone) << "a press and its release keep it";

        h.devices.goingToSleep();
        h.loop.runUntilIdle();
        EXPECT_EQ(now(), "") << "sleep";
        h.devices.changed();
        h.loop.runUntilIdle();
        EXPECT_EQ(now(), "") << "waking changes the devices, but the user has not acted";
        ASSERT_TRUE(s.pushToTalkDown());
        EXPECT_EQ(now(), StudioHarness::builtInMicrophone) << "the next press";
        s.pushToTalkUp();

        h.devices.unplug(StudioHarness::builtInMicrophone);
        h.loop.runUntilIdle();
        EXPECT_EQ(now(), "") << "the chosen microphone unplugged";
        s.selectDevice(StudioHarness::usbMicrophone, false);
        EXPECT_EQ(now(), StudioHarness::usbMicrophone);
        ASSERT_TRUE(s.savePreferences(StudioPreferences{}));
        EXPECT_EQ(now(), "") << "continuous mode again";
        ASSERT_TRUE(s.savePreferences(holdMode()));
        EXPECT_EQ(now(), StudioHarness::usbMicrophone);
    }
    ASSERT_FALSE(kept.empty());
    EXPECT_EQ(kept.back(), "") << "the studio went";
}

TEST_F(StudioTest, ReleasingMidUtteranceStillDeliversTheUtteranceAsALine) {
    Studio& s = make();
    ASSERT_TRUE(s.savePreferences(holdMode()));
    ASSERT_TRUE(s.pushToTalkDown());
    h.loop.runUntilIdle();
    FakeCapture& holding = capture();
    holding.deliverPartial("你好世");

    s.pushToTalkUp();
    EXPECT_EQ(holding.endInputCalls, 1);
    EXPECT_TRUE(holding.listens.back().inputEnded);
    EXPECT_FALSE(holding.listens.back().stopped);
    EXPECT_EQ(h.captures.made().size(), 2u);  // a fresh capture for the next press
    EXPECT_FALSE(s.listening());
    EXPECT_FALSE(s.holdActive());
    EXPECT_EQ(s.draft(), "");
    EXPECT_EQ(s.finishingCount(), 1u);
    EXPECT_FALSE(s.canChangePreferences());
    // Releasing leaves the route as it was, so the line is still spoken.
    EXPECT_FALSE(s.muted());
    EXPECT_EQ(s.activeOutput(), StudioHarness::virtualOutput());

    holding.deliverPartial("你好世界啊");  // a finishing utterance shows no draft
    EXPECT_EQ(s.draft(), "");
    holding.deliverCompleted(std::string("你好世界"));
    EXPECT_EQ(s.finishingCount(), 0u);
    ASSERT_EQ(s.lines().size(), 1u);
    EXPECT_EQ(s.lines()[0].source, "你好世界");
    EXPECT_EQ(s.lines()[0].playbackDevice, StudioHarness::virtualOutput());
    EXPECT_EQ(holding.listens.size(), 1u);  // no next utterance on a released capture
}

TEST_F(StudioTest, AFinishingUtteranceThatFailsShowsItsMessageAndStopAllDropsItsResult) {
    Studio& s = make();
    ASSERT_TRUE(s.savePreferences(holdMode()));
    for (int press = 0; press < 2; ++press) {
        ASSERT_TRUE(s.pushToTalkDown());
        h.loop.runUntilIdle();
        s.pushToTalkUp();
    }
    ASSERT_EQ(h.captures.made().size(), 3u);
    FakeCapture& first = *h.captures.made()[0];
    FakeCapture& second = *h.captures.made()[1];
    EXPECT_EQ(s.finishingCount(), 2u);

    first.deliverCompleted(fail("识别没有结果。"));
    EXPECT_EQ(s.notice(), "识别没有结果。");
    EXPECT_TRUE(s.lines().empty());
    EXPECT_EQ(s.finishingCount(), 1u);

    s.stopAll("");
    EXPECT_EQ(s.finishingCount(), 0u);
    EXPECT_TRUE(second.listens.back().stopped);
    second.deliverCompleted(std::string("太迟了"));
    EXPECT_TRUE(s.lines().empty());
    EXPECT_TRUE(s.canChangePreferences());
}

TEST_F(StudioTest, ReleasingWhileStartingAbandonsTheStart) {
    Studio& s = make();
    ASSERT_TRUE(s.savePreferences(holdMode()));
    capture().authorizeAnswer.reset();
    ASSERT_TRUE(s.pushToTalkDown());
    h.loop.runUntilIdle();
    ASSERT_TRUE(s.requesting());
    s.pushToTalkUp();
    EXPECT_FALSE(s.requesting());
    EXPECT_EQ(s.finishingCount(), 0u);
    EXPECT_FALSE(h.captures.made()[0]->authorizeStillWanted());
    h.captures.made()[0]->answerAuthorize({});
    h.loop.runUntilIdle();
    EXPECT_FALSE(s.listening());
    EXPECT_TRUE(h.captures.made()[0]->listens.empty());
}

// ------------------------------------------------------------------ mute

TEST_F(StudioTest, MuteWithThreePendingLinesWithdrawsThemAndEndsTheWorker) {
    Studio& s = make();
    ASSERT_TRUE(h.startListening());
    for (const char* text : {"一", "二", "三"}) ASSERT_TRUE(s.submit(text));
    h.loop.runUntilIdle();
    ASSERT_TRUE(s.translationJob().has_value());
    const Uuid pending = s.translationJob()->id;
    ASSERT_EQ(s.queueCount(), 3u);
    const int stopsBefore = h.broadcast->stopCalls;

    s.setMuted(true);
    EXPECT_TRUE(s.manuallyMuted());
    EXPECT_TRUE(s.muted());
    EXPECT_FALSE(s.activeOutput().has_value());
    EXPECT_TRUE(s.listening()) << "muting keeps listening, for subtitles";
    EXPECT_EQ(s.queueCount(), 0u);
    for (const auto& line : s.lines()) EXPECT_EQ(line.state, Delivery::cancelled);
    EXPECT_FALSE(s.translationJob().has_value());
    EXPECT_GT(h.broadcast->stopCalls, stopsBefore);
    h.loop.runUntilIdle();

    // The withdrawn job's answer changes nothing, and nothing else is translated.
    s.resolve(pending, std::string("one"));
    h.loop.runUntilIdle();
    EXPECT_FALSE(s.translationJob().has_value());
    for (const auto& line : s.lines()) {
        EXPECT_EQ(line.state, Delivery::cancelled);
        EXPECT_EQ(line.target, "");
    }
    EXPECT_EQ(s.notice(), "");

    // The next line gets a worker of its own.
    ASSERT_TRUE(s.submit("四"));
    h.loop.runUntilIdle();
    ASSERT_TRUE(s.translationJob().has_value());
    EXPECT_EQ(s.translationJob()->source, "四");
}

TEST_F(StudioTest, MuteDuringTheTestToneEndsItWithoutManualMute) {
    Studio& s = make();
    h.broadcast->testToneAnswer.reset();
    ASSERT_TRUE(s.testOutput());
    h.loop.runUntilIdle();
    ASSERT_EQ(h.broadcast->testTonesHanging(), 1u);

    s.setMuted(true);
    EXPECT_FALSE(s.testingOutput());
    EXPECT_FALSE(s.manuallyMuted());
    EXPECT_TRUE(s.muted());
    EXPECT_FALSE(s.activeOutput().has_value());
    EXPECT_EQ(s.notice(), "已停止测试音。");
    h.loop.runUntilIdle();
    EXPECT_EQ(h.broadcast->testTonesAbandoned(), 1u);
    EXPECT_EQ(s.notice(), "已停止测试音。");
}

TEST_F(StudioTest, ATestToneAnswerAlreadyOnItsWayIsIgnoredOnceTheRouteChanged) {
    struct Case {
        const char* name;
        std::function<void(Studio&)> interrupt;
        std::string notice;
    } cases[] = {
        {"mute", [](Studio& s) { s.setMuted(true); }, "已停止测试音。"},
        {"stop", [](Studio& s) { s.stopAll("已停止。"); }, "已停止。"},
    };
    for (const auto& c : cases) {
        StudioHarness h;
        h.useStandardDevices();
        Studio& s = h.makeStudio();
        h.broadcast->testToneAnswer.reset();
        ASSERT_TRUE(s.testOutput()) << c.name;
        h.loop.runUntilIdle();
        // The tone's success is posted, then the route changes before it is taken.
        ASSERT_TRUE(h.broadcast->answerTestTone({})) << c.name;
        c.interrupt(s);
        h.loop.runUntilIdle();
        EXPECT_EQ(s.notice(), c.notice) << c.name;
        EXPECT_FALSE(s.testingOutput()) << c.name;
    }
}

TEST_F(StudioTest, UnmuteNeedsAnOutputAndIsIgnoredDuringTheTestTone) {
    Studio& s = make();
    s.setMuted(true);
    s.setNotice("旧的提示");
    s.setMuted(false);
    EXPECT_FALSE(s.muted());
    EXPECT_FALSE(s.manuallyMuted());
    EXPECT_EQ(s.activeOutput(), StudioHarness::virtualOutput());
    EXPECT_EQ(s.notice(), "");

    s.setMuted(true);
    h.broadcast->testToneAnswer.reset();
    ASSERT_TRUE(s.testOutput());
    s.setMuted(false);
    EXPECT_TRUE(s.testingOutput());
    EXPECT_TRUE(s.muted());

    StudioHarness noOutput;
    noOutput.devices.devices = {FakeDevices::microphone("mic", "麦克风")};
    Studio& bare = noOutput.makeStudio();
    bare.setMuted(true);
    bare.setMuted(false);
    EXPECT_TRUE(bare.muted());
    EXPECT_TRUE(bare.manuallyMuted());
    EXPECT_EQ(bare.notice(), "请先在音频设备中选择虚拟麦克风。");
}

// ------------------------------------------------------------------ test tone

TEST(StudioTestTone, RefusedWhileBusyOrUnmutedOrWithoutAnOutput) {
    struct Case {
        const char* name;
        std::function<void(StudioHarness&)> setUp;
        const char* notice;
    } cases[] = {
        {"listening", [](StudioHarness& h) { h.startListening(); }, kToneRefused},
        {"starting",
         [](StudioHarness& h) {
             h.broadcast->prepareAnswer.reset();
             h.startListening();
         },
         kToneRefused},
        {"unmuted", [](StudioHarness& h) { h.studio().setMuted(false); }, kToneRefused},
        {"a line pending",
         [](StudioHarness& h) {
             h.studio().submit("还在排队");
             h.loop.runUntilIdle();
         },
         kToneRefused},
        {"no output", [](StudioHarness& h) { h.devices.unplug(StudioHarness::virtualMicrophone); h.loop.runUntilIdle(); },
         "请选择可用的虚拟麦克风。"},
    };
    for (const auto& c : cases) {
        StudioHarness h;
        h.useStandardDevices();
        Studio& s = h.makeStudio();
        c.setUp(h);
        EXPECT_FALSE(s.testOutput()) << c.name;
        EXPECT_EQ(s.notice(), c.notice) << c.name;
        EXPECT_FALSE(s.testingOutput()) << c.name;
        h.loop.runUntilIdle();
        EXPECT_TRUE(h.broadcast->testTones.empty()) << c.name;
    }
}

TEST(StudioTestTone, PlaysOnTheChosenOutputAndReportsTheOutcome) {
    struct Case {
        const char* name;
        Result<void> outcome;
        std::string notice;
    } cases[] = {
        {"delivered", {}, "测试音已送至 枢澜虚拟麦克风。"},
        {"failed", fail("无法写入所选虚拟麦克风（PulseAudio 5）。"), "无法写入所选虚拟麦克风（PulseAudio 5）。"},
    };
    for (const auto& c : cases) {
        StudioHarness h;
        h.useStandardDevices();
        Studio& s = h.makeStudio();
        s.setNotice("旧的提示");
        h.broadcast->testToneAnswer = c.outcome;
        ASSERT_TRUE(s.testOutput()) << c.name;
        EXPECT_TRUE(s.testingOutput()) << c.name;
        EXPECT_EQ(s.activeOutput(), StudioHarness::virtualOutput()) << c.name;
        EXPECT_EQ(s.notice(), "") << c.name;
        EXPECT_FALSE(s.canChangePreferences()) << c.name;
        EXPECT_FALSE(s.submit("测试时提交")) << c.name;
        EXPECT_EQ(s.notice(), "请等待测试音结束后再提交。") << c.name;
        h.loop.runUntilIdle();
        ASSERT_EQ(h.broadcast->testTones.size(), 1u) << c.name;
        EXPECT_EQ(h.broadcast->testTones[0], StudioHarness::virtualOutput()) << c.name;
        EXPECT_FALSE(s.testingOutput()) << c.name;
        EXPECT_FALSE(s.activeOutput().has_value()) << c.name;
        EXPECT_EQ(s.notice(), c.notice) << c.name;
        EXPECT_TRUE(s.muted()) << c.name;
    }
}

// ------------------------------------------------------------------ devices

TEST(StudioDevices, LosingAnActiveDeviceStopsEverythingWhileOtherChangesOnlyUpdateTheLists) {
    struct Case {
        const char* name;
        std::function<void(std::vector<SoundDevice>&)> change;
        bool stops;
    } cases[] = {
        {"the active microphone is unplugged",
         [](auto& list) { std::erase_if(list, [](auto& d) { return d.id == StudioHarness::usbMicrophone; }); }, true},
        {"the active microphone changed its name", [](auto& list) { list[0].name = "USB 麦克风 (2)"; }, true},
        {"the active virtual microphone is unplugged",
         [](auto& list) { std::erase_if(list, [](auto& d) { return d.id == StudioHarness::virtualMicrophone; }); }, true},
        {"an unused microphone is unplugged",
         [](auto& list) { std::erase_if(list, [](auto& d) { return d.id == StudioHarness::builtInMicrophone; }); }, false},
        {"a new device appears", [](auto& list) { list.push_back(FakeDevices::microphone("mic-new", "新麦克风", 50)); },
         false},
        {"speakers are unplugged",
         [](auto& list) { std::erase_if(list, [](auto& d) { return d.id == StudioHarness::speakers; }); }, false},
    };
    for (const auto& c : cases) {
        StudioHarness h;
        h.useStandardDevices();
        Studio& s = h.makeStudio();
        ASSERT_TRUE(h.startListening()) << c.name;
        ASSERT_TRUE(s.submit("正在说的话")) << c.name;
        c.change(h.devices.devices);
        h.devices.changed();
        h.loop.runUntilIdle();
        EXPECT_EQ(s.devices(), h.devices.devices) << c.name;
        if (c.stops) {
            expectIdle(s, c.name);
            EXPECT_EQ(s.notice(), kDeviceLost) << c.name;
            EXPECT_EQ(s.lines()[0].state, Delivery::cancelled) << c.name;
        } else {
            EXPECT_TRUE(s.listening()) << c.name;
            EXPECT_FALSE(s.muted()) << c.name;
            EXPECT_EQ(s.notice(), "") << c.name;
            EXPECT_TRUE(isPending(s.lines()[0].state)) << c.name;
        }
        // The choices stay as they were either way.
        EXPECT_EQ(s.inputID(), StudioHarness::usbMicrophone) << c.name;
        EXPECT_EQ(s.outputID(), StudioHarness::virtualMicrophone) << c.name;
    }
}

TEST_F(StudioTest, UnpluggingWhileIdleOnlyChangesTheLists) {
    Studio& s = make();
    s.setNotice("旧的提示");
    h.devices.unplug(StudioHarness::usbMicrophone);
    h.loop.runUntilIdle();
    EXPECT_EQ(s.inputs().size(), 1u);
    EXPECT_EQ(s.notice(), "旧的提示");
    EXPECT_FALSE(s.input().has_value());
}

TEST(StudioDevices, SelectingADeviceStopsTheCaptureClearsTheNoticeAndIsStored) {
    for (bool output : {false, true}) {
        const std::string id = output ? "vmic-2" : StudioHarness::builtInMicrophone;
        StudioHarness h;
        h.useStandardDevices();
        h.devices.devices.push_back(FakeDevices::virtualMicrophone("vmic-2", "第二虚拟麦克风", 22));
        Studio& s = h.makeStudio();
        s.selectDevice(StudioHarness::virtualMicrophone, true);
        ASSERT_TRUE(h.startListening());
        ASSERT_TRUE(s.submit("说到一半"));
        s.setNotice("旧的提示");
        s.selectDevice(id, output);
        expectIdle(s, id);
        EXPECT_EQ(s.notice(), "") << id;
        EXPECT_EQ(s.lines()[0].state, Delivery::cancelled) << id;
        EXPECT_EQ(output ? s.outputID() : s.inputID(), id);
        EXPECT_EQ(h.defaults->values[output ? "outputDevice" : "inputDevice"], id);
    }
}

TEST_F(StudioTest, SwitchingAwayFromObsReleasesItOnceAndChoosingObsProbesIt) {
    Studio& s = make();
    s.attachHost({h.broadcast->recordingObsWriter(), h.broadcast->recordingObsRelease(), nullptr});
    // Nothing stored: OBS becomes the output (not stored) and is probed.
    EXPECT_EQ(s.outputID(), "obs:tavq");
    EXPECT_FALSE(h.defaults->values.contains("outputDevice"));
    EXPECT_EQ(h.broadcast->obsProbes(), 1u);
    ASSERT_EQ(s.destinations().size(), 2u);
    EXPECT_TRUE(s.destinations()[0].isObs());

    s.selectDevice(StudioHarness::virtualMicrophone, true);
    EXPECT_EQ(h.broadcast->obsReleases, 1);
    s.selectDevice(StudioHarness::virtualMicrophone, true);
    EXPECT_EQ(h.broadcast->obsReleases, 1);
    EXPECT_EQ(h.broadcast->obsProbes(), 1u);

    s.selectDevice("obs:tavq", true);
    EXPECT_EQ(h.broadcast->obsProbes(), 2u);
    s.selectDevice("obs:tavq", true);  // the same choice again: probed, not released
    EXPECT_EQ(h.broadcast->obsProbes(), 3u);
    EXPECT_EQ(h.broadcast->obsReleases, 1);
    s.selectDevice("", true);
    EXPECT_EQ(h.broadcast->obsReleases, 2);
    EXPECT_EQ(s.outputID(), "");
    EXPECT_EQ(h.broadcast->obsProbes(), 3u);
}

TEST(StudioDevices, ConfiguringObsKeepsAStoredOutputAndOnlyProbesWhenObsIsChosen) {
    struct Case {
        const char* name;
        std::optional<std::string> stored;
        Result<bool> probeAnswer;
        std::string output;
        std::size_t probes;
    } cases[] = {
        {"nothing stored", std::nullopt, true, "obs:tavq", 1},
        {"stored empty", std::string(""), false, "obs:tavq", 1},
        {"a failing probe is ignored", std::nullopt, fail("无法连接 OBS 译文源，请检查是否有其他枢澜客户端占用。"), "obs:tavq", 1},
        {"a device stored", std::string(StudioHarness::virtualMicrophone), true, StudioHarness::virtualMicrophone, 0},
        {"OBS stored", std::string("obs:tavq"), true, "obs:tavq", 1},
    };
    for (const auto& c : cases) {
        StudioHarness h;
        h.useStandardDevices();
        if (c.stored) h.defaults->values["outputDevice"] = *c.stored;
        Studio& s = h.makeStudio();
        h.broadcast->obsAnswer = c.probeAnswer;
        s.attachHost({h.broadcast->recordingObsWriter(), h.broadcast->recordingObsRelease(), nullptr});
        EXPECT_EQ(s.outputID(), c.output) << c.name;
        EXPECT_EQ(h.broadcast->obsProbes(), c.probes) << c.name;
        EXPECT_EQ(s.notice(), "") << c.name;
    }
}

// ------------------------------------------------------------------ preferences

TEST(StudioPreferencesSaving, RefusedWhileAnythingRunsOrIsPending) {
    struct Case {
        const char* name;
        std::function<void(StudioHarness&)> busy;
    } cases[] = {
        {"listening", [](StudioHarness& h) { h.startListening(); }},
        {"starting",
         [](StudioHarness& h) {
             h.captures.latest().authorizeAnswer.reset();
             h.startListening();
         }},
        {"a line pending", [](StudioHarness& h) { h.studio().submit("还没译完"); }},
        {"the test tone",
         [](StudioHarness& h) {
             h.broadcast->testToneAnswer.reset();
             h.studio().testOutput();
         }},
        {"a released utterance still finishing",
         [](StudioHarness& h) {
             auto hold = StudioPreferences{};
             hold.talkMode = TalkMode::hold;
             ASSERT_TRUE(h.studio().savePreferences(hold));
             h.defaults->writes.clear();
             h.studio().pushToTalkDown();
             h.loop.runUntilIdle();
             h.studio().pushToTalkUp();
         }},
    };
    StudioPreferences wanted{"en", "zh-Hans", "", {}, TalkMode::continuous};
    for (const auto& c : cases) {
        StudioHarness h;
        h.useStandardDevices();
        Studio& s = h.makeStudio();
        c.busy(h);
        const StudioPreferences before = s.preferences();
        auto saved = s.savePreferences(wanted);
        ASSERT_FALSE(saved) << c.name;
        EXPECT_EQ(saved.error().message(), kBusy) << c.name;
        EXPECT_EQ(s.preferences(), before) << c.name;
        EXPECT_TRUE(h.defaults->writes.empty()) << c.name;
    }
}

TEST_F(StudioTest, SavedPreferencesAreValidatedStoredAndApplied) {
    Studio& s = make();
    s.setNotice("旧的提示");
    StudioPreferences invalid{"en", "en-US", "", {}, TalkMode::continuous};
    auto refused = s.savePreferences(invalid);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "请选择两种不同的语言。");
    EXPECT_TRUE(h.defaults->writes.empty());
    EXPECT_EQ(s.notice(), "旧的提示");

    StudioPreferences wanted{"en", "zh-Hans", "system:cmn", {{" stream ", "直播"}}, TalkMode::hold};
    ASSERT_TRUE(s.savePreferences(wanted));
    StudioPreferences cleaned = wanted;
    cleaned.glossary[0].source = "stream";
    EXPECT_EQ(s.preferences(), cleaned);
    EXPECT_EQ(s.notice(), "");
    EXPECT_EQ(decodePreferencesText(h.defaults->values["studioPreferences"]), cleaned);

    // A new studio over the same store starts with them.
    StudioHarness again;
    again.defaults = h.defaults;
    EXPECT_EQ(again.makeStudio().preferences(), cleaned);
}

// ------------------------------------------------------------------ original voice passthrough

namespace {
/// What the studio last handed its passthrough, as text: "<none>", or the two device ids
/// and the gain.
struct PassthroughLog {
    std::vector<std::optional<PassthroughRoute>> routes;
    std::function<void(const std::optional<PassthroughRoute>&)> sink() {
        return [this](const std::optional<PassthroughRoute>& route) { routes.push_back(route); };
    }
    std::string now() const {
        if (routes.empty()) return "<never>";
        const auto& route = routes.back();
        if (!route) return "<none>";
        const char* gains[] = {"unity", "ducked", "muted"};
        return route->microphone.id + " > " + route->virtualMicrophone.id + " " +
               gains[static_cast<int>(route->gain)];
    }
};
}  // namespace

TEST(StudioPassthrough, TheOriginalFollowsTheDevicesLinesPushToTalkAndMuteWhetherListeningOrNot) {
    PassthroughLog log;
    const std::string unity = std::string(StudioHarness::usbMicrophone) + " > vmic unity";
    {
        StudioHarness h;
        h.passthrough = log.sink();
        h.useStandardDevices();
        Studio& s = h.makeStudio();
        h.broadcast->playAnswer.reset();  // lines play until the test answers
        EXPECT_EQ(log.now(), "<none>") << "off until the user turns it on";

        ASSERT_TRUE(s.setPassthrough(true));
        EXPECT_EQ(h.defaults->values["passthrough"], "true");
        EXPECT_EQ(log.now(), unity) << "idle: the meeting hears the speaker without any translation";

        // A line ducks the original from its first audio until it has been played.
        s.setMuted(false);
        ASSERT_TRUE(s.submit("你好"));
        h.loop.runUntilIdle();
        s.resolve(s.translationJob()->id, std::string("hello"));
        h.loop.runUntilIdle();
        ASSERT_EQ(h.broadcast->playsHanging(), 1u);
        EXPECT_EQ(log.now(), unity) << "rendering: nothing sounds yet";
        ASSERT_TRUE(h.broadcast->triggerStarted());
        EXPECT_EQ(log.now(), std::string(StudioHarness::usbMicrophone) + " > vmic ducked");
        ASSERT_TRUE(h.broadcast->answerPlay(Result<void>()));
        h.loop.runUntilIdle();
        EXPECT_EQ(log.now(), unity) << "back after the line";

        // A withdrawn line gives the original back as well.
        ASSERT_TRUE(s.submit("再见"));
        h.loop.runUntilIdle();
        s.resolve(s.translationJob()->id, std::string("bye"));
        h.loop.runUntilIdle();
        ASSERT_TRUE(h.broadcast->triggerStarted());
        EXPECT_EQ(log.now(), std::string(StudioHarness::usbMicrophone) + " > vmic ducked");
        s.setMuted(true);
        h.loop.runUntilIdle();
        EXPECT_EQ(log.now(), std::string(StudioHarness::usbMicrophone) + " > vmic muted") << "the studio muted";
        s.setMuted(false);
        EXPECT_EQ(log.now(), unity);

        // Hold mode: silent while the person speaks to the translator.
        ASSERT_TRUE(s.savePreferences(holdMode()));
        EXPECT_EQ(log.now(), unity);
        ASSERT_TRUE(s.pushToTalkDown());
        EXPECT_EQ(log.now(), std::string(StudioHarness::usbMicrophone) + " > vmic muted");
        h.loop.runUntilIdle();
        s.pushToTalkUp();
        EXPECT_EQ(log.now(), unity);
        h.captures.made().back()->deliverCompleted(std::string(""));
        h.loop.runUntilIdle();

        s.selectDevice(StudioHarness::builtInMicrophone, false);
        EXPECT_EQ(log.now(), std::string(StudioHarness::builtInMicrophone) + " > vmic unity");
        s.selectDevice("", true);
        EXPECT_EQ(log.now(), "<none>") << "no virtual microphone chosen";
        s.selectDevice(StudioHarness::virtualMicrophone, true);
        h.devices.unplug(StudioHarness::builtInMicrophone);
        h.loop.runUntilIdle();
        EXPECT_EQ(log.now(), "<none>") << "the microphone unplugged";
        s.selectDevice(StudioHarness::usbMicrophone, false);
        EXPECT_EQ(log.now(), unity);

        h.devices.goingToSleep();
        h.loop.runUntilIdle();
        EXPECT_EQ(log.now(), unity) << "one microphone for the whole meeting, also after the computer slept";

        ASSERT_TRUE(s.setPassthrough(false));
        EXPECT_EQ(h.defaults->values["passthrough"], "false");
        EXPECT_EQ(log.now(), "<none>") << "nothing stays open once it is off";
        ASSERT_TRUE(s.setPassthrough(true));
    }
    EXPECT_EQ(log.now(), "<none>") << "the studio went";
}

TEST(StudioPassthrough, SurvivesARestartNeverGoesToObsAndIsRefusedWhileObsIsChosen) {
    PassthroughLog log;
    StudioHarness h;
    h.passthrough = log.sink();
    h.useStandardDevices();
    h.defaults->values["passthrough"] = "true";
    Studio& s = h.makeStudio();
    EXPECT_TRUE(s.passthrough());
    EXPECT_EQ(log.now(), std::string(StudioHarness::usbMicrophone) + " > vmic unity") << "restored at start";

    s.attachHost({h.broadcast->recordingObsWriter(), h.broadcast->recordingObsRelease(), {}});
    ASSERT_EQ(s.outputID(), SpeechOutput::obsId) << "nothing stored: OBS becomes the output";
    EXPECT_EQ(log.now(), "<none>") << "OBS records the microphone itself";
    EXPECT_TRUE(s.passthrough()) << "the choice stays for the virtual microphone";

    ASSERT_TRUE(s.setPassthrough(false));
    EXPECT_FALSE(s.setPassthrough(true));
    EXPECT_EQ(s.notice(), Studio::passthroughObsNotice);
    EXPECT_FALSE(s.passthrough());
    EXPECT_EQ(h.defaults->values["passthrough"], "false");

    s.selectDevice(StudioHarness::virtualMicrophone, true);
    ASSERT_TRUE(s.setPassthrough(true));
    EXPECT_EQ(log.now(), std::string(StudioHarness::usbMicrophone) + " > vmic unity");

}
