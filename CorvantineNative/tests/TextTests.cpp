/*
 * Pins down the text helpers: UTF-8 repair, trimming, character counting, case folding, language
 * tags and localized sorting. Most tests feed literal inputs to one function and compare the exact
 * output, often from a table of cases. The collation test differs in that it changes ICU's
 * process-wide default locale and has to put it back.
 */
#include <gtest/gtest.h>
#include <unicode/locid.h>

#include "runtime/Collation.h"
#include "runtime/LanguageTag.h"
#include "runtime/Text.h"

using namespace corvantine;

// A maximal subpart is the longest run of bytes that could still begin a valid character; each
// such run becomes one U+FFFD. E4 B8 is a proper start, so it gives one. ED may not be followed by
// A0, so ED A0 80 gives three.
TEST(Text, InvalidUtf8IsReplacedByMaximalSubparts) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"plain 中文", "plain 中文"},
        {"a\xFF" "b", "a\xEF\xBF\xBD" "b"},
        {"\xE4\xB8", "\xEF\xBF\xBD"},                                // truncated 3-byte sequence: one replacement
        {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                    // overlong: each byte
        {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},    // surrogate
        {"\xF4\x90\x80\x80", std::string(12, '\0')},                  // above U+10FFFF, filled below
        {std::string("a\0b", 3), std::string("a\0b", 3)},             // NUL is valid UTF-8
    };
    // F4 allows only 80 to 8F as its next byte, so F4 90 80 80 breaks into four single bytes and
    // gives four replacements. The index counts rows from zero and must follow if a row is
    // inserted above.
    cases[5].out = "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD";
    for (const auto& c : cases) {
        EXPECT_EQ(text::toValidUtf8(c.in), c.out);
        EXPECT_TRUE(text::isValidUtf8(text::toValidUtf8(c.in)));
        // Ties the two functions together: a string is valid exactly when repair leaves it
        // unchanged.
        EXPECT_EQ(text::isValidUtf8(c.in), c.in == c.out);
    }
}

TEST(Text, TrimRemovesUnicodeWhiteSpaceAndLineBreaksAtBothEnds) {
    EXPECT_EQ(text::trim("  OBS \t"), "OBS");
    // The ordinary space inside the name stays, since only the ends are trimmed.
    EXPECT_EQ(text::trim("\u3000\u2028\r\n直播 间\u00A0\u2029\u0085"), "直播 间");
    EXPECT_EQ(text::trim(" \n\t "), "");
    EXPECT_EQ(text::trim(""), "");
    EXPECT_EQ(text::trim("a\u200Bb"), "a\u200Bb");  // zero-width space is not white space
}

// Counts what a reader sees as one character, not bytes or code points. The family is five code
// points joined into one, and the flags are four regional indicators that pair up into two.
TEST(Text, CharacterCountCountsGraphemeClusters) {
    EXPECT_EQ(text::characterCount(""), 0u);
    EXPECT_EQ(text::characterCount("abc"), 3u);
    EXPECT_EQ(text::characterCount("直播间"), 3u);
    EXPECT_EQ(text::characterCount("e\u0301"), 1u);                      // combining accent
    EXPECT_EQ(text::characterCount("👩‍👩‍👧"), 1u);                        // ZWJ family
    EXPECT_EQ(text::characterCount("🇨🇳🇺🇸"), 2u);                       // two flags
    EXPECT_EQ(text::characterCount("\r\n"), 1u);
}

TEST(Text, FoldCaseIgnoresCaseWithoutLocale) {
    EXPECT_EQ(text::foldCase("OBS"), text::foldCase("obs"));
    // Full case folding can change the length: ß becomes ss, so both sides fold to "strasse".
    EXPECT_EQ(text::foldCase("Straße"), text::foldCase("STRASSE"));
    EXPECT_NE(text::foldCase("直播"), text::foldCase("直播间"));
}

TEST(LanguageTag, PatternAcceptsOnlyWellFormedTags) {
    for (const char* ok : {"zh", "eng", "zh-Hans", "en-US", "zh-Hant-TW", "es-419", "sr-Latn-RS"}) {
        EXPECT_TRUE(language::matchesTagPattern(ok)) << ok;
    }
    // The pattern wants hyphens between subtags, none of them empty. A first subtag of one or
    // seven letters fails, and so does a later one of one or nine.
    for (const char* bad : {"", "e", "english", "zh_CN", "zh-", "-zh", "zh--Hans", "zh-H", "en-abcdefghi", "中文", "en US"}) {
        EXPECT_FALSE(language::matchesTagPattern(bad)) << bad;
    }
}

// The minimal form is the shortest tag that still expands to the same full one. zh-TW expands to
// zh-Hant-TW and shortens to zh-Hant, so the script is kept in preference to the region. en-GB
// keeps its region because plain en would expand to en-Latn-US. Three-letter codes such as eng
// become their two-letter form first.
TEST(LanguageTag, MinimalAndMaximalIdentifiersFollowLikelySubtags) {
    struct Case {
        const char* tag;
        const char* minimal;
    } cases[] = {
        {"zh-Hans", "zh"}, {"zh-Hans-CN", "zh"}, {"zh", "zh"},        {"cmn", "zh"},     {"en-US", "en"},
        {"en", "en"},      {"zh-Hant", "zh-Hant"}, {"zh-TW", "zh-Hant"}, {"eng", "en"},       {"pt-BR", "pt"},   {"en-GB", "en-GB"},
    };
    for (const auto& c : cases) EXPECT_EQ(language::minimalIdentifier(c.tag), c.minimal) << c.tag;
    EXPECT_EQ(language::maximalIdentifier("zh"), "zh-Hans-CN");
    EXPECT_EQ(language::maximalIdentifier("en"), "en-Latn-US");
    EXPECT_TRUE(language::sameLanguage("zh-Hans", "zh"));
    EXPECT_FALSE(language::sameLanguage("zh-Hans", "zh-Hant"));
    EXPECT_EQ(language::minimalIdentifier("zh_CN"), "zh_CN");  // not a tag: unchanged
}

TEST(LanguageTag, ChineseDisplayNames) {
    EXPECT_EQ(language::chineseDisplayName("en"), "英语");
    EXPECT_EQ(language::chineseDisplayName("es"), "西班牙语");
    EXPECT_EQ(language::chineseDisplayName("zh"), "中文");
    // A code without a known name gives an empty string, not the code itself.
    EXPECT_EQ(language::chineseDisplayName("qaa"), "");
}

// Names sort in the user's collation: Chinese by pinyin, other languages by their own
// rules; a session without a language (the C locale) reads as Chinese, the program's own.
TEST(Collation, FollowsTheUsersLocaleAndReadsALanguagelessSessionAsChinese) {
    // The default locale is shared by the whole process, so it is saved here and restored at the
    // end for the tests that follow.
    const icu::Locale saved = icu::Locale::getDefault();
    struct Case {
        const char* locale;
        bool pinyinOrder;  // 阿 (a) before 中 (zhong); code-point order puts 中 first
    };
    for (const Case& c : {Case{"zh_Hans_CN", true}, Case{"en_US_POSIX", true}, Case{"", true},
                          Case{"en_US", false}, Case{"de_DE", false}}) {
        // ICU calls do nothing when handed a status that already holds a failure, so each round
        // starts with a fresh one.
        UErrorCode status = U_ZERO_ERROR;
        icu::Locale::setDefault(icu::Locale(c.locale), status);
        ASSERT_TRUE(U_SUCCESS(status)) << c.locale;
        // The comparison has to notice the locale set just above; an order kept from an earlier
        // round would fail as soon as the expectation flips.
        EXPECT_EQ(collation::compareLocalized("阿", "中") < 0, c.pinyinOrder) << c.locale;
        // Digits compare as numbers in every listed locale: 2 comes before 10, though character by
        // character "1" would sort before "2".
        EXPECT_LT(collation::compareLocalized("声音 2", "声音 10"), 0) << c.locale;
    }
    UErrorCode status = U_ZERO_ERROR;
    icu::Locale::setDefault(saved, status);
}
