// The choice between the device's engines and the cloud's, stage by stage, and the cloud
// recognition's events as the studio sees them; then the bridge with a cloud: the
// language list, the pair's status and work refused without a key. Virtual time, fakes.
#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "speech/CloudRecognizers.h"
#include "speech/SpeechEngines.h"
#include "testing/FakeCloudSpeech.h"
#include "testing/FakeSpeechRecognizers.h"
#include "testing/FakeTranslationService.h"
#include "testing/ManualLoop.h"
#include "testing/StudioHarness.h"

using namespace corvantine;
using namespace corvantine::testing;
using nlohmann::json;
using Kind = CloudRecognitionEvent::Kind;

namespace {

struct Engines {
    ManualLoop loop;
    std::shared_ptr<FakeSpeechRecognizers> device = std::make_shared<FakeSpeechRecognizers>(loop);
    FakeTranslationService* deviceTranslation = nullptr;
    std::shared_ptr<FakeCloudSpeech> cloud = std::make_shared<FakeCloudSpeech>();
    std::unique_ptr<SpeechEngines> engines;
    std::unique_ptr<TranslationService> translation;
    std::shared_ptr<SpeechRecognizers> recognizers;

    explicit Engines(std::vector<std::string> deviceLanguages) {
        auto service = std::make_unique<FakeTranslationService>();
        deviceTranslation = service.get();
        deviceTranslation->languages = std::move(deviceLanguages);
        auto shown = cloud;
        engines = std::make_unique<SpeechEngines>(loop, device, std::move(service), cloud,
                                                  [shown] { return shown->cloudFirst; });
        translation = engines->takeTranslation();
        recognizers = engines->recognizers();
        // The device's languages are known once the list has been read, as at attach.
        auto listing = translation->supportedLanguages();
        spawn(loop, std::move(listing));
        loop.runUntilIdle();
    }

    /// "cloud" or "device": where one translation went.
    std::string translateRoute(const std::string& source, const std::string& target) {
        std::optional<Result<std::string>> out;
        auto task = [](TranslationService* service, std::string s, std::string t,
                       std::optional<Result<std::string>>* out) -> Task<void> {
            auto translating = service->translateWithTerms("你好", s, t, {{"OBS", "OBS"}});
            *out = co_await translating;
        }(translation.get(), source, target, &out);
        spawn(loop, std::move(task));
        loop.runUntilIdle();
        if (!out || !*out) return "failed";
        return (*out)->rfind("云:", 0) == 0 ? "cloud" : "device";
    }

    std::string recognitionRoute(const std::string& language) {
        const std::size_t tasks = cloud->tasks.size(), sessions = device->sessions.size();
        auto session = recognizers->makeSession(language);
        if (!session) return "none";
        session->cancel();
        if (cloud->tasks.size() > tasks) return "cloud";
        return device->sessions.size() > sessions ? "device" : "none";
    }
};

}  // namespace

TEST(SpeechEngines, EachStageGoesToTheDeviceWhereItServesAndToTheCloudOtherwise) {
    struct Case {
        const char* name;
        std::string source, target;
        bool key, cloudFirst;
        const char* recognition;
        const char* translation;
        bool usesCloud;
    } cases[] = {
        {"the device's pair", "en", "es", false, false, "device", "device", false},
        {"Chinese, device first", "zh", "en", true, false, "cloud", "cloud", true},
        {"Chinese without a key is still the cloud's", "zh", "en", false, false, "none", "cloud", true},
        {"Spanish heard by the cloud, translated on the device", "es", "en", true, false, "cloud", "device", true},
        {"cloud first with a key", "en", "es", true, true, "cloud", "cloud", true},
        {"cloud first without a key stays on the device", "en", "es", false, true, "device", "device", false},
        {"a pair neither serves", "en", "de", true, false, "device", "device", false},
    };
    for (const auto& c : cases) {
        Engines e({"en", "es"});
        e.cloud->key = c.key;
        e.cloud->cloudFirst = c.cloudFirst;
        EXPECT_EQ(e.recognitionRoute(c.source), c.recognition) << c.name;
        EXPECT_EQ(e.translateRoute(c.source, c.target), c.translation) << c.name;
        EXPECT_EQ(e.engines->usesCloud(c.source, c.target), c.usesCloud) << c.name;
        EXPECT_EQ(e.engines->missingKey(c.source, c.target), c.usesCloud && !c.key) << c.name;
    }
}

TEST(SpeechEngines, TheCloudGetsTheGlossaryAndTheDeviceStillServesItsOwnPairs) {
    Engines e({"en", "es"});
    EXPECT_EQ(e.translateRoute("zh", "en"), "cloud");
    auto calls = e.cloud->translateCalls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].source, "zh");
    EXPECT_EQ(calls[0].target, "en");
    ASSERT_EQ(calls[0].glossary.size(), 1u);
    EXPECT_EQ(calls[0].glossary[0].target, "OBS");
    // A pair the device lists but has no mode for goes to the cloud as well.
    e.deviceTranslation->pairStatus = PairStatus::supported;
    EXPECT_EQ(e.translateRoute("en", "es"), "cloud");
    // The cloud's failure is the line's reason, unchanged.
    e.cloud->translateFailure = "百炼 API Key 无效或无权使用，请在设置中检查。";
    EXPECT_EQ(e.translateRoute("zh", "en"), "failed");
}

TEST(SpeechEngines, LanguagesListTheCloudsAndMarkOnlyWhatTheDeviceLacks) {
    Engines e({"en", "es"});
    std::optional<Result<std::vector<std::string>>> listed;
    auto task = [](TranslationService* service, std::optional<Result<std::vector<std::string>>>* out) -> Task<void> {
        auto listing = service->supportedLanguages();
        *out = co_await listing;
    }(e.translation.get(), &listed);
    spawn(e.loop, std::move(task));
    e.loop.runUntilIdle();
    ASSERT_TRUE(listed && *listed);
    // Spanish is only translated by the cloud here, never heard by it: not listed twice.
    EXPECT_EQ(**listed, (std::vector<std::string>{"en", "es", "zh", "ja"}));
    EXPECT_TRUE(e.engines->cloudOnly("zh-Hans"));
    EXPECT_FALSE(e.engines->cloudOnly("en"));
    EXPECT_FALSE(e.engines->cloudOnly("es"));
    EXPECT_FALSE(e.engines->cloudOnly("de"));
}

// ------------------------------------------------------------------ cloud recognition

namespace {
struct Heard {
    std::vector<std::string> partials;
    std::optional<RecognitionEvent> last;
};

std::shared_ptr<RecognitionSession> startHearing(Engines& e, const std::string& language, Heard& heard) {
    auto session = e.recognizers->makeSession(language);
    session->start([&heard](RecognitionEvent event) {
        if (auto* partial = std::get_if<RecognitionPartial>(&event)) {
            heard.partials.push_back(partial->text);
        } else {
            heard.last = std::move(event);
        }
    });
    return session;
}
}  // namespace

TEST(CloudRecognition, SentencesMakeTheUtterancesTextJoinedAsTheLanguageIsWritten) {
    struct Case {
        const char* language;
        const char* expected;
    } cases[] = {{"zh", "你好。今天天气很好"}, {"en", "你好。 今天天气很好"}};
    for (const auto& c : cases) {
        Engines e({"en", "es"});
        e.cloud->cloudFirst = true;
        Heard heard;
        auto session = startHearing(e, c.language, heard);
        std::int16_t audio[160] = {};
        session->append(audio, 160);
        e.cloud->emit(Kind::partial, "你");
        e.cloud->emit(Kind::sentence, "你好。");
        e.cloud->emit(Kind::partial, "今天");
        e.loop.runUntilIdle();
        session->endAudio();
        EXPECT_TRUE(e.cloud->tasks.back()->finished);
        e.cloud->emit(Kind::sentence, "今天天气很好");
        e.cloud->emit(Kind::done);
        e.loop.runUntilIdle();
        EXPECT_EQ(e.cloud->tasks.back()->audio, 160u);
        ASSERT_EQ(heard.partials.size(), 4u) << c.language;
        EXPECT_EQ(heard.partials[0], "你");
        ASSERT_TRUE(heard.last && std::holds_alternative<RecognitionFinal>(*heard.last));
        EXPECT_EQ(std::get<RecognitionFinal>(*heard.last).text, c.expected);
        EXPECT_TRUE(e.cloud->tasks.back()->closed);
    }
}

TEST(CloudRecognition, EndingsBecomeTheErrorsTheCaptureKnows) {
    struct Case {
        Kind kind;
        int code;
        const char* message;
    } cases[] = {
        {Kind::done, RecognitionError::noSpeech, ""},
        {Kind::failed, RecognitionError::interrupted, "云端识别连接中断，请重新陈述。"},
        {Kind::unauthorized, RecognitionError::refused, "百炼 API Key 无效或无权使用，请在设置中检查。"},
    };
    for (const auto& c : cases) {
        Engines e({"en"});
        Heard heard;
        auto session = startHearing(e, "zh", heard);
        e.cloud->emit(c.kind, c.message);
        // Nothing after the end, even if the host had more in flight.
        e.cloud->emit(Kind::partial, "迟到的");
        e.loop.runUntilIdle();
        ASSERT_TRUE(heard.last && std::holds_alternative<RecognitionError>(*heard.last)) << c.message;
        EXPECT_EQ(std::get<RecognitionError>(*heard.last).code, c.code);
        EXPECT_EQ(std::get<RecognitionError>(*heard.last).message, c.message);
        EXPECT_TRUE(heard.partials.empty());
        EXPECT_TRUE(e.cloud->tasks.back()->closed);
    }
}

TEST(CloudRecognition, EventsBeforeTheStartWaitForItAndNoneFollowACancel) {
    Engines e({"en"});
    auto session = e.recognizers->makeSession("zh");
    ASSERT_TRUE(session);
    e.cloud->emit(Kind::partial, "早");
    e.loop.runUntilIdle();
    std::vector<std::string> partials;
    session->start([&](RecognitionEvent event) {
        if (auto* p = std::get_if<RecognitionPartial>(&event)) partials.push_back(p->text);
    });
    EXPECT_EQ(partials, std::vector<std::string>{"早"});
    e.cloud->emit(Kind::partial, "早上");
    session->cancel();
    e.loop.runUntilIdle();
    EXPECT_EQ(partials.size(), 1u);
    EXPECT_TRUE(e.cloud->tasks.back()->closed);
    // Without a key the host cannot open a task: no session.
    e.cloud->key = false;
    EXPECT_EQ(e.recognizers->makeSession("zh"), nullptr);
}

// ------------------------------------------------------------------ the bridge with a cloud

namespace {
struct CloudBridge : ::testing::Test {
    StudioHarness h;
    int window = 0;
    void SetUp() override {
        h.useStandardDevices();
        h.defaults->values["outputDevice"] = StudioHarness::virtualMicrophone;
        h.cloud = std::make_shared<FakeCloudSpeech>();
        h.makeBridge();
        h.translation->languages = {"en", "es"};
        h.bridge().attach(&window, {});
        h.loop.runUntilIdle();
    }
    json choose(const std::string& source, const std::string& target) {
        return h.send({{"action", "preferences"},
                       {"preferences",
                        {{"sourceLanguage", source}, {"targetLanguage", target}, {"voiceId", ""},
                         {"glossary", json::array()}, {"talkMode", "continuous"}}}});
    }
};
}  // namespace

TEST_F(CloudBridge, ChineseIsOfferedMarkedAndAcceptedAndItsStatusFollowsTheKey) {
    std::optional<std::string> list;
    h.bridge().languageOptions([&](std::optional<std::string> json) { list = std::move(json); });
    h.loop.runUntilIdle();
    ASSERT_TRUE(list);
    json options = json::parse(*list);
    bool sawChinese = false;
    for (const auto& option : options) {
        if (option["code"] == "zh") {
            sawChinese = true;
            EXPECT_EQ(option["cloud"], true);
        }
        if (option["code"] == "en") {
            EXPECT_FALSE(option.contains("cloud"));
        }
    }
    EXPECT_TRUE(sawChinese);

    json reply = choose("zh", "en");
    EXPECT_EQ(reply["accepted"], true) << reply["notice"];
    h.loop.runUntilIdle();
    EXPECT_EQ(h.send({{"action", "snapshot"}})["languageStatus"], "云端可用");
    h.cloud->key = false;
    EXPECT_EQ(h.send({{"action", "snapshot"}})["languageStatus"], "需保存百炼 API Key");
    // The device's own pair keeps the device's status.
    ASSERT_EQ(choose("en", "es")["accepted"], true);
    h.loop.runUntilIdle();
    EXPECT_EQ(h.send({{"action", "snapshot"}})["languageStatus"], "已安装");
}

TEST_F(CloudBridge, WorkThatNeedsTheCloudIsRefusedWithoutAKey) {
    ASSERT_EQ(choose("zh", "en")["accepted"], true);
    h.cloud->key = false;
    const char* refusal = "此语言对需要云端引擎：请先在设置中保存阿里云百炼 API Key。";
    json reply = h.send({{"action", "listen"}});
    EXPECT_EQ(reply["accepted"], false);
    EXPECT_EQ(reply["notice"], refusal) << reply.dump();
    EXPECT_EQ(reply["requesting"], false);
    h.send({{"action", "dismiss"}});
    reply = h.send({{"action", "peer"}, {"id", "4242"}});
    EXPECT_EQ(reply["notice"], refusal);
    EXPECT_EQ(reply["peerAppId"], "");
    // With the key the same command starts listening.
    h.cloud->key = true;
    reply = h.send({{"action", "listen"}});
    EXPECT_EQ(reply["accepted"], true);
    EXPECT_EQ(reply["notice"], "");
}
