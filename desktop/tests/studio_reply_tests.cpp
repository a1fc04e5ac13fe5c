#include <gtest/gtest.h>

#include "snapshot_memo.h"
#include "studio_reply.h"

using namespace desktop;
using nlohmann::json;

TEST(StudioReply, NotesTheMembersTheProgramReadsAtTheirPlacesOnly) {
    struct Case {
        const char* text;
        bool object;
        std::optional<bool> accepted;
        std::optional<std::string> talk_mode;
        bool ptt_hotkey;
    } cases[] = {
        {R"({"platform":"linux","preferences":{"glossary":[{"talkMode":"x"}],"talkMode":"hold"},"accepted":true})",
         true, true, "hold", false},
        // The same names deeper down, or in an array reply, are not the members.
        {R"({"lines":[{"preferences":{"talkMode":"hold"},"accepted":true}],"accepted":false})", true, false, {}, false},
        {R"({"preferences":{"inner":{"talkMode":"hold"}},"pttHotkey":false})", true, {}, {}, true},
        {R"([{"preferences":{"talkMode":"hold"},"accepted":true}])", false, {}, {}, false},
        {R"({"preferences":[{"talkMode":"hold"}]})", true, {}, {}, false},
        // Values of another type are absent, as a JSON pointer would find them.
        {R"({"preferences":{"talkMode":3},"accepted":"yes"})", true, {}, {}, false},
        // A later duplicate replaces the earlier one, as in a parsed tree.
        {R"({"preferences":{"talkMode":"hold"},"accepted":true,"preferences":{"talkMode":null},"accepted":false})",
         true, false, {}, false},
        {" \n{ \"preferences\" : { \"talkMode\" : \"continuous\" } }\n", true, {}, "continuous", false},
    };
    for (const auto& c : cases) {
        StudioResult reply = read_studio_reply(c.text);
        ASSERT_TRUE(reply.has_value()) << c.text << ": " << reply.error();
        EXPECT_EQ(reply->text, c.text) << "kept as it stands";
        EXPECT_EQ(reply->object, c.object) << c.text;
        EXPECT_EQ(reply->accepted, c.accepted) << c.text;
        EXPECT_EQ(reply->talk_mode, c.talk_mode) << c.text;
        EXPECT_EQ(reply->has_member_ptt_hotkey, c.ptt_hotkey) << c.text;
    }
}

TEST(StudioReply, TextThatIsNotOneJsonValueFailsWithTheReadersDescription) {
    for (const char* text : {"", "{", R"({"a":1} {"b":2})", R"({"a":1,})", "{\"a\":\"\xff\"}", "nul"}) {
        StudioResult reply = read_studio_reply(text);
        ASSERT_FALSE(reply.has_value()) << text;
        std::string parser_says;
        try {
            json parsed = json::parse(text);
            ADD_FAILURE() << "parsed: " << parsed;
        } catch (const json::parse_error& error) {
            parser_says = error.what();
        }
        EXPECT_EQ(reply.error(), parser_says) << text;
    }
}

TEST(StudioReply, AppendedMembersEndTheObjectAndKeepTheRest) {
    struct Case {
        const char* text;
        json expected;
    } cases[] = {
        {"{}", json{{"pttHotkey", true}}},
        {" { }\n", json{{"pttHotkey", true}}},
        {R"({"notice":"a } b","lines":[{"x":"}"}]})", json{{"notice", "a } b"}, {"lines", {{{"x", "}"}}}}, {"pttHotkey", true}}},
        {"{\"a\":1}\n\n", json{{"a", 1}, {"pttHotkey", true}}},
    };
    for (const auto& c : cases) {
        StudioReply reply = *read_studio_reply(c.text);
        append_member(reply, "pttHotkey", true);
        EXPECT_TRUE(reply.has_member_ptt_hotkey);
        StudioResult again = read_studio_reply(reply.text);
        ASSERT_TRUE(again.has_value()) << reply.text;
        EXPECT_EQ(json::parse(reply.text), c.expected) << reply.text;
    }
    StudioReply list = *read_studio_reply("[1,2]");
    append_member(list, "pttHotkey", true);
    EXPECT_EQ(list.text, "[1,2]") << "only objects take members";
}

TEST(StudioReply, TheReaderReusesItsLastReadingOnlyForTheSameText) {
    StudioReplyReader reader;
    const std::string hold = R"({"accepted":true,"preferences":{"talkMode":"hold"}})";
    const std::string continuous = R"({"accepted":false,"preferences":{"talkMode":"continuous"}})";
    struct Step {
        std::string text;
        std::optional<bool> accepted;  // nullopt: the reading fails
        std::optional<std::string> talk_mode;
    } steps[] = {{hold, true, "hold"},
                 {hold, true, "hold"},
                 {continuous, false, "continuous"},
                 {"{", {}, {}},
                 {continuous, false, "continuous"}};
    for (const auto& step : steps) {
        StudioResult reading = reader.read(step.text);
        ASSERT_EQ(reading.has_value(), step.accepted.has_value()) << step.text;
        if (!reading) continue;
        EXPECT_EQ(reading->text, step.text);
        EXPECT_EQ(reading->accepted, step.accepted);
        EXPECT_EQ(reading->talk_mode, step.talk_mode);
    }
}

TEST(SnapshotMemo, AnswersAPollUnchangedOnlyWhenItsTagStandsForTheSameText) {
    commands::SnapshotMemo memo;
    auto text = [](int n) { return json{{"accepted", true}, {"lines", json::array({n})}}.dump(); };
    auto tagged = [&](int n, const char* tag) {
        json value = json::parse(text(n));
        value["snapshotTag"] = tag;
        return value;
    };
    const json unchanged_1{{"unchanged", true}, {"snapshotTag", "1"}};
    const json unchanged_2{{"unchanged", true}, {"snapshotTag", "2"}};
    // Each step: the tag the page names, the studio's text, what the page gets.
    struct Step {
        const char* since;
        int snapshot;
        json expected;
    } steps[] = {
        {"", 1, tagged(1, "1")},        // first poll: the whole snapshot
        {"1", 1, unchanged_1},          // nothing changed
        {"", 1, tagged(1, "1")},        // the other window's first poll shares the tag
        {"1", 2, tagged(2, "2")},       // a change: a new tag
        {"1", 2, tagged(2, "2")},       // the other window learns of it under the same tag
        {"2", 2, unchanged_2},
        {"2", 1, tagged(1, "1")},       // back to an earlier text: its tag again
        {"9", 1, tagged(1, "1")},       // a tag the memo never gave
        {"2", 3, tagged(3, "3")},
        {"3", 4, tagged(4, "4")},
        {"4", 5, tagged(5, "5")},       // five texts: the oldest is forgotten
        {"5", 1, tagged(1, "6")},
    };
    for (const auto& step : steps) {
        std::string answer = memo.answer(step.since, *read_studio_reply(text(step.snapshot)));
        EXPECT_EQ(json::parse(answer), step.expected) << step.since << " " << step.snapshot;
    }
    // List replies are not snapshots: passed on as they stand.
    EXPECT_EQ(memo.answer("1", *read_studio_reply("[1]")), "[1]");
}
