/*
 * Renders translation jobs through a scripted engine and checks both the result and the strings
 * the engine was sent. The helper run spawns render on a fresh ManualLoop; render reaches the
 * engine through translatorFor, and fakeTranslate records the text and lets `answer` choose the
 * reply. Terms arrive there as placeholders whose eight digits the tests cannot predict, so shape
 * reduces them to "<number>" before comparing. Faults are scripted by treating call 0, the whole
 * text, differently from later calls, the pieces. The closing test compares random cases with
 * referenceShape, a second, plain implementation.
 */
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <random>
#include <regex>

#include <unicode/regex.h>
#include <unicode/uniset.h>
#include <unicode/unistr.h>
#include <string>
#include <utility>
#include <vector>

#include "runtime/Text.h"
#include "studio/TranslationJob.h"
#include "testing/ManualLoop.h"

using namespace corvantine;
using namespace std::chrono_literals;
using corvantine::testing::ManualLoop;

namespace {

// A placeholder as render writes it: marker letters, 8 hexadecimal digits, "T", the
// segment number, "X".
const std::regex kPlaceholder("ZQ[0-9A-F]{8}T([0-9]+)X");

// A scripted translation engine. Every call is recorded; `answer` decides the reply.
// The reply arrives in a later turn of the loop, as a real engine's would.
struct FakeEngine {
    std::vector<std::string> calls;
    // Echoes by default, so placeholders survive and the result shows just what render itself
    // changed.
    std::function<Result<std::string>(const std::string&, std::size_t call)> answer =
        [](const std::string& text, std::size_t) { return Result<std::string>(text); };
    // Zero skips the sleep. Any longer delay needs a test that advances or cancels its own loop,
    // because run does neither.
    MainLoop::Duration delay{0};
};

// Completes inside the start call itself. The returned function is empty because the reply has
// already been given by then.
CallbackAwaiter<std::string>::Start replyAtOnce(Result<std::string> reply) {
    return [reply](MainLoop&, Completion<std::string> done) {
        done(reply);
        return std::function<void()>{};
    };
}

// The text is recorded and the reply chosen before any delay, so a call that is cancelled while
// sleeping still counts in `calls`. The text is taken by value and lives in the coroutine; the
// engine is only pointed to and must outlive the task.
Task<Result<std::string>> fakeTranslate(FakeEngine* engine, std::string text) {
    engine->calls.push_back(text);
    // The push comes first, so the new text's index is size - 1: the first call is number 0.
    Result<std::string> reply = engine->answer(text, engine->calls.size() - 1);
    if (engine->delay > MainLoop::Duration{0}) {
        auto slept = co_await sleepFor(engine->delay);
        // An interrupted sleep becomes the engine's reply, error and all. The cancellation test
        // depends on this error reaching render.
        if (!slept) co_return fail(slept.error());
    }
    // Built outside the co_await expression: GCC 12 destroys a capturing lambda that is a
    // temporary of that expression twice.
    auto answer = awaitCallback<std::string>(replyAtOnce(std::move(reply)));
    Result<std::string> answered = co_await answer;
    co_return answered;
}

TranslateFunction translatorFor(FakeEngine& engine) {
    // Holds a pointer, not a copy, so that the test sees the recorded calls in its own engine,
    // which has to outlive the render.
    return [engine = &engine](std::string text) { return fakeTranslate(engine, std::move(text)); };
}

TranslationJob job(std::string source, std::vector<GlossaryEntry> glossary, std::string target = "en") {
    // The source language is "en" for exactly "zh" and "zh" for every other target, "zh-Hant"
    // included. Braced initialisers are evaluated left to right, so the comparison reads target
    // before it is moved from.
    return TranslationJob{Uuid::make(), std::move(source), target == "zh" ? "en" : "zh", std::move(target),
                          std::move(glossary)};
}

Result<std::string> run(TranslationJob j, FakeEngine& engine) {
    ManualLoop loop;
    std::optional<Result<std::string>> out;
    spawn(loop, render(std::move(j), translatorFor(engine)), [&](Result<std::string> r) { out = std::move(r); });
    loop.runUntilIdle();
    // An empty `out` means the callback never ran. Reporting that as a failure keeps a stuck
    // render from turning into a read of an empty optional.
    if (!out) return fail("render did not finish");
    return *out;
}

// Replaces each known phrase, like a tiny dictionary engine.
std::string substitute(std::string text, const std::vector<std::pair<std::string, std::string>>& phrases) {
    for (const auto& [from, to] : phrases) {
        // Searching resumes behind the inserted text, so a replacement that contains its own
        // phrase is not replaced again. The phrase must not be empty, since an empty one is found
        // at every position and the loop would not end.
        for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
            text.replace(at, from.size(), to);
        }
    }
    return text;
}

std::string withoutPlaceholders(const std::string& text) { return std::regex_replace(text, kPlaceholder, ""); }

// The protected text with every placeholder written as "<i>".
std::string shape(const std::string& text) { return std::regex_replace(text, kPlaceholder, "<$1>"); }

}  // namespace

TEST(Render, TermBetweenChineseCharactersIsProtectedAndKeptAsWritten) {
    FakeEngine engine;
    engine.answer = [](const std::string& text, std::size_t) {
        return Result<std::string>(substitute(text, {{"我在", "I stream in "}, {"里直播", " now"}}));
    };
    auto result = run(job("我在OBS里直播", {{"OBS", "OBS"}}), engine);
    ASSERT_TRUE(result) << result.error().message();
    EXPECT_EQ(*result, "I stream in OBS now");
    ASSERT_EQ(engine.calls.size(), 1u);
    // Plain pieces and terms share one numbering: "我在" is segment 0, the term 1 and "里直播" 2.
    EXPECT_EQ(shape(engine.calls[0]), "我在<1>里直播");
    EXPECT_EQ(engine.calls[0].find("OBS"), std::string::npos);
}

TEST(Render, WordBoundariesCountOnlyLatinGreekCyrillicLettersAndDigits) {
    struct Case {
        std::string text;
        std::string protectedShape;  // what the engine receives; placeholders as <i>
    } cases[] = {
        {"category", "category"},           // the following letter blocks the match
        {"bobcat", "bobcat"},               // the preceding letter blocks it
        {"cat1", "cat1"},                   // digits count as letters
        {"a cat.", "a <1>."},               // a full stop does not
        {"Cat, cat", "<0>, <2>"},            // case-insensitive, every occurrence
        {"猫cat猫", "猫<1>猫"},              // Chinese neighbours are not in the class
        {"catδ", "catδ"},                   // Greek letter
        {"кcat", "кcat"},                   // Cyrillic letter
        {"😀cat😀", "😀<1>😀"},             // positions beyond the BMP stay aligned
        {"cat_x", "<0>_x"},                 // underscore is not in the class
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        FakeEngine engine;
        auto result = run(job(c.text, {{"cat", "猫"}}), engine);
        ASSERT_TRUE(result) << result.error().message();
        ASSERT_EQ(engine.calls.size(), 1u);
        // The numbers show where plain text was cut. In "Cat, cat" the comma and space form
        // segment 1, so the two terms are 0 and 2.
        EXPECT_EQ(shape(engine.calls[0]), c.protectedShape);
        // The engine echoes; every placeholder comes back as the target.
        EXPECT_EQ(*result, std::regex_replace(c.protectedShape, std::regex("<[0-9]+>"), "猫"));
    }
}

TEST(Render, TermsEndingInOtherCharactersHaveNoBoundaryOnThatSide) {
    // "C++" starts with a letter (look-behind) but ends with "+" (no look-ahead).
    FakeEngine engine;
    auto result = run(job("用C++写，不是aC++或C++x", {{"C++", "C++"}}), engine);
    ASSERT_TRUE(result) << result.error().message();
    // "aC++" is blocked by the letter before it and stays inside plain segment 2, "写，不是aC++或".
    // "C++x" does match, because nothing guards the side that ends in "+", and becomes segment 3.
    EXPECT_EQ(shape(engine.calls[0]), "用<1>写，不是aC++或<3>x");
    EXPECT_EQ(*result, "用C++写，不是aC++或C++x");
}

TEST(Render, LongestSourceWinsAndEqualLengthsKeepTheirOrder) {
    FakeEngine engine;
    auto result = run(job("AI 翻译和AI", {{"AI", "A.I."}, {"AI 翻译", "AI translation"}}), engine);
    ASSERT_TRUE(result) << result.error().message();
    // At the start both sources fit, and "AI 翻译" wins with 5 characters against 2 although it is
    // listed second. If "AI" won there, " 翻译" would be left over as plain text.
    EXPECT_EQ(shape(engine.calls[0]), "<0>和<2>");
    EXPECT_EQ(*result, "AI translation和A.I.");

    // Two entries equal ignoring case (an unvalidated glossary): the first one counts.
    FakeEngine second;
    // The text spells the term exactly as the second entry does, yet the first entry supplies the
    // target: order decides, not the closer spelling.
    auto first = run(job("用ai", {{"AI", "first"}, {"ai", "second"}}), second);
    ASSERT_TRUE(first) << first.error().message();
    EXPECT_EQ(*first, "用first");
}

TEST(Render, CaseInsensitiveMatchInsertsTheTargetAsWritten) {
    FakeEngine engine;
    auto result = run(job("我用OBS直播，也用Obs录像", {{"obs", "OBS Studio"}}), engine);
    ASSERT_TRUE(result) << result.error().message();
    // The spelling found in the text is lost: "OBS" and "Obs" both come back with the target's own
    // capitals.
    EXPECT_EQ(*result, "我用OBS Studio直播，也用OBS Studio录像");
}

TEST(Render, TextThatIsOneTermIsAnsweredWithoutTheEngine) {
    for (std::string text : {"obs", "OBS", "Obs"}) {
        FakeEngine engine;
        auto result = run(job(text, {{"OBS", "OBS Studio"}}), engine);
        ASSERT_TRUE(result) << result.error().message();
        EXPECT_EQ(*result, "OBS Studio");
        // The whole text is a single term segment, so its target is already the full answer.
        EXPECT_TRUE(engine.calls.empty());
    }
    // With anything around it, the engine is asked.
    FakeEngine engine;
    // The full stop is a second segment. It holds no letter, but that only saves a call in the
    // fallback, not for the whole text.
    auto result = run(job("OBS。", {{"OBS", "OBS Studio"}}), engine);
    ASSERT_TRUE(result);
    EXPECT_EQ(engine.calls.size(), 1u);
}

TEST(Render, WithoutTermsTheWholeTextGoesToTheEngineUnchanged) {
    struct Case {
        const char* name;
        // The last row holds an empty source, which has to be ignored: as an alternative in an
        // expression it would match at every position.
        std::vector<GlossaryEntry> glossary;
    } cases[] = {
        {"empty glossary", {}},
        {"no term found", {{"OBS", "OBS"}}},
        {"only an empty source", {{"", "nothing"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeEngine engine;
        engine.answer = [](const std::string&, std::size_t) { return Result<std::string>("Hello"); };
        auto result = run(job("你好", c.glossary), engine);
        ASSERT_TRUE(result);
        EXPECT_EQ(*result, "Hello");
        // Compares the raw strings, not their shape, so a marker added to the text would show up
        // here.
        EXPECT_EQ(engine.calls, (std::vector<std::string>{"你好"}));
    }
}

// Several terms hold regex syntax. "\E(" would close a \Q…\E quotation early, "a.b" must not match
// "axb", and "$1|^" must act neither as anchors nor as alternatives. The space, tab and "#" must
// count as ordinary characters too.
TEST(Render, TermsAreMatchedLiterallyWhateverTheirCharacters) {
    struct Case {
        std::string term, text, protectedShape;
    } cases[] = {
        {"a.b", "axb和a.b", "axb和<1>"},
        {"\\E(", "写\\E(吧", "写<1>吧"},
        {"\\Q[x]", "写\\Q[x]吧[x]", "写<1>吧[x]"},
        {"(?i)", "写(?i)吧", "写<1>吧"},
        {"$1|^", "写$1|^吧$1", "写<1>吧$1"},
        {"a b", "写a b吧ab", "写<1>吧ab"},
        {"x\ty", "写x\ty吧", "写<1>吧"},
        {"#{}", "写#{}吧", "写<1>吧"},
        {"直播\u3000间", "写直播\u3000间吧", "写<1>吧"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.term);
        FakeEngine engine;
        auto result = run(job(c.text, {{c.term, "T"}}), engine);
        ASSERT_TRUE(result) << result.error().message();
        ASSERT_EQ(engine.calls.size(), 1u);
        EXPECT_EQ(shape(engine.calls[0]), c.protectedShape);
    }
}

// When the placeholder is missing from the reply, render sends the plain pieces one at a time and
// puts the targets between them itself. The joint is a space for "en", "de-DE" and "und" and
// nothing for "zh", "zh-Hant" and "ja", so a script or region after the language code does not
// alter the choice.
TEST(Render, LostPlaceholderFallsBackToPieceByPieceJoinedForTheTargetLanguage) {
    struct Case {
        std::string target, expected;
    } cases[] = {
        {"en", "[我用] OBS [直播]"},
        {"de-DE", "[我用] OBS [直播]"},
        {"zh", "[我用]OBS[直播]"},
        {"zh-Hant", "[我用]OBS[直播]"},
        {"ja", "[我用]OBS[直播]"},
        {"und", "[我用] OBS [直播]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        FakeEngine engine;
        // Piece replies end in a space on purpose. Expecting "[我用]OBS[直播]" for "zh" shows that
        // they are trimmed before joining; otherwise a space would remain in front of "OBS".
        engine.answer = [](const std::string& text, std::size_t call) {
            // The engine drops placeholders from the whole text; pieces come back bracketed.
            return Result<std::string>(call == 0 ? withoutPlaceholders(text) : "[" + text + "] ");
        };
        auto result = run(job("我用OBS直播", {{"OBS", "OBS"}}, c.target), engine);
        ASSERT_TRUE(result) << result.error().message();
        EXPECT_EQ(*result, c.expected);
        // One call for the whole text and one for each plain piece; the term is not sent.
        EXPECT_EQ(engine.calls.size(), 3u);
        // EXPECT_EQ lets the test go on after a mismatch, so the size is tested again before
        // indexing.
        if (engine.calls.size() == 3) {
            EXPECT_EQ(engine.calls[1], "我用");
            EXPECT_EQ(engine.calls[2], "直播");
        }
    }
}

// Each row alters the reply to "我用" plus placeholder 1. Zero or two copies of it are refused, and
// so are a lower-cased marker and "T01X", since neither is the exact text that was sent. In the
// last row the reply gains a second "我用" and a marker that stops at "T"; that is no placeholder,
// so the one whole copy still counts as exactly one.
TEST(Render, OnlyExactlyOnePlaceholderPerTermIsAccepted) {
    struct Case {
        const char* name;
        std::function<std::string(const std::string&)> engine;
        bool fallsBack;
    } cases[] = {
        {"kept", [](const std::string& t) { return t; }, false},
        {"dropped", [](const std::string& t) { return withoutPlaceholders(t); }, true},
        {"duplicated", [](const std::string& t) { return t + t; }, true},
        {"lower-cased",
         [](const std::string& t) {
             std::string out = t;
             // The text holds UTF-8 bytes above 127, which are negative where char is signed, and
             // tolower is undefined for negative values other than EOF. Hence the cast to unsigned
             // char.
             for (char& ch : out) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
             return out;
         },
         true},
        {"renumbered", [](const std::string& t) { return std::regex_replace(t, std::regex("T1X"), "T01X"); }, true},
        {"marker without number kept as text",
         [](const std::string& t) { return t + std::regex_replace(t, std::regex("(ZQ[0-9A-F]{8}T).*"), "$1"); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeEngine engine;
        engine.answer = [&c](const std::string& text, std::size_t call) {
            return Result<std::string>(call == 0 ? c.engine(text) : "<" + text + ">");
        };
        auto result = run(job("我用OBS", {{"OBS", "OBS"}}), engine);
        ASSERT_TRUE(result) << result.error().message();
        // The fallback adds one call, for "我用"; the term at the end leaves no piece after it.
        EXPECT_EQ(engine.calls.size(), c.fallsBack ? 2u : 1u);
        if (c.fallsBack) {
            EXPECT_EQ(*result, "<我用> OBS");
        }
    }
}

TEST(Render, PlaceholdersOneAndElevenAreNeverConfused) {
    // Terms at segments 1, 3, …, 11, each with its own target.
    const std::vector<GlossaryEntry> glossary = {{"a", "A!"}, {"b", "B!"}, {"c", "C!"},
                                                 {"d", "D!"}, {"e", "E!"}, {"f", "F!"}};
    // The thirteen segments alternate between "和" at the even numbers 0 to 12 and a term at the
    // odd ones.
    const std::string text = "和a和b和c和d和e和f和";

    FakeEngine echo;
    auto result = run(job(text, glossary), echo);
    ASSERT_TRUE(result) << result.error().message();
    EXPECT_EQ(shape(echo.calls[0]), "和<1>和<3>和<5>和<7>和<9>和<11>和");
    EXPECT_EQ(*result, "和A!和B!和C!和D!和E!和F!和");

    // Dropping placeholder 1 while 11 stays must be noticed, and so must a second 11
    // standing in for a lost 1.
    const std::vector<std::function<std::string(std::string)>> faults = {
        [](std::string t) { return std::regex_replace(t, std::regex("T1X"), ""); },
        [](std::string t) {
            std::smatch eleven;
            std::regex_search(t, eleven, std::regex("ZQ[0-9A-F]{8}T11X"));
            // Number 11 now occurs twice and number 1 not at all, while the total is still six.
            // Only a check of each number by itself notices this.
            return std::regex_replace(t, std::regex("ZQ[0-9A-F]{8}T1X"), eleven.str());
        },
    };
    for (const auto& fault : faults) {
        FakeEngine engine;
        engine.answer = [&fault](const std::string& t, std::size_t call) {
            return Result<std::string>(call == 0 ? fault(t) : t);
        };
        auto fallback = run(job(text, glossary), engine);
        ASSERT_TRUE(fallback) << fallback.error().message();
        // The spaces come from joining the pieces for "en" and prove that the faulty first reply
        // was thrown away.
        EXPECT_EQ(*fallback, "和 A! 和 B! 和 C! 和 D! 和 E! 和 F! 和");
        EXPECT_EQ(engine.calls.size(), 8u);  // the whole text, then the seven plain pieces
    }
}

TEST(Render, FallbackLeavesPiecesWithoutLettersOrDigitsUntranslatedAndDropsBlankOnes) {
    FakeEngine engine;
    engine.answer = [](const std::string& text, std::size_t call) {
        // Any piece that was sent would leave the word "translated" in the result.
        return Result<std::string>(call == 0 ? withoutPlaceholders(text) : "translated");
    };
    // The plain pieces are "，", "！ " and " \n ". The first two have no letter or digit and are
    // kept, the second trimmed to "！"; the third is blank and vanishes, so only the joining space
    // stands between the last two terms.
    auto result = run(job("OBS，AI！ OBS \n AI", {{"OBS", "OBS"}, {"AI", "AI"}}), engine);
    ASSERT_TRUE(result) << result.error().message();
    EXPECT_EQ(*result, "OBS ， AI ！ OBS AI");
    EXPECT_EQ(engine.calls.size(), 1u);  // no piece had anything to translate
}

TEST(Render, EngineFailuresFailTheRender) {
    struct Case {
        const char* name;
        std::string text;
        // Counted from 0 like the engine's calls. With 2, the whole text loses its placeholder,
        // "我用" succeeds and "直播" fails, which must fail the render although one piece is done.
        std::size_t failingCall;
    } cases[] = {
        {"without terms", "你好", 0},
        {"protected text", "我用OBS直播", 0},
        {"a piece of the fallback", "我用OBS直播", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeEngine engine;
        engine.answer = [&c](const std::string& text, std::size_t call) -> Result<std::string> {
            if (call == c.failingCall) return fail("引擎出错");
            return call == 0 ? withoutPlaceholders(text) : text;
        };
        auto result = run(job(c.text, {{"OBS", "OBS"}}), engine);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().message(), "引擎出错");
        // Nothing is asked after the failure. In the second row this also shows that an engine
        // error does not start the fallback, which is meant for lost placeholders.
        EXPECT_EQ(engine.calls.size(), c.failingCall + 1);
    }
}

TEST(Render, CancellationWhileTheEngineWorksEndsWithTheCancellationError) {
    ManualLoop loop;
    FakeEngine engine;
    // The loop's clock is not advanced in this test, so the engine stays asleep until the
    // cancellation.
    engine.delay = 5s;
    std::optional<Result<std::string>> out;
    auto handle = spawn(loop, render(job("我用OBS直播", {{"OBS", "OBS"}}), translatorFor(engine)),
                        [&](Result<std::string> r) { out = std::move(r); });
    loop.runUntilIdle();
    EXPECT_FALSE(out.has_value());
    handle.cancel();
    // The loop has to run again for the cancelled render to finish and call back.
    loop.runUntilIdle();
    ASSERT_TRUE(out.has_value());
    ASSERT_FALSE(*out);
    EXPECT_TRUE(out->error().isCancellation());
    // A cancelled call must not be taken for a lost placeholder: no piece is sent afterwards.
    EXPECT_EQ(engine.calls.size(), 1u);
}

TEST(Render, EachRenderUsesItsOwnGlossaryWhateverWasCompiledBefore) {
    // The same sources compile to the same expression; targets and sources still come
    // from the job at hand.
    struct Case {
        std::vector<GlossaryEntry> glossary;
        std::string expected;
    } cases[] = {
        {{{"OBS", "first"}, {"直播", "live"}}, "用first来live"},
        {{{"OBS", "second"}, {"直播", "stream"}}, "用second来stream"},
        {{{"OBS", "first"}, {"直播", "live"}}, "用first来live"},
        {{{"直播", "live"}}, "用OBS来live"},
        {{{"OBS", "third"}}, "用third来直播"},
    };
    // The order of the rows matters. The third repeats the first after the second has used the
    // same sources with other targets, so targets remembered along with an expression would show
    // up as "second" or "stream".
    for (const auto& c : cases) {
        FakeEngine engine;
        auto result = run(job("用OBS来直播", c.glossary), engine);
        ASSERT_TRUE(result) << result.error().message();
        EXPECT_EQ(*result, c.expected);
    }
}

TEST(Render, HugeGlossaryIsHandledWithoutHarm) {
    // Far beyond what validation lets through: 100 entries of 10,000 characters.
    std::vector<GlossaryEntry> glossary;
    for (int i = 0; i < 100; ++i) {
        glossary.push_back({std::string(10'000, static_cast<char>('a' + i % 26)) + std::to_string(i), "t"});
    }
    // Entry 42 is 10,000 times "q" ('a' + 42 % 26 = 16) followed by "42". Entries 16, 68 and 94
    // begin with the same run, so only the final digits tell them apart.
    const std::string text = "开始" + glossary[42].source + "结束";
    FakeEngine engine;
    auto result = run(job(text, glossary), engine);
    ASSERT_TRUE(result) << result.error().message();
    EXPECT_EQ(*result, "开始t结束");
    EXPECT_EQ(shape(engine.calls.at(0)), "开始<1>结束");
}

namespace {

// The procedure as first described, written plainly: one alternative per entry with its
// own guards. What render sends to the engine must have exactly this shape.
std::string referenceShape(const std::string& text, const std::vector<GlossaryEntry>& glossary) {
    const icu::UnicodeString letterClass(u"[\\p{Latin}\\p{Greek}\\p{Cyrillic}\\p{Nd}]");
    UErrorCode status = U_ZERO_ERROR;
    icu::UnicodeSet letters(letterClass, status);
    std::vector<GlossaryEntry> sorted = glossary;
    // In an alternation the first alternative that matches wins, so this order is the priority.
    // The stable sort leaves sources of equal length in glossary order.
    std::stable_sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) {
        // The parameter called text does not hide the namespace, because a name in front of "::"
        // is looked up among namespaces and types only.
        return text::characterCount(a.source) > text::characterCount(b.source);
    });
    icu::UnicodeString pattern;
    for (const auto& entry : sorted) {
        icu::UnicodeString term = icu::UnicodeString::fromUTF8(entry.source);
        if (!pattern.isEmpty()) pattern.append(u'|');
        if (letters.contains(term.char32At(0))) pattern.append(u"(?<!").append(letterClass).append(u')');
        pattern.append(u"\\Q").append(term).append(u"\\E");  // the generated terms hold no "\E"
        // char32At gives the whole code point even when the index falls on the second half of a
        // surrogate pair, so a final character beyond the BMP is classified correctly.
        if (letters.contains(term.char32At(term.length() - 1))) pattern.append(u"(?!").append(letterClass).append(u')');
    }
    UParseError where{};
    std::unique_ptr<icu::RegexPattern> expression(
        icu::RegexPattern::compile(pattern, UREGEX_CASE_INSENSITIVE, where, status));
    icu::UnicodeString source = icu::UnicodeString::fromUTF8(text);
    // The matcher refers to `source` without copying it, so the string must stay alive and
    // unchanged until the last find.
    std::unique_ptr<icu::RegexMatcher> matcher(expression->matcher(source, status));
    std::string shape;
    std::size_t segments = 0;
    // The end of the last accepted term, in UTF-16 units like the matcher's positions.
    int32_t cursor = 0;
    while (matcher->find(status)) {
        std::string matched;
        source.tempSubStringBetween(matcher->start(status), matcher->end(status)).toUTF8String(matched);
        auto entry = std::find_if(sorted.begin(), sorted.end(), [&](const auto& e) {
            return text::foldCase(e.source) == text::foldCase(matched);
        });
        // The cursor stays where it is, so text without an entry simply becomes part of the next
        // plain piece.
        if (entry == sorted.end()) continue;
        // Plain text takes a number only if there is some. Two adjacent terms at the start are
        // therefore 0 and 1.
        if (cursor < matcher->start(status)) {
            source.tempSubStringBetween(cursor, matcher->start(status)).toUTF8String(shape);
            ++segments;
        }
        shape += "<" + std::to_string(segments++) + ">";
        cursor = matcher->end(status);
    }
    if (segments == 0) return text;
    // The tail needs no number, since no placeholder follows it. It is empty when the text ends
    // with a term.
    source.tempSubString(cursor).toUTF8String(shape);
    return shape;
}

}  // namespace

TEST(Render, MatchesTheProcedureWithOneGuardedAlternativePerEntry) {
    // Random glossaries whose entries start and end with letters, digits, Chinese
    // characters and punctuation in every order, over random texts of the same pieces.
    const std::vector<std::string> pieces = {"a", "B", "é", "7", "猫", "狗", "-", " ", "δ", "ж", "。"};
    // The seed is fixed and the standard prescribes this generator's output. Using the raw numbers
    // with % instead of a distribution, whose results vary between libraries, gives the same cases
    // everywhere.
    std::mt19937 random(20240611);
    auto word = [&](std::size_t maxLength) {
        std::string out;
        // At least one piece, because referenceShape reads the first and last character of each
        // source.
        std::size_t length = 1 + random() % maxLength;
        for (std::size_t i = 0; i < length; ++i) out += pieces[random() % pieces.size()];
        return out;
    };
    int compared = 0;
    int withTerms = 0;
    for (int round = 0; round < 300; ++round) {
        std::vector<GlossaryEntry> glossary;
        std::size_t entries = 1 + random() % 12;
        for (std::size_t i = 0; i < entries; ++i) glossary.push_back({word(4), "T" + std::to_string(i)});
        std::string text = word(30);
        const std::string expected = referenceShape(text, glossary);
        // A low estimate: a text whose only term stands at the very start has "<0>" but no "<1>"
        // and is not counted.
        if (expected.find("<1>") != std::string::npos) ++withTerms;
        SCOPED_TRACE(text);
        FakeEngine engine;
        auto result = run(job(text, glossary), engine);
        ASSERT_TRUE(result) << result.error().message();
        if (engine.calls.empty()) {
            EXPECT_EQ(expected, "<0>");  // the whole text was one term
        } else {
            ASSERT_EQ(engine.calls.size(), 1u);
            EXPECT_EQ(shape(engine.calls[0]), expected);
            ++compared;
        }
    }
    // Both limits keep the comparison meaningful: agreement would prove little if most rounds
    // skipped the engine or contained no term.
    EXPECT_GT(compared, 200);
    EXPECT_GT(withTerms, 100);
}
