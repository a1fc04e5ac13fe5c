#include <gtest/gtest.h>

#include <string>

#include "platform/VoiceMatching.h"
#include "platform/SystemVoices.h"

using namespace corvantine;

namespace {

struct MatchCase {
    const char* language;
    const char* voice;
    bool matches;
};

// The rule compares language code and script only, exactly, without likely subtags.
const MatchCase matchCases[] = {
    {"en", "en-US", true},
    {"en", "en-GB", true},
    {"en", "en-AU", true},
    {"en-US", "en-GB", true},            // regions are ignored
    {"en", "fr-FR", false},
    {"zh-Hans", "zh-CN", false},         // script on one side only
    {"zh-Hans", "zh-Hans-CN", true},
    {"zh-CN", "zh-TW", true},
    {"zh-CN", "zh-Hans-CN", false},
    {"zh", "zh", true},
    {"zh", "zh-Hans", false},            // no likely-subtag expansion
    {"zh-Hant", "zh-Hant-TW", true},
    {"zh-Hant", "zh-Hans", false},
    {"sr-Latn", "sr-Latn-RS", true},
    {"sr-Cyrl", "sr-Latn", false},
    {"zh", "cmn", false},                // no alias mapping either
    {"EN", "en-us", true},               // case does not matter
    {"zh_Hans_CN", "zh-Hans", true},     // "_" separates like "-"
    {"en-GB-x-rp", "en-US", true},       // variants and private use are ignored
    {"es-419", "es", true},
    {"en", "", false},                   // a missing code equals only a missing code
    {"", "", true},
    {"x-private", "", true},             // a singleton first: no language code
    {"zh-yue-HK", "zh-HK", true},        // extended language subtags are skipped
};

class VoiceMatchingRule : public ::testing::TestWithParam<MatchCase> {};

TEST_P(VoiceMatchingRule, ComparesLanguageCodeAndScriptOnly) {
    const MatchCase& c = GetParam();
    EXPECT_EQ(voices::voiceMatchesLanguage(c.voice, c.language), c.matches)
        << "language " << c.language << ", voice " << c.voice;
    EXPECT_EQ(SystemVoices::matches(SystemVoice{"id", "name", c.voice}, c.language), c.matches);
}

INSTANTIATE_TEST_SUITE_P(Table, VoiceMatchingRule, ::testing::ValuesIn(matchCases));

// The offered list: only fitting voices, "system:" ids, sorted by name with numbers by
// value and case-insensitive letters first, equal names in the synthesizer's order.
TEST(NativeVoiceList, FiltersSortsAndKeepsEqualNamesInOrder) {
    std::vector<SystemVoice> all = {
        {"v10", "Voice 10", "en-US"},
        {"same-a", "Same", "en-GB"},
        {"fr", "Français", "fr-FR"},
        {"v9", "voice 9", "en"},
        {"zoe", "Zoë", "en-AU"},
        {"same-b", "Same", "en-US"},
        {"anna", "anna", "en-IE"},
        {"latin", "Latin English", "en-Latn"},
    };
    auto list = voices::nativeVoiceList(all, "en");
    std::vector<SystemVoices::Option> expected = {
        {"system:anna", "anna"},
        {"system:same-a", "Same"},
        {"system:same-b", "Same"},
        {"system:v9", "voice 9"},
        {"system:v10", "Voice 10"},
        {"system:zoe", "Zoë"},
    };
    EXPECT_EQ(list, expected);

    EXPECT_TRUE(voices::nativeVoiceList(all, "de").empty());
    EXPECT_TRUE(voices::nativeVoiceList({}, "en").empty());
}

// The renderers' text rule: "[[" anywhere, or more than 1200 user-perceived characters.
TEST(SpeakableText, RefusesCommandMarksAndOverlongText) {
    auto repeat = [](const std::string& unit, int n) {
        std::string out;
        for (int i = 0; i < n; ++i) out += unit;
        return out;
    };
    struct Case {
        std::string text;
        bool speakable;
    };
    const Case cases[] = {
        {repeat("好", 1200), true},
        {repeat("好", 1201), false},
        {repeat("e\u0301", 1200), true},  // 2400 code points, 1200 characters
        {repeat("a", 1199) + "\U0001F468\u200D\U0001F469\u200D\U0001F467", true},
        {repeat("a", 1200) + "\U0001F468\u200D\U0001F469\u200D\U0001F467", false},
        {"Hello [[slnc 500]] world", false},
        {"[[", false},
        {"a[ [b ]] c [", true},
        {"", true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SystemVoices::speakable(c.text), c.speakable) << c.text.substr(0, 40) << " (" << c.text.size() << " bytes)";
    }
}

}  // namespace
