#include <gtest/gtest.h>

#include "held_polls.h"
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

// Which held polls wake, in virtual time: a text that differs from the one a poll saw, its
// deadline, or a poke; the others stay held.
TEST(HeldPolls, WakeOnAChangeTheirDeadlineOrAPoke) {
    using namespace std::chrono_literals;
    using Clock = commands::HeldPolls::Clock;
    const Clock::time_point t0{};
    commands::HeldPolls held;
    std::vector<std::string> woken;
    // A wake is named after its poll, with "*" when the poll's text may have changed.
    auto hold = [&](const char* name, const char* text, Clock::duration deadline) {
        held.hold(text, t0 + deadline,
                  [&woken, name](bool changed) { woken.push_back(std::string(name) + (changed ? "*" : "")); });
    };
    hold("main", "a", 1000ms);
    hold("captions", "a", 500ms);
    hold("stale", "b", 1000ms);  // saw an older text: due at the first look
    EXPECT_EQ(held.next_deadline(), t0 + 500ms);
    struct Step {
        const char* current;
        Clock::duration now;
        std::vector<std::string> woken;
    } steps[] = {
        {"a", 10ms, {"stale*"}},
        {"a", 499ms, {}},
        {"a", 500ms, {"captions"}},  // its time is up, the text is the same
        {"c", 600ms, {"main*"}},
        {"c", 2000ms, {}},
    };
    for (const auto& step : steps) {
        woken.clear();
        held.check(step.current, t0 + step.now);
        EXPECT_EQ(woken, step.woken) << step.current << " at " << step.now.count();
    }
    EXPECT_TRUE(held.empty());
    EXPECT_EQ(held.next_deadline(), std::nullopt);

    // A poke wakes every poll; one that holds anew from its wake stays held.
    woken.clear();
    hold("one", "c", 5000ms);
    held.hold("again", t0 + 5000ms, [&](bool) {
        woken.push_back("again");
        hold("renewed", "c", 6000ms);
    });
    held.poke();
    EXPECT_EQ(woken, (std::vector<std::string>{"one*", "again"}));
    EXPECT_EQ(held.size(), 1u);
}
