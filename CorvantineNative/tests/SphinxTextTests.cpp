/*
 * Checks how recognizer output becomes text: a raw hypothesis is reduced to its spoken words,
 * English gets its capitals back, and language tags are sorted into English and not English. Each
 * test walks its own table and prints the input when a row fails.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/linux/sphinx/SphinxDecoder.h"
#include "platform/linux/sphinx/SphinxEngine.h"

using namespace corvantine::sphinx;

TEST(SphinxText, HypothesisBecomesTheSpokenWords) {
    struct Case {
        std::string hypothesis;
        std::string text;
    };
    // A number in brackets goes when it is attached to a word, so "read(2)" gives "read". A "(2)"
    // standing alone, a letter in brackets and an empty pair stay.
    const Case cases[] = {
        {"go forward ten meters", "go forward ten meters"},
        {"<s> <sil> go forward </s>", "go forward"},
        {"[NOISE] go [BREATH] forward ++UM++ ten", "go forward ten"},
        {"read(2) the book(12)", "read the book"},
        {"  two   spaces\tand tab ", "two spaces and tab"},
        {"<sil> [NOISE] ++UH++", ""},
        {"", ""},
        // Not alternate marks or fillers: kept as they are.
        {"a(b) (2) x() <s", "a(b) (2) x() <s"},
    };
    for (const Case& c : cases) EXPECT_EQ(spokenText(c.hypothesis), c.text) << c.hypothesis;
}

TEST(SphinxText, EnglishIsWrittenWithItsCapitals) {
    const std::pair<std::string, std::string> cases[] = {
        {"i would like to go", "I would like to go"},
        {"yes i think i'm ready and i'll go", "Yes I think I'm ready and I'll go"},
        {"it is ice", "It is ice"},
        {"", ""},
    };
    for (const auto& [spoken, written] : cases) EXPECT_EQ(writtenEnglish(spoken), written) << spoken;
}

TEST(SphinxText, OnlyEnglishTagsHaveAModel) {
    for (const char* tag : {"en", "en-US", "en-GB", "en-AU", "eng", "EN", "en-Latn-US"}) {
        EXPECT_TRUE(isEnglish(tag)) << tag;
    }
    // Matching the first letters is not enough: "enx" is refused, and so are an underscore
    // separator and an empty subtag.
    for (const char* tag : {"zh-Hans", "zh", "es", "fr-FR", "de", "ja", "", "e", "english", "en_US", "en--US", "enx"}) {
        EXPECT_FALSE(isEnglish(tag)) << tag;
    }
}
