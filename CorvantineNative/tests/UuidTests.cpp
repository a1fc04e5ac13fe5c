/*
 * Checks that made identifiers are distinct and survive a trip through their text, and that parse
 * refuses malformed text.
 */
#include <gtest/gtest.h>

#include <regex>
#include <unordered_set>

#include "runtime/Uuid.h"

using corvantine::Uuid;

TEST(Uuid, TextIsUpperCaseGroupedAndRoundTrips) {
    std::unordered_set<std::string> seen;
    // The fixed "4" is the version digit, and [89AB] the standard variant.
    const std::regex shape("[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}");
    for (int i = 0; i < 200; ++i) {
        Uuid id = Uuid::make();
        std::string text = id.text();
        EXPECT_TRUE(std::regex_match(text, shape)) << text;
        EXPECT_TRUE(seen.insert(text).second);
        EXPECT_EQ(Uuid::parse(text), id);
    }
}

TEST(Uuid, ParseRejectsMalformedText) {
    for (const char* text : {"", "not-a-uuid", "0123456789ABCDEF0123456789ABCDEF0123",
                             "01234567-89AB-CDEF-0123-456789ABCDEG", "01234567-89AB-CDEF-0123_456789ABCDEF",
                             "01234567-89AB-CDEF-0123-456789ABCDE"}) {
        EXPECT_FALSE(Uuid::parse(text).has_value()) << text;
    }
    // Lower case is accepted but written back in capitals. The third group starts with "c", so
    // parse does not insist on version 4.
    auto lower = Uuid::parse("01234567-89ab-cdef-0123-456789abcdef");
    ASSERT_TRUE(lower);
    EXPECT_EQ(lower->text(), "01234567-89AB-CDEF-0123-456789ABCDEF");
}
