/*
 * Checks validated() and reversed() for the studio's preferences. Validation is tested by a table:
 * each case changes a default set and names the message it expects, or none when the set has to
 * pass. The rules are ordered as languages, voice, glossary size and glossary entries, and the
 * first one broken gives the message. The other tests look at the returned values: what is
 * trimmed, what stays as given, and what turning the direction around exchanges.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "studio/Preferences.h"

using namespace corvantine;

namespace {

// Compared as whole strings. One message can cover several rules: kLanguages stands for a
// malformed tag and for two equal languages, kGlossaryEntry for length, emptiness, encoding and
// duplicates, so the case name has to say which is meant.
const std::string kLanguages = "请选择两种不同的语言。";
const std::string kVoice = "音色无效，请重新选择。";
const std::string kGlossarySize = "术语表最多可保存 100 条。";
const std::string kGlossaryEntry = "术语及译法须各为 1 至 120 个字符，两列均不能重复。";
const std::string kAccepted;  // an empty expectation means the preferences pass

// Counts units, not bytes: repeat("术", 120) is 120 characters but 360 bytes in UTF-8.
std::string repeat(const std::string& unit, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i) out += unit;
    return out;
}

// The number keeps entries distinct and the first letter keeps the columns apart. Entry 0 with the
// default length is "s0aaaa" and "t0bbbb"; a length of 10,000 breaks the limit of 120 characters.
std::vector<GlossaryEntry> numberedGlossary(std::size_t count, std::size_t length = 4) {
    std::vector<GlossaryEntry> glossary;
    for (std::size_t i = 0; i < count; ++i) {
        std::string n = std::to_string(i);
        glossary.push_back({"s" + n + repeat("a", length), "t" + n + repeat("b", length)});
    }
    return glossary;
}

// Fields that change leaves alone keep their defaults. Several cases set only one language and
// rely on the default of the other.
struct Case {
    const char* name;
    std::function<void(StudioPreferences&)> change;
    std::string expected;  // the failure's message, or empty when accepted
};

}  // namespace

// The voice limit of 512 includes the prefix: "system:" has 7 characters, so 505 more reach it and
// 506 pass it; "minimax:" has 8, so 504 reach it. The cases with a zero byte give the length 10
// explicitly, because a string built from the literal alone would end before that byte.
TEST(Preferences, ValidationRulesAndTheirMessages) {
    // Glossary sources are compared among themselves, and so are targets, after trimming and full
    // case folding: "Straße" and "STRASSE" both become "strasse". An "e" with a combining accent
    // is two code points but counts as one character, so 120 of them fit. In the case with a later
    // entry, "s0aaaa" repeats the source of entry 0 while the total stays at 100, so the size rule
    // passes and the entry rule has to catch it.
    const Case cases[] = {
        {"defaults", [](auto&) {}, kAccepted},
        // Languages: the pattern, then equality by minimal identifier.
        {"simplified and plain Chinese are one language", [](auto& p) { p.sourceLanguage = "zh-Hans"; p.targetLanguage = "zh"; }, kLanguages},
        {"simplified and traditional Chinese differ", [](auto& p) { p.sourceLanguage = "zh-Hans"; p.targetLanguage = "zh-Hant"; }, kAccepted},
        {"en-US and en are one language", [](auto& p) { p.sourceLanguage = "en"; p.targetLanguage = "en-US"; }, kLanguages},
        {"three-letter tag passes the pattern", [](auto& p) { p.sourceLanguage = "eng"; p.targetLanguage = "zh"; }, kAccepted},
        {"three-letter tag names the same language as its two-letter form", [](auto& p) { p.sourceLanguage = "eng"; p.targetLanguage = "en"; }, kLanguages},
        {"underscore", [](auto& p) { p.sourceLanguage = "zh_CN"; }, kLanguages},
        {"one letter", [](auto& p) { p.targetLanguage = "e"; }, kLanguages},
        {"a word", [](auto& p) { p.targetLanguage = "english"; }, kLanguages},
        {"empty tag", [](auto& p) { p.sourceLanguage = ""; }, kLanguages},
        {"trailing hyphen", [](auto& p) { p.targetLanguage = "en-"; }, kLanguages},
        {"subtag of nine", [](auto& p) { p.targetLanguage = "en-abcdefghi"; }, kLanguages},
        {"non-ASCII letters", [](auto& p) { p.targetLanguage = "én"; }, kLanguages},
        // Voice: the prefix, then length and content.
        {"empty voice", [](auto& p) { p.voiceId = ""; }, kAccepted},
        {"system voice", [](auto& p) { p.voiceId = "system:com.example.voice"; }, kAccepted},
        {"cloud voice", [](auto& p) { p.voiceId = "minimax:female-shaonv"; }, kAccepted},
        {"only the system prefix", [](auto& p) { p.voiceId = "system:"; }, kVoice},
        {"only the cloud prefix", [](auto& p) { p.voiceId = "minimax:"; }, kVoice},
        {"another prefix", [](auto& p) { p.voiceId = "cartesia:abc"; }, kVoice},
        {"prefix in another case", [](auto& p) { p.voiceId = "System:abc"; }, kVoice},
        {"no prefix", [](auto& p) { p.voiceId = "Samantha"; }, kVoice},
        {"512 characters", [](auto& p) { p.voiceId = "system:" + repeat("v", 505); }, kAccepted},
        {"513 characters", [](auto& p) { p.voiceId = "system:" + repeat("v", 506); }, kVoice},
        {"512 characters counted as characters, not bytes", [](auto& p) { p.voiceId = "minimax:" + repeat("声", 504); }, kAccepted},
        {"100,000 characters", [](auto& p) { p.voiceId = "minimax:" + repeat("v", 100'000); }, kVoice},
        {"zero byte", [](auto& p) { p.voiceId = std::string("system:a\0b", 10); }, kVoice},
        {"zero byte at the end", [](auto& p) { p.voiceId = std::string("minimax:a\0", 10); }, kVoice},
        {"not UTF-8", [](auto& p) { p.voiceId = "system:\xFF\xFE"; }, kVoice},
        // Glossary size.
        {"100 entries", [](auto& p) { p.glossary = numberedGlossary(100); }, kAccepted},
        {"101 entries", [](auto& p) { p.glossary = numberedGlossary(101); }, kGlossarySize},
        // Glossary entries.
        {"sources differing in case and spaces", [](auto& p) { p.glossary = {{" OBS ", "OBS"}, {"obs", "直播软件"}}; }, kGlossaryEntry},
        {"sources equal under full case folding", [](auto& p) { p.glossary = {{"Straße", "街"}, {"STRASSE", "大街"}}; }, kGlossaryEntry},
        {"different sources with one target", [](auto& p) { p.glossary = {{"直播", "live"}, {"直播间", "live"}}; }, kGlossaryEntry},
        {"targets differing in case", [](auto& p) { p.glossary = {{"直播", "Live"}, {"直播间", "live"}}; }, kGlossaryEntry},
        {"a source equal to another entry's target", [](auto& p) { p.glossary = {{"直播", "live"}, {"Live", "现场"}}; }, kAccepted},
        {"120 Chinese characters", [](auto& p) { p.glossary = {{repeat("术", 120), "term"}}; }, kAccepted},
        {"121 Chinese characters", [](auto& p) { p.glossary = {{repeat("术", 121), "term"}}; }, kGlossaryEntry},
        {"121 characters in the target", [](auto& p) { p.glossary = {{"术语", repeat("t", 121)}}; }, kGlossaryEntry},
        {"120 characters with combining accents", [](auto& p) { p.glossary = {{repeat("e\u0301", 120), "é"}}; }, kAccepted},
        {"120 characters once trimmed", [](auto& p) { p.glossary = {{"  " + repeat("术", 120) + "\n", "term"}}; }, kAccepted},
        {"source of only spaces", [](auto& p) { p.glossary = {{" \t\u3000 ", "space"}}; }, kGlossaryEntry},
        {"empty target", [](auto& p) { p.glossary = {{"OBS", ""}}; }, kGlossaryEntry},
        {"a later entry breaks the rule", [](auto& p) { p.glossary = numberedGlossary(99); p.glossary.push_back({"s0aaaa", "new"}); }, kGlossaryEntry},
        {"100 entries of 10,000 characters", [](auto& p) { p.glossary = numberedGlossary(100, 10'000); }, kGlossaryEntry},
        {"source not UTF-8", [](auto& p) { p.glossary = {{"OBS\xC0", "OBS"}}; }, kGlossaryEntry},
        // The first failing rule decides the message.
        {"languages before voice", [](auto& p) { p.targetLanguage = "zh"; p.voiceId = "bad"; }, kLanguages},
        {"voice before glossary size", [](auto& p) { p.voiceId = "system:"; p.glossary = numberedGlossary(101); }, kVoice},
        {"size before entries", [](auto& p) { p.glossary = numberedGlossary(101); p.glossary[0].source = ""; }, kGlossarySize},
    };
    // The last three cases break two rules at once, so a change in the order of the checks shows
    // as a wrong message.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Built anew for each case, so no change leaks into the next.
        StudioPreferences preferences;
        c.change(preferences);
        auto result = validated(preferences);
        if (c.expected.empty()) {
            // The streamed part is evaluated only when the check fails, so error() is not called
            // on a result that holds a value.
            EXPECT_TRUE(result.has_value()) << result.error().message();
        } else {
            // Ends the whole test when it fails, because error() below needs a failed result. The
            // remaining cases are then not run.
            ASSERT_FALSE(result.has_value());
            EXPECT_EQ(result.error().message(), c.expected);
            // Invalid preferences count as a failure to report, not as something the user called
            // off.
            EXPECT_FALSE(result.error().isCancellation());
        }
    }
}

TEST(Preferences, ValidatedKeepsLanguagesVoiceAndModeAndTrimsTheGlossary) {
    StudioPreferences preferences;
    preferences.sourceLanguage = "en-US";
    preferences.targetLanguage = "zh-Hans";
    // Voice text is not trimmed: the spaces after the prefix and at the end have to survive.
    preferences.voiceId = "system: padded voice ";
    preferences.talkMode = TalkMode::hold;
    // The ideographic space U+3000 is trimmed like ASCII white space, while the space inside "OBS
    // Studio" stays.
    preferences.glossary = {{"  OBS\n", "\tOBS Studio\u3000"}, {"live stream", "直播"}};

    auto result = validated(preferences);
    ASSERT_TRUE(result.has_value()) << result.error().message();
    EXPECT_EQ(result->sourceLanguage, "en-US");  // compared as "en", stored as given
    EXPECT_EQ(result->targetLanguage, "zh-Hans");
    EXPECT_EQ(result->voiceId, "system: padded voice ");
    EXPECT_EQ(result->talkMode, TalkMode::hold);
    EXPECT_EQ(result->glossary, (std::vector<GlossaryEntry>{{"OBS", "OBS Studio"}, {"live stream", "直播"}}));
}

TEST(Preferences, ReversedTurnsLanguagesAndEveryPairAround) {
    StudioPreferences preferences;
    preferences.sourceLanguage = "zh";
    preferences.targetLanguage = "en";
    preferences.voiceId = "minimax:voice-1";
    preferences.talkMode = TalkMode::hold;
    preferences.glossary = {{"直播", "live"}};

    // Languages and the two sides of a glossary pair change places; voice and talk mode do not
    // depend on the direction and stay.
    StudioPreferences turned = reversed(preferences);
    EXPECT_EQ(turned.sourceLanguage, "en");
    EXPECT_EQ(turned.targetLanguage, "zh");
    EXPECT_EQ(turned.glossary, (std::vector<GlossaryEntry>{{"live", "直播"}}));
    EXPECT_EQ(turned.voiceId, "minimax:voice-1");
    EXPECT_EQ(turned.talkMode, TalkMode::hold);

    // Three pairs, to show that each is turned in place and the order of the list is kept.
    preferences.glossary = {{"a", "1"}, {"b", "2"}, {"c", "3"}};
    EXPECT_EQ(reversed(preferences).glossary, (std::vector<GlossaryEntry>{{"1", "a"}, {"2", "b"}, {"3", "c"}}));
    // Turning twice gives back an equal set, so no field is lost on the way.
    EXPECT_EQ(reversed(reversed(preferences)), preferences);
}
