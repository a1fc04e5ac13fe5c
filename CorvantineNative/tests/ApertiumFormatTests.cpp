/*
 * Checks the text handling of the Apertium backend without starting an engine: escaping a text
 * into a stream block and reading one back, turning a mode file into program stages, finding modes
 * by language pair, and deriving package names. Encoding and decoding each run a table of literal
 * cases through one check. The mode listing is the one test that writes files, in a temporary
 * directory.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/linux/apertium/ApertiumStream.h"
#include "platform/linux/apertium/ModeFile.h"
#include "platform/linux/apertium/PackageSource.h"

using namespace corvantine;
using namespace corvantine::apertium;

namespace {

// The block is the exact encoded form and ends in .[] even for an empty text, so "Hello world."
// shows two stops, its own and the added one.
struct EncodeCase {
    std::string text;
    std::string block;
};

class EncodeBlock : public ::testing::TestWithParam<EncodeCase> {};

TEST_P(EncodeBlock, WritesTheStreamFormat) { EXPECT_EQ(encodeBlock(GetParam().text), GetParam().block); }

// C++ doubles each backslash in these literals. The NUL cases pass a length, since a string built
// from a plain literal would end at the first NUL; in a block the NUL becomes a blank and joins
// the blanks beside it, so space, NUL, space gives three.
INSTANTIATE_TEST_SUITE_P(
    Cases, EncodeBlock,
    ::testing::Values(
        EncodeCase{"Hello world.", "Hello world..[]"},
        // Every reserved character is escaped.
        EncodeCase{"^$/\\@<>[]{}", "\\^\\$\\/\\\\\\@\\<\\>\\[\\]\\{\\}.[]"},
        EncodeCase{"a@b.com", "a\\@b.com.[]"},
        // Line breaks, tabs and runs of blanks are superblanks; a single space is not.
        EncodeCase{"one\ntwo", "one[\n]two.[]"},
        EncodeCase{"a  b\tc\r\nd", "a[  ]b[\t]c[\r\n]d.[]"},
        // The generators' marks stay out of the engine's sight.
        EncodeCase{"C# ~de", "C[# ~]de.[]"},
        // NUL bytes cannot end the block early.
        EncodeCase{std::string("a\0b", 3), "a[ ]b.[]"},
        EncodeCase{std::string("a \0 b", 5), "a[   ]b.[]"},
        EncodeCase{"", ".[]"}));

// The fields are in the reverse order of EncodeCase: the block comes first.
struct DecodeCase {
    std::string block;
    std::string text;
};

class DecodeBlock : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeBlock, ReadsTheAnswer) { EXPECT_EQ(decodeBlock(GetParam().block), GetParam().text); }

INSTANTIATE_TEST_SUITE_P(
    Cases, DecodeBlock,
    ::testing::Values(
        // The closing full stop that encoding added goes; the text's own stays.
        DecodeCase{"Hola mundo.[]", "Hola mundo"},
        DecodeCase{"Hola mundo..[]", "Hola mundo."},
        DecodeCase{"Hola?.[]", "Hola?"},
        DecodeCase{"a\\\\.[]", "a\\"},
        DecodeCase{"a\\..[]", "a."},
        DecodeCase{"\\^\\$\\/\\\\\\@\\<\\>\\[\\]\\{\\}", "^$/\\@<>[]{}"},
        DecodeCase{"uno[\n]dos[]", "uno\ndos"},
        // Superblank content is kept as written, escapes inside it resolved.
        DecodeCase{"a[# \\] ~]b", "a# ] ~b"},
        // The engine's own marks outside superblanks go.
        DecodeCase{"#perro @dog ~el", "perro dog el"},
        // The pipeline leaves blanks where it dropped a word.
        DecodeCase{" Tengo un gato ", "Tengo un gato"},
        DecodeCase{"trailing backslash \\", "trailing backslash"}));

// None of these texts starts or ends with a blank, because decoding strips plain outer blanks and
// the round trip would not be exact.
TEST(ApertiumStream, DecodingAnEncodedTextGivesItBack) {
    const std::vector<std::string> texts = {
        "Price: ^5$ / \\ @home <b> [x] {y}",
        "Line one\nLine two\n\n\tindented",
        "C# and ~tilde and #tag",
        "混合 text with 中文 and 😀 emoji",
    };
    for (const auto& text : texts) EXPECT_EQ(decodeBlock(encodeBlock(text)), text) << text;
}

TEST(ApertiumStream, DecodingRepairsInvalidUtf8) {
    // FF never occurs in UTF-8, so it turns into U+FFFD, the bytes EF BF BD. The literals are
    // split because c is a hex digit and would be read as part of the escape.
    EXPECT_EQ(decodeBlock("ab\xff" "c"), "ab\xEF\xBF\xBD" "c");
}

TEST(ModeFile, InstalledModeBecomesANullFlushPipeline) {
    auto stages = nullFlushStages(
        "lt-proc '/usr/share/apertium/apertium-eng-spa/eng-spa.automorf.bin' | apertium-tagger -g $2 "
        "'/usr/share/apertium/apertium-eng-spa/eng-spa.prob' | apertium-pretransfer | lt-proc $1 "
        "'/usr/share/apertium/apertium-eng-spa/eng-spa.autogen.bin' | lt-proc -z -p \"/data/with space.bin\"\n");
    ASSERT_TRUE(stages) << stages.error().message();
    // Each program gets -z right after its name, once only, as the last stage already had it. The
    // $1 becomes -n, the $2 disappears, and quotes are resolved so that a path with a space stays
    // one argument.
    const std::vector<Stage> expected = {
        {"lt-proc", "-z", "/usr/share/apertium/apertium-eng-spa/eng-spa.automorf.bin"},
        {"apertium-tagger", "-z", "-g", "/usr/share/apertium/apertium-eng-spa/eng-spa.prob"},
        {"apertium-pretransfer", "-z"},
        {"lt-proc", "-z", "-n", "/usr/share/apertium/apertium-eng-spa/eng-spa.autogen.bin"},
        {"lt-proc", "-z", "-p", "/data/with space.bin"},
    };
    EXPECT_EQ(*stages, expected);
}

TEST(ModeFile, ShellSyntaxBeyondAPipelineIsRefused) {
    for (const char* line : {"lt-proc a > out", "lt-proc a; rm -rf x", "lt-proc $(echo a)", "lt-proc `echo a`",
                             "lt-proc $HOME", "lt-proc 'unclosed", "lt-proc a | | b", "lt-proc a |", "",
                             "lt-proc *.bin", "lt-proc \"$1\"", "a && b"}) {
        auto stages = nullFlushStages(line);
        EXPECT_FALSE(stages) << line;
        // EXPECT_FALSE does not end the test, so the error is read only when there is one.
        if (!stages) {
            EXPECT_EQ(stages.error().message(), "翻译资源的配置无法识别。");
        }
    }
}

TEST(ModeFile, OnlyPlainPairModesCountAndTheirCodesBecomeMinimalTags) {
    // The process id keeps test programs running at the same time out of each other's directory.
    auto dir = std::filesystem::temp_directory_path() / ("corvantine-modes-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    for (const char* name : {"eng-spa.mode", "spa-eng.mode", "eng-cat.mode", "eng-cat_valencia.mode",
                             "spa-eng_US.mode", "eng-spa-tagger.mode", "README", "nob-nno.mode"}) {
        std::ofstream(dir / name) << "cat\n";
    }
    auto modes = listPairModes(dir);
    std::vector<std::pair<std::string, std::string>> pairs;
    for (const auto& m : modes) pairs.emplace_back(m.source, m.target);
    // The order follows the file names, not the tags: nob-nno sorts before spa-eng, although es
    // would come before nb. Names with a variant or a third part are left out.
    EXPECT_EQ(pairs, (std::vector<std::pair<std::string, std::string>>{
                         {"en", "ca"}, {"en", "es"}, {"nb", "nn"}, {"es", "en"}}));
    ASSERT_NE(findMode(modes, "en-US", "es"), nullptr);
    EXPECT_EQ(findMode(modes, "en-US", "es")->file.filename(), "eng-spa.mode");
    // Direction counts: eng-cat.mode exists, but it does not serve Catalan to English.
    EXPECT_EQ(findMode(modes, "ca", "en"), nullptr);
    EXPECT_TRUE(listPairModes(dir / "missing").empty());
    std::filesystem::remove_all(dir);
}

TEST(PackageSource, CandidateNamesCoverDebiansSpellingsInBothOrders) {
    auto names = candidatePackages("en-US", "es");
    // Makes the indexing below valid; only the first two places are fixed, the two-letter
    // spellings may stand anywhere.
    ASSERT_GE(names.size(), 4u);
    EXPECT_EQ(names[0], "apertium-eng-spa");
    EXPECT_EQ(names[1], "apertium-spa-eng");
    EXPECT_NE(std::find(names.begin(), names.end(), "apertium-en-es"), names.end());
    EXPECT_NE(std::find(names.begin(), names.end(), "apertium-es-en"), names.end());
    EXPECT_EQ(candidatePackages("zh-Hans", "en").front(), "apertium-zho-eng");
    EXPECT_TRUE(candidatePackages("not a tag", "en").empty());
    EXPECT_TRUE(candidatePackages("en", "").empty());
}

}  // namespace
