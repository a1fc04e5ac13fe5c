// The shared text helpers: UTF-8 checks and cuts, and trimming.
#include "util/text.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace tavq_lib::util {
namespace {

TEST(Utf8, ValidatesStrictly) {
    struct Case {
        std::string bytes;
        bool valid;
    };
    const std::vector<Case> cases = {
        {"GET / HTTP/1.1\r\n\r\n", true},  {"登录", true},          {"\xF0\x9F\x98\x80", true},
        {"\xC3", false},                   {"\xC0\xAF", false},     {"\xE0\x80\xAF", false},
        {"\xED\xA0\x80", false},           {"\xF4\x90\x80\x80", false}, {"\xFF", false},
        {"a\x80", false},
    };
    for (const auto& c : cases) EXPECT_EQ(valid_utf8(c.bytes), c.valid) << ::testing::PrintToString(c.bytes);
}

TEST(Utf8, PrefixCountsCharactersAndMendsBadBytes) {
    EXPECT_EQ(utf8_prefix("abc", 2), "ab");
    EXPECT_EQ(utf8_prefix("服务不可用", 3), "服务不");
    EXPECT_EQ(utf8_prefix("a\xFF" "b", 10), "a\xEF\xBF\xBD" "b");
    EXPECT_EQ(utf8_prefix("\xE6\x9C", 5), "\xEF\xBF\xBD\xEF\xBF\xBD");  // a cut-off sequence
    EXPECT_EQ(utf8_prefix(std::string(400, 'x'), 150).size(), 150u);
}

TEST(Utf8, FirstScalarsCutsWholeCharactersAndKeepsBadBytes) {
    EXPECT_EQ(first_scalars("晨读的声音", 2), "晨读");
    EXPECT_EQ(first_scalars("ab", 5), "ab");
    EXPECT_EQ(first_scalars("a\xFF" "b", 2), "a\xFF");
    EXPECT_EQ(first_scalars("\xE6\x9C" "x", 2), "\xE6\x9C");  // a cut-off sequence: one each byte
    EXPECT_EQ(first_scalars("😀x", 1), "😀");
}

TEST(Trim, RemovesAsciiAndUnicodeSpaceAtTheEndsOnly) {
    EXPECT_EQ(trim("\u3000\t 我的 声音\u00A0\r\n"), "我的 声音");
    EXPECT_EQ(trim("\u2003\u202F"), "");
    EXPECT_EQ(trim("\xA0x\xA0"), "\xA0x\xA0");  // lone continuation bytes are not space
}

}  // namespace
}  // namespace tavq_lib::util
