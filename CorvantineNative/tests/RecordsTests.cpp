#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "records/DesktopCommand.h"
#include "records/Delivery.h"
#include "records/Snapshot.h"

using namespace corvantine;
using nlohmann::json;

namespace {
const char* kPreferences =
    R"({"sourceLanguage":"zh","targetLanguage":"en","voiceId":"","glossary":[{"source":"直播","target":"live"}],"talkMode":"hold"})";
}

TEST(DesktopCommand, DecodingTable) {
    struct Case {
        std::string json;
        bool decodes;
    } cases[] = {
        {R"({"action":"snapshot"})", true},
        {R"({"action":"snapshot","extra":[1,2]})", true},  // unknown members are ignored
        {R"({"action":"submit","text":"你好"})", true},
        {R"({"action":"submit","text":42})", false},  // text must be a string
        {R"({"action":"submit","text":null,"id":null,"language":null,"preferences":null})", true},
        {R"({"action":"input","id":7})", false},
        {R"({"action":"native_voices","language":["en"]})", false},
        {std::string(R"({"action":"preferences","preferences":)") + kPreferences + "}", true},
        {R"({"action":"preferences","preferences":{"sourceLanguage":"zh","targetLanguage":"en","voiceId":"","glossary":[]}})",
         false},  // talkMode missing: the whole command is undecodable
        {R"({"action":"preferences","preferences":{"sourceLanguage":"zh","targetLanguage":"en","voiceId":"","glossary":[],"talkMode":"push"}})",
         false},  // unknown talk mode
        {R"({"action":"preferences","preferences":{"sourceLanguage":"zh","targetLanguage":"en","voiceId":"","glossary":[{"source":"a"}],"talkMode":"hold"}})",
         false},  // glossary entry without target
        {R"({"action":"preferences","preferences":{"sourceLanguage":"zh","targetLanguage":"en","voiceId":null,"glossary":[],"talkMode":"hold"}})",
         false},  // required member null
        {R"({"action":"preferences","preferences":"zh"})", false},
        {"{}", false},
        {"not json", false},
        {"", false},
        {R"(["action","snapshot"])", false},
        {R"({"action":null})", false},
        {R"({"action":1})", false},
        {R"({"action":"snapshot"} trailing)", false},
        // A number beyond a double's range counts only where the command reads it.
        {R"({"action":"snapshot","extra":1e400})", true},
        {R"({"action":"submit","text":"1e400","extra":[-1E+999,{"x":2e308}],"more":"\"9e999"})", true},
        {R"({"action":"submit","text":1e400})", false},
        {R"({"action":"preferences","preferences":{"sourceLanguage":"zh","targetLanguage":"en","voiceId":"","glossary":1e400,"talkMode":"hold"}})",
         false},
        {R"({"action":"snapshot","extra":1e400)", false},  // still not JSON
        {R"({"action":"passthrough","on":true})", true},
        {R"({"action":"passthrough","on":null})", true},
        {R"({"action":"passthrough","on":"true"})", false},  // a boolean, not its text
        {R"({"action":"passthrough","on":1})", false},
        {R"({"action":"passthrough","on":1e400})", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(decodeCommand(c.json).has_value(), c.decodes) << c.json;
    }
}

TEST(DesktopCommand, DecodedMembersKeepTheirValues) {
    auto command = decodeCommand(std::string(R"({"action":"Snapshot","id":"","preferences":)") + kPreferences + "}");
    ASSERT_TRUE(command);
    EXPECT_EQ(command->action, "Snapshot");  // decoding keeps case; dispatch compares exactly
    EXPECT_EQ(command->id, std::string());
    EXPECT_FALSE(command->text);
    ASSERT_TRUE(command->preferences);
    EXPECT_EQ(command->preferences->talkMode, TalkMode::hold);
    ASSERT_EQ(command->preferences->glossary.size(), 1u);
    EXPECT_EQ(command->preferences->glossary[0], (GlossaryEntry{"直播", "live"}));
}

TEST(Preferences, EncodingRoundTripsAndWritesEveryMember) {
    StudioPreferences preferences;
    preferences.glossary = {{"引号\"与\\反斜杠", "quote\n"}, {"tab\t", "\x01"}};
    std::string text = encodePreferences(preferences);
    auto value = json::parse(text);
    for (const char* member : {"sourceLanguage", "targetLanguage", "voiceId", "glossary", "talkMode"}) {
        EXPECT_TRUE(value.contains(member)) << member;
    }
    EXPECT_EQ(value["voiceId"], "");
    EXPECT_EQ(value["talkMode"], "continuous");
    EXPECT_EQ(decodePreferencesText(text), preferences);
}

TEST(Delivery, LabelsRoundTripAndOnlyTheFirstFourArePending) {
    const Delivery all[] = {Delivery::waiting,  Delivery::translating, Delivery::synthesizing, Delivery::playing,
                            Delivery::subtitle, Delivery::played,      Delivery::held,         Delivery::cancelled};
    const char* labels[] = {"排队中", "翻译中", "合成语音中", "播出中", "已出字幕", "已播出", "已暂缓", "已撤回"};
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(deliveryLabel(all[i]), labels[i]);
        EXPECT_EQ(deliveryFromLabel(labels[i]), all[i]);
        EXPECT_EQ(isPending(all[i]), i < 4);
    }
    EXPECT_FALSE(deliveryFromLabel("waiting"));
    EXPECT_FALSE(deliveryFromLabel(""));
}

TEST(Snapshot, EmptySnapshotHasAllMembersWithEmptyValues) {
    auto value = json::parse(encodeSnapshot(Snapshot{}));
    const char* members[] = {"platform",  "preferences", "peerAppId",     "peerStatus",    "peerDraft", "inputs",
                             "outputs",   "inputId",     "outputId",      "lines",         "listening", "requesting",
                             "muted",     "manuallyMuted", "testingOutput", "draft",       "level",     "notice",
                             "queueCount", "languageStatus", "preparing", "globalMute",    "passthrough", "accepted"};
    EXPECT_EQ(value.size(), 24u);
    for (const char* member : members) EXPECT_TRUE(value.contains(member)) << member;
    EXPECT_EQ(value["platform"], "linux");
    EXPECT_EQ(value["inputs"], json::array());
    EXPECT_EQ(value["lines"], json::array());
    EXPECT_EQ(value["notice"], "");
    EXPECT_TRUE(value["queueCount"].is_number_integer());
    EXPECT_TRUE(value["level"].is_number());
    EXPECT_TRUE(value["muted"].is_boolean());
}

TEST(Snapshot, LinesCarryUpperCaseIdsMillisecondDatesAndLabels) {
    Snapshot snapshot;
    LineSnapshot line;
    line.id = Uuid::make();
    line.created = MainLoop::WallTime(std::chrono::milliseconds(1'765'000'000'123));
    line.source = "你好\u2028世界";
    line.state = Delivery::held;
    line.reason = "未收到译文。";
    line.speaker = Speaker::peer;
    snapshot.lines.push_back(line);
    snapshot.level = 0.25;
    auto value = json::parse(encodeSnapshot(snapshot));
    const auto& encoded = value["lines"][0];
    EXPECT_EQ(encoded.size(), 9u);
    EXPECT_EQ(encoded["id"], line.id.text());
    EXPECT_EQ(encoded["created"].get<double>(), 1'765'000'000'123.0);  // milliseconds, not seconds
    EXPECT_EQ(encoded["state"], "已暂缓");
    EXPECT_EQ(encoded["reason"], "未收到译文。");
    EXPECT_EQ(encoded["speaker"], "peer");
    EXPECT_EQ(encoded["source"], "你好\u2028世界");
    EXPECT_EQ(value["level"].get<double>(), 0.25);
}

TEST(Snapshot, InvalidUtf8InTextsIsReplacedSoTheReplyStaysJson) {
    Snapshot snapshot;
    snapshot.notice = "bad \xFF byte";
    snapshot.inputs.push_back({"id\xC0", "name"});
    auto value = json::parse(encodeSnapshot(snapshot));
    EXPECT_EQ(value["notice"], "bad \uFFFD byte");
    EXPECT_EQ(value["inputs"][0]["id"], "id\uFFFD");
}

TEST(ListRecords, EncodeArrays) {
    EXPECT_EQ(json::parse(encodeIdNameList({{"system:en-us", "English (America)"}})),
              json::parse(R"json([{"id":"system:en-us","name":"English (America)"}])json"));
    EXPECT_EQ(encodeIdNameList({}), "[]");
    EXPECT_EQ(json::parse(encodeLanguageOptions({{"en", "英语"}, {"es", "西班牙语"}})),
              json::parse(R"([{"code":"en","name":"英语"},{"code":"es","name":"西班牙语"}])"));
}

TEST(Snapshot, CachedLinesAreWrittenAsTheyAreNow) {
    LineJsonCache cache;
    Snapshot snapshot;
    LineSnapshot line;
    line.id = Uuid::make();
    line.source = "你好";
    snapshot.lines = {line};
    std::string first = encodeSnapshot(snapshot, &cache);
    EXPECT_EQ(first, encodeSnapshot(snapshot));
    EXPECT_EQ(encodeSnapshot(snapshot, &cache), first);
    // A line that changed is written anew; one that went away is forgotten.
    snapshot.lines[0].state = Delivery::held;
    snapshot.lines[0].reason = "未收到译文。";
    snapshot.lines[0].target = "hola";
    EXPECT_EQ(encodeSnapshot(snapshot, &cache), encodeSnapshot(snapshot));
    auto kept = snapshot.lines[0];
    snapshot.lines.clear();
    encodeSnapshot(snapshot, &cache);
    snapshot.lines = {kept};
    EXPECT_EQ(encodeSnapshot(snapshot, &cache), encodeSnapshot(snapshot));
}
