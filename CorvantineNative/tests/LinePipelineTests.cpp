// The line pipeline: submitting, the limits, the single worker, translation with its
// 120-second guard, speaking or subtitling, holding and withdrawing — against the fakes,
// in virtual time. The test answers translations the way the translation host does.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "testing/StudioHarness.h"
#include "testing/StudioTestAccess.h"

using namespace corvantine;
using namespace corvantine::testing;
using namespace std::chrono_literals;

namespace {

// The guard test compares this text exactly, both with the held line's reason and with the
// studio's notice.
constexpr const char* kTimeout = "语言资源准备超时，请检查系统翻译语言下载后重试。";

// The count is of copies, not bytes: 500 copies of an e with a combining accent are 500 perceived
// characters but 1500 bytes.
std::string repeat(const std::string& piece, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i) out += piece;
    return out;
}

// Each test gets a fresh harness and studio, and starts out muted. The pointer is borrowed from
// the harness, which has to outlive it. Tests that need several independent runs build their own
// harness inside a loop instead of reusing this one.
struct PipelineTest : ::testing::Test {
    StudioHarness h;
    Studio* s = nullptr;

    void SetUp() override {
        h.useStandardDevices();
        s = &h.makeStudio();
    }
    // Idle but speaking: lines go to the virtual microphone.
    void speak() {
        // The destination is fixed when a line is submitted, so a test has to call this before
        // submitting whatever it wants spoken.
        s->setMuted(false);
        // A failed assertion here leaves only this helper; the calling test carries on with its
        // next statement.
        ASSERT_EQ(s->activeOutput(), StudioHarness::virtualOutput());
    }
    // Looks the line up again on each call, so it shows the current state and whichever line now
    // has that index. An index past the end throws, which fails the test.
    const Line& line(std::size_t index) { return s->lines().at(index); }
    // A snapshot in list order, so one comparison checks the number of lines, their order and
    // their states.
    std::vector<Delivery> states() {
        std::vector<Delivery> out;
        for (const auto& l : s->lines()) out.push_back(l.state);
        return out;
    }
};

// Builds a line that can be put straight into the list without passing through submit or the
// worker. Each gets a fresh id, so lines with equal text can still be told apart. The caller picks
// the state, and the test for the 201st line also passes one that is still waiting.
Line finishedLine(const std::string& text, Delivery state, MainLoop::WallTime created) {
    Line line;
    line.id = Uuid::make();
    line.created = created;
    line.source = text;
    line.sourceLanguage = "zh";
    line.targetLanguage = "en";
    line.target = "done";
    line.state = state;
    return line;
}

}  // namespace

// ------------------------------------------------------------------ submit and limits

TEST_F(PipelineTest, BlankTextIsRefusedSilentlyAndOtherTextIsTrimmed) {
    // An old notice is planted so that a silent refusal can be seen: blank text must leave it
    // standing, while the accepted text further down clears it.
    s->setNotice("旧的提示");
    // The last entry is an ideographic space and a line separator, each three bytes in UTF-8, so
    // trimming has to recognise Unicode white space and not just ASCII.
    for (const char* blank : {"", "   ", " \n\t\r\n ", "\u3000\u2028"}) {
        EXPECT_FALSE(s->submit(blank)) << blank;
        EXPECT_EQ(s->notice(), "旧的提示");
    }
    EXPECT_TRUE(s->lines().empty());

    EXPECT_TRUE(s->submit("\n  你好，世界 \u3000\n"));
    ASSERT_EQ(s->lines().size(), 1u);
    EXPECT_EQ(line(0).source, "你好，世界");
    EXPECT_EQ(line(0).state, Delivery::waiting);
    EXPECT_EQ(line(0).sourceLanguage, "zh");
    EXPECT_EQ(line(0).targetLanguage, "en");
    // Virtual time does not move between the submission and this check, so the two can be compared
    // for equality.
    EXPECT_EQ(line(0).created, h.loop.wallNow());
    EXPECT_FALSE(line(0).playbackDevice.has_value());  // muted
    EXPECT_EQ(s->notice(), "");
}

// Two separate limits apply. The family emoji is three 4-byte characters and two 3-byte joiners,
// 18 bytes in all, so 455 of them make 8190 bytes and fit in 8192, while 456 make 8208 and do not,
// although both are under 500 characters. The letter with a million marks is a single character of
// 2,000,001 bytes, so only the byte limit can refuse it.
TEST_F(PipelineTest, AtMost500UserPerceivedCharactersAnd8KiBAfterTrimming) {
    const std::string combined = "e\u0301";                   // é as two code points: one character
    const std::string family = "\U0001F468\u200D\U0001F469\u200D\U0001F467";  // one character, 18 bytes
    struct Case {
        const char* name;
        std::string text;
        bool accepted;
    } cases[] = {
        {"500 letters", repeat("a", 500), true},
        {"501 letters", repeat("a", 501), false},
        {"500 Chinese characters inside white space", "  \n" + repeat("好", 500) + " \n", true},
        {"501 Chinese characters", repeat("好", 501), false},
        {"500 combined accents", repeat(combined, 500), true},
        {"501 combined accents", repeat(combined, 501), false},
        {"455 emoji sequences: 8190 bytes", repeat(family, 455), true},
        {"456 emoji sequences: 8208 bytes", repeat(family, 456), false},
        {"one letter with a million combining marks", "a" + repeat("\u0301", 1'000'000), false},
    };
    for (const auto& c : cases) {
        s->setNotice("");
        // Withdrawn lines stay in the list as cancelled, so the size grows with each accepted case
        // and has to be compared with its value just before.
        const std::size_t before = s->lines().size();
        EXPECT_EQ(s->submit(c.text), c.accepted) << c.name;
        EXPECT_EQ(s->lines().size(), before + (c.accepted ? 1 : 0)) << c.name;
        // A refusal for too many bytes shows the same message as one for too many characters.
        EXPECT_EQ(s->notice(), c.accepted ? "" : "每段最多 500 个字符，请拆成短句。") << c.name;
        // Keep the queue short: withdraw what was accepted.
        s->stopAll("");
    }
}

// The limit counts lines not yet finished, including the one being translated, and not the length
// of the list.
TEST_F(PipelineTest, EightPendingLinesRefuseANinthUntilOneFinishes) {
    for (int i = 1; i <= 8; ++i) ASSERT_TRUE(s->submit("第" + std::to_string(i) + "句"));
    EXPECT_EQ(s->queueCount(), 8u);
    EXPECT_FALSE(s->submit("第九句"));
    EXPECT_EQ(s->notice(), "待播队列已满，此句未加入播出。");
    EXPECT_EQ(s->lines().size(), 8u);

    // The worker takes its first line only when the loop runs; before that there is no job to
    // answer.
    h.loop.runUntilIdle();
    ASSERT_TRUE(h.answerTranslation(std::string("Line one")));
    EXPECT_EQ(line(0).state, Delivery::subtitle);
    // Being muted, the first line ends as a subtitle as soon as it is answered. That leaves seven
    // pending, so one more fits and the next is refused again.
    EXPECT_EQ(s->queueCount(), 7u);
    EXPECT_TRUE(s->submit("第九句"));
    EXPECT_EQ(s->notice(), "");
    EXPECT_FALSE(s->submit("第十句"));
}

TEST_F(PipelineTest, A201stLineDropsTheOldestWhateverItsState) {
    // Waiting is the demanding case: the dropped line was still due for translation, so the worker
    // must pass over it and take the new one.
    for (Delivery oldest : {Delivery::played, Delivery::held, Delivery::cancelled, Delivery::subtitle,
                            Delivery::waiting}) {
        StudioHarness h2;
        h2.useStandardDevices();
        Studio& studio = h2.makeStudio();
        // Filling the list directly avoids the limit of eight pending lines and any translation
        // work.
        auto& lines = StudioTestAccess::lines(studio);
        for (int i = 0; i < 200; ++i) {
            lines.push_back(finishedLine("旧句 " + std::to_string(i), i == 0 ? oldest : Delivery::played,
                                         h2.loop.wallNow()));
        }
        const Uuid oldestId = lines.front().id;
        const Uuid secondId = lines[1].id;
        ASSERT_TRUE(studio.submit("新的一句"));
        // 200 lines plus the new one, less the oldest, is 200 again, and the former second line is
        // now at the front.
        ASSERT_EQ(studio.lines().size(), 200u);
        EXPECT_EQ(studio.lines().front().id, secondId);
        EXPECT_NE(studio.lines().front().id, oldestId);
        EXPECT_EQ(studio.lines().back().source, "新的一句");
        // The new line is the one translated, whatever the dropped one was.
        h2.loop.runUntilIdle();
        ASSERT_TRUE(studio.translationJob().has_value());
        EXPECT_EQ(studio.translationJob()->source, "新的一句");
    }
}

TEST_F(PipelineTest, ALineDroppedWhileBeingTranslatedIsSimplyNotUpdated) {
    ASSERT_TRUE(s->submit("正在翻译的一句"));
    h.loop.runUntilIdle();
    ASSERT_TRUE(s->translationJob().has_value());
    const Uuid first = line(0).id;
    auto& lines = StudioTestAccess::lines(*s);
    // With the line in translation this makes exactly 200, so the next submission pushes that line
    // out while its job is still open.
    for (int i = 0; i < 199; ++i) lines.push_back(finishedLine("旧句", Delivery::played, h.loop.wallNow()));
    ASSERT_TRUE(s->submit("下一句"));  // drops the line in translation
    ASSERT_EQ(s->lines().size(), 200u);
    EXPECT_NE(line(0).id, first);

    // The job outlives its line and still takes its answer, which must not land on the line that
    // has moved into the first position. Answering it also lets the worker go on to the next line.
    ASSERT_TRUE(h.answerTranslation(std::string("The one in translation")));
    for (const auto& l : s->lines()) EXPECT_NE(l.target, "The one in translation");
    ASSERT_TRUE(s->translationJob().has_value());
    EXPECT_EQ(s->translationJob()->source, "下一句");
    ASSERT_TRUE(h.answerTranslation(std::string("The next one")));
    EXPECT_EQ(s->lines().back().state, Delivery::subtitle);
    EXPECT_EQ(s->lines().back().target, "The next one");
}

// ------------------------------------------------------------------ the worker

TEST_F(PipelineTest, ASpokenLineGoesThroughEveryStateToPlayed) {
    StudioPreferences preferences{"zh", "en", "system:en-us", {{"直播", "livestream"}}, TalkMode::continuous};
    ASSERT_TRUE(s->savePreferences(preferences));
    speak();
    // Without a prepared answer a play stays open until the test answers it, which makes the
    // synthesizing and playing states observable. With the default answer a line runs through to
    // played by itself.
    h.broadcast->playAnswer.reset();
    ASSERT_TRUE(s->submit("我在直播"));
    EXPECT_EQ(line(0).playbackDevice, StudioHarness::virtualOutput());
    EXPECT_EQ(line(0).state, Delivery::waiting);
    h.loop.runUntilIdle();
    EXPECT_EQ(line(0).state, Delivery::translating);
    ASSERT_TRUE(s->translationJob().has_value());
    // Copied, because the studio's own job is emptied once it has been answered.
    const TranslationJob job = *s->translationJob();
    EXPECT_EQ(job.source, "我在直播");
    EXPECT_EQ(job.sourceLanguage, "zh");
    EXPECT_EQ(job.targetLanguage, "en");
    EXPECT_EQ(job.glossary, preferences.glossary);

    ASSERT_TRUE(h.answerTranslation(std::string(" I am on a livestream ")));
    EXPECT_EQ(line(0).state, Delivery::synthesizing);
    EXPECT_EQ(line(0).target, " I am on a livestream ");  // kept as returned
    ASSERT_EQ(h.broadcast->plays.size(), 1u);
    const auto& play = h.broadcast->plays[0];
    EXPECT_EQ(play.text, " I am on a livestream ");
    EXPECT_EQ(play.language, "en");
    EXPECT_EQ(play.voiceId, "system:en-us");
    EXPECT_EQ(play.output, StudioHarness::virtualOutput());

    h.broadcast->triggerStarted();
    EXPECT_EQ(line(0).state, Delivery::playing);
    h.broadcast->triggerStarted();  // audio may start more than once
    EXPECT_EQ(line(0).state, Delivery::playing);
    ASSERT_TRUE(h.broadcast->answerPlay({}));
    h.loop.runUntilIdle();
    EXPECT_EQ(line(0).state, Delivery::played);
    EXPECT_EQ(line(0).reason, "");
    EXPECT_EQ(s->queueCount(), 0u);
    EXPECT_FALSE(s->translationJob().has_value());
    EXPECT_EQ(h.loop.pendingTimers(), 0u);  // the answered job's guard is gone
}

TEST_F(PipelineTest, TwoLinesAreTranslatedAndSpokenStrictlyOneAfterTheOther) {
    speak();
    h.broadcast->playAnswer.reset();
    std::vector<std::string> jobs;
    s->setTranslationJobObserver([&] {
        // The observer can also be called when the job has been cleared, so only calls with a job
        // present are recorded.
        if (s->translationJob()) jobs.push_back(s->translationJob()->source);
    });
    ASSERT_TRUE(s->submit("第一句"));
    ASSERT_TRUE(s->submit("第二句"));
    h.loop.runUntilIdle();
    EXPECT_EQ(jobs, std::vector<std::string>{"第一句"});
    EXPECT_EQ(states(), (std::vector<Delivery>{Delivery::translating, Delivery::waiting}));

    ASSERT_TRUE(h.answerTranslation(std::string("First")));
    // The first is being spoken; the second is not even asked for yet.
    EXPECT_EQ(states(), (std::vector<Delivery>{Delivery::synthesizing, Delivery::waiting}));
    // No job is open while a line is being spoken. The second is published only after the first
    // play has ended and the loop has run.
    EXPECT_FALSE(s->translationJob().has_value());
    EXPECT_EQ(jobs.size(), 1u);

    ASSERT_TRUE(h.broadcast->answerPlay({}));
    h.loop.runUntilIdle();
    EXPECT_EQ(states(), (std::vector<Delivery>{Delivery::played, Delivery::translating}));
    EXPECT_EQ(jobs, (std::vector<std::string>{"第一句", "第二句"}));
    ASSERT_TRUE(h.answerTranslation(std::string("Second")));
    ASSERT_TRUE(h.broadcast->answerPlay({}));
    h.loop.runUntilIdle();
    EXPECT_EQ(states(), (std::vector<Delivery>{Delivery::played, Delivery::played}));
    ASSERT_EQ(h.broadcast->plays.size(), 2u);
    EXPECT_EQ(h.broadcast->plays[1].text, "Second");
}

// Whether a line is spoken or shown is decided at submission from the mute state of that moment,
// not when its turn comes.
TEST_F(PipelineTest, ALineSubmittedWhileMutedBecomesASubtitleEvenIfUnmutedBeforeItsTurn) {
    ASSERT_TRUE(s->submit("静音时说的"));
    ASSERT_TRUE(s->submit("也是静音时说的"));
    speak();  // unmuting does not withdraw anything
    h.loop.runUntilIdle();
    ASSERT_TRUE(h.answerTranslation(std::string("Said while muted")));
    ASSERT_TRUE(h.answerTranslation(std::string("Also said while muted")));
    EXPECT_EQ(states(), (std::vector<Delivery>{Delivery::subtitle, Delivery::subtitle}));
    EXPECT_EQ(line(1).target, "Also said while muted");
    EXPECT_TRUE(h.broadcast->plays.empty());

    ASSERT_TRUE(s->submit("取消静音后说的"));
    h.loop.runUntilIdle();
    ASSERT_TRUE(h.answerTranslation(std::string("Said aloud")));
    EXPECT_EQ(line(2).state, Delivery::played);
    EXPECT_EQ(h.broadcast->plays.size(), 1u);
}

TEST_F(PipelineTest, ASpeechFailureHoldsOnlyThatLine) {
    speak();
    h.broadcast->playAnswer.reset();
    ASSERT_TRUE(s->submit("说不出来的一句"));
    ASSERT_TRUE(s->submit("下一句"));
    h.loop.runUntilIdle();
    ASSERT_TRUE(h.answerTranslation(std::string("Unspeakable")));
    // The translation had already succeeded, so the line is held with its target text kept and the
    // speech error as its reason.
    ASSERT_TRUE(h.broadcast->answerPlay(fail("系统语音合成超时。")));
    h.loop.runUntilIdle();
    EXPECT_EQ(line(0).state, Delivery::held);
    EXPECT_EQ(line(0).reason, "系统语音合成超时。");
    EXPECT_EQ(line(0).target, "Unspeakable");
    EXPECT_EQ(s->notice(), "系统语音合成超时。");
    EXPECT_EQ(line(1).state, Delivery::translating);

    ASSERT_TRUE(h.answerTranslation(std::string("Next")));
    ASSERT_TRUE(h.broadcast->answerPlay({}));
    h.loop.runUntilIdle();
    EXPECT_EQ(states(), (std::vector<Delivery>{Delivery::held, Delivery::played}));
    EXPECT_EQ(line(1).reason, "");
}

TEST_F(PipelineTest, EmptyOrFailedTranslationsHoldTheLineAndTheWorkerGoesOn) {
    struct Case {
        const char* name;
        Result<std::string> answer;
        std::string reason;
    } cases[] = {
        {"empty", std::string(""), "未收到译文。"},
        {"white space only", std::string(" \n\t\u3000"), "未收到译文。"},
        {"failed", fail("系统翻译暂不可用。引擎没有回应。"), "系统翻译暂不可用。引擎没有回应。"},
    };
    for (const auto& c : cases) {
        StudioHarness h2;
        h2.useStandardDevices();
        Studio& studio = h2.makeStudio();
        ASSERT_TRUE(studio.submit("这句翻不出来")) << c.name;
        ASSERT_TRUE(studio.submit("这句可以")) << c.name;
        h2.loop.runUntilIdle();
        ASSERT_TRUE(h2.answerTranslation(c.answer)) << c.name;
        EXPECT_EQ(studio.lines()[0].state, Delivery::held) << c.name;
        EXPECT_EQ(studio.lines()[0].reason, c.reason) << c.name;
        EXPECT_EQ(studio.lines()[0].target, "") << c.name;
        EXPECT_EQ(studio.notice(), c.reason) << c.name;
        ASSERT_TRUE(h2.answerTranslation(std::string("This one works"))) << c.name;
        EXPECT_EQ(studio.lines()[1].state, Delivery::subtitle) << c.name;
    }
}

TEST_F(PipelineTest, The120SecondGuardHoldsTheLineAndALaterAnswerIsIgnored) {
    ASSERT_TRUE(s->submit("没有人翻译这句"));
    ASSERT_TRUE(s->submit("这句有人翻译"));
    h.loop.runUntilIdle();
    ASSERT_TRUE(s->translationJob().has_value());
    const Uuid first = s->translationJob()->id;

    // One millisecond short of the limit nothing may have changed; the next step reaches exactly
    // 120 seconds.
    h.loop.advance(119s + 999ms);
    EXPECT_EQ(line(0).state, Delivery::translating);
    EXPECT_EQ(s->notice(), "");
    h.loop.advance(1ms);
    EXPECT_EQ(line(0).state, Delivery::held);
    EXPECT_EQ(line(0).reason, kTimeout);
    EXPECT_EQ(s->notice(), kTimeout);
    ASSERT_TRUE(s->translationJob().has_value());
    // The timeout frees the worker at once, so the second line already has its own job, with a
    // guard of its own counting from now.
    EXPECT_NE(s->translationJob()->id, first);
    EXPECT_EQ(line(1).state, Delivery::translating);

    // Resolving by id is needed here, since the harness helper takes no id and the open job now
    // belongs to the second line.
    s->resolve(first, std::string("Too late"));  // the host finally answers the old job
    h.loop.runUntilIdle();
    EXPECT_EQ(line(0).state, Delivery::held);
    EXPECT_EQ(line(0).target, "");
    EXPECT_EQ(line(1).state, Delivery::translating);
    EXPECT_EQ(line(1).target, "");

    h.loop.advance(30s);
    ASSERT_TRUE(h.answerTranslation(std::string("Answered in time")));
    EXPECT_EQ(line(1).state, Delivery::subtitle);
    // An answered job leaves no guard behind to fire later.
    h.loop.advance(300s);
    EXPECT_EQ(line(1).state, Delivery::subtitle);
    EXPECT_EQ(line(1).reason, "");
    // Finishing a later line does not clear the notice.
    EXPECT_EQ(s->notice(), kTimeout);
}

TEST_F(PipelineTest, AnswersForAnyOtherJobAreIgnored) {
    ASSERT_TRUE(s->submit("一句"));
    h.loop.runUntilIdle();
    s->resolve(Uuid::make(), std::string("Foreign"));
    // A foreign failure is tried as well, because if it were accepted it would hold the line and
    // replace the notice.
    s->resolve(Uuid::make(), fail("外来的失败"));
    h.loop.runUntilIdle();
    EXPECT_EQ(line(0).state, Delivery::translating);
    EXPECT_TRUE(s->translationJob().has_value());
    EXPECT_EQ(s->notice(), "");
}

// ------------------------------------------------------------------ withdrawal

TEST_F(PipelineTest, LateResultsOfWithdrawnWorkChangeNothing) {
    // How far the first line has come when the work is withdrawn. The second is still waiting in
    // each case.
    enum class Step { translating, synthesizing, playing };
    struct Case {
        const char* name;
        Step step;
        std::function<void(Studio&)> withdraw;
        // Stopping withdraws the lines but leaves the studio unmuted; muting withdraws them and
        // stays in force.
        bool manuallyMuted;
    } cases[] = {
        {"stop while translating", Step::translating, [](Studio& s) { s.stopAll(""); }, false},
        {"mute while synthesizing", Step::synthesizing, [](Studio& s) { s.setMuted(true); }, true},
        {"stop while playing", Step::playing, [](Studio& s) { s.stopAll("已停止。"); }, false},
        {"mute while playing", Step::playing, [](Studio& s) { s.setMuted(true); }, true},
    };
    for (const auto& c : cases) {
        StudioHarness h2;
        h2.useStandardDevices();
        Studio& studio = h2.makeStudio();
        studio.setMuted(false);
        h2.broadcast->playAnswer.reset();
        ASSERT_TRUE(studio.submit("被撤回的一句")) << c.name;
        ASSERT_TRUE(studio.submit("也被撤回")) << c.name;
        h2.loop.runUntilIdle();
        // Saved now, because withdrawal empties the job and the late answer below needs its id.
        const Uuid job = studio.translationJob()->id;
        if (c.step != Step::translating) {
            ASSERT_TRUE(h2.answerTranslation(std::string("Withdrawn"))) << c.name;
        }
        if (c.step == Step::playing) h2.broadcast->triggerStarted();
        c.withdraw(studio);
        EXPECT_EQ(studio.manuallyMuted(), c.manuallyMuted) << c.name;
        EXPECT_EQ(studio.lines()[0].state, Delivery::cancelled) << c.name;
        EXPECT_EQ(studio.lines()[1].state, Delivery::cancelled) << c.name;
        EXPECT_FALSE(studio.translationJob().has_value()) << c.name;
        // The notice differs with the way of withdrawing, so it is recorded here and must be the
        // same after the late events.
        const std::string withdrawnNotice = studio.notice();
        h2.loop.runUntilIdle();

        // Everything late: the old job's answer, audio starting, the play's end.
        studio.resolve(job, std::string("Late"));
        h2.broadcast->triggerStarted();
        h2.broadcast->answerPlay({});
        h2.loop.runUntilIdle();
        EXPECT_EQ(studio.lines()[0].state, Delivery::cancelled) << c.name;
        EXPECT_EQ(studio.lines()[1].state, Delivery::cancelled) << c.name;
        // Only the second line must have an empty target: past the translating step, the first had
        // already received its translation.
        EXPECT_EQ(studio.lines()[1].target, "") << c.name;
        EXPECT_EQ(studio.lines()[0].reason, "") << c.name;
        EXPECT_EQ(studio.notice(), withdrawnNotice) << c.name;
        EXPECT_FALSE(studio.translationJob().has_value()) << c.name;
        // A line withdrawn during translation never reaches speech. Otherwise there is the first
        // line's single play, which must count as abandoned, and none for the second.
        EXPECT_EQ(h2.broadcast->plays.size(), c.step == Step::translating ? 0u : 1u) << c.name;
        if (c.step != Step::translating) {
            EXPECT_EQ(h2.broadcast->playsAbandoned(), 1u) << c.name;
        }
        EXPECT_EQ(h2.loop.pendingTimers(), 0u) << c.name;  // the guard went with the job
    }
}
