/*
 * Drives PeerListening with fake audio, fake recognizers and a hand-turned clock, so timeouts are
 * exact and nothing waits in real time. The usual path is to start, run the loop, let a phrase end
 * with a final text, and then read the new line and the job at the head of the translation queue,
 * which resolve answers. Start-up and recognizer events take effect in a later turn, so the loop
 * has to run before their results are checked. Errors, job changes and the end of the sleep
 * observation come back through callbacks into the fixture.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "input/PeerListening.h"
#include "testing/FakeAudioInputs.h"
#include "testing/FakeSpeechRecognizers.h"
#include "testing/ManualLoop.h"

using namespace corvantine;
using namespace std::chrono_literals;
using corvantine::testing::constantSamples;
using corvantine::testing::FakeAudioInputs;
using corvantine::testing::FakeRecognitionSession;
using corvantine::testing::FakeSpeechRecognizers;
using corvantine::testing::ManualLoop;

namespace {

// The glossary runs from the user's language to the target language. The listener has to turn it
// around, because it hears the target language.
StudioPreferences chineseToEnglish() {
    StudioPreferences p;
    p.sourceLanguage = "zh";
    p.targetLanguage = "en";
    p.glossary = {{"枢澜", "Corvantine"}, {"直播", "stream"}};
    return p;
}

// Holds the fakes through shared pointers that the listener also receives, so a test can change
// the application list or fail a recording while the listener runs.
struct PeerFixture : ::testing::Test {
    ManualLoop loop;
    std::shared_ptr<FakeAudioInputs> audio = std::make_shared<FakeAudioInputs>();
    std::shared_ptr<FakeSpeechRecognizers> recognizers = std::make_shared<FakeSpeechRecognizers>(loop);
    // The callback the listener registered for sleep; calling it plays the system going to sleep.
    std::function<void()> goingToSleep;
    // Declared before peer and so destroyed after it: the subscription writes to this flag while
    // peer is going away.
    bool sleepObserved = true;
    std::unique_ptr<PeerListening> peer;
    std::vector<std::string> errors;
    int jobChanges = 0;

    PeerFixture() {
        audio->apps = {{"4242", "会议"}, {"5151", "聊天"}};
        peer = std::make_unique<PeerListening>(
            loop, PeerListeningEnvironment{audio, recognizers, [this](std::function<void()> callback) {
                                               goingToSleep = std::move(callback);
                                               // Runs when the subscription ends, which is how a
                                               // test sees that the listener let go of the sleep
                                               // observation.
                                               return Subscription([this] { sleepObserved = false; });
                                           }});
        peer->setJobObserver([this] { ++jobChanges; });
    }

    // Messages add up over several starts, so tests that loop over failing cases clear errors
    // themselves.
    void start(const std::string& id = "4242", const StudioPreferences& preferences = chineseToEnglish()) {
        peer->start(id, preferences, [this](const std::string& message) { errors.push_back(message); });
    }

    /// Starts and lets the start-up run: listening to application 4242.
    void listening() {
        start();
        loop.runUntilIdle();
        // A failed ASSERT leaves only this helper; the calling test goes on.
        ASSERT_EQ(peer->status(), PeerListening::listeningStatus);
    }

    // The newest session, which changes as soon as the next phrase opens. To check a finished
    // phrase after that, keep a reference to it beforehand.
    FakeRecognitionSession& phrase() { return recognizers->last(); }

    /// The current phrase ends with `text` as its final result.
    void say(const std::string& text) {
        // Once the loop is idle the line has been added and, while listening goes on, the next
        // phrase is open, so calls can follow each other directly.
        phrase().emitFinal(text);
        loop.runUntilIdle();
    }

    // Idle means no running recording, no open session and no job. Lines of earlier phrases may
    // remain, but none may still be pending; all sessions since the list was last cleared are
    // checked, not just the newest.
    void expectIdle() {
        EXPECT_EQ(peer->appId(), "");
        EXPECT_EQ(peer->status(), "");
        EXPECT_EQ(peer->draft(), "");
        EXPECT_FALSE(peer->job().has_value());
        EXPECT_EQ(audio->running(), 0u);
        for (auto& s : recognizers->sessions) EXPECT_TRUE(s->cancelled() || s->ended());
        for (auto& line : peer->lines()) EXPECT_FALSE(isPending(line.state));
    }
};

}  // namespace

// ---------------------------------------------------------------- applications and start

TEST_F(PeerFixture, AppsAreTheApplicationsTheSoundServerListsInItsOrder) {
    auto apps = peer->apps();
    ASSERT_EQ(apps.size(), 2u);
    EXPECT_EQ(apps[0].id, "4242");
    EXPECT_EQ(apps[0].name, "会议");
    EXPECT_EQ(apps[1].id, "5151");
}

TEST_F(PeerFixture, StartConnectsThenListensInTheReversedDirection) {
    start();
    EXPECT_EQ(peer->appId(), "4242");
    EXPECT_EQ(peer->status(), PeerListening::connectingStatus);
    // Nothing is recorded inside start() itself, which gives a second start or a stop the chance
    // to step in before the loop turns.
    EXPECT_TRUE(audio->recordings.empty()) << "the start-up runs in a later turn";

    loop.runUntilIdle();
    EXPECT_EQ(peer->status(), PeerListening::listeningStatus);
    ASSERT_EQ(audio->recordings.size(), 1u);
    EXPECT_TRUE(audio->last().application);
    EXPECT_EQ(audio->last().source, "4242");
    // The recognizer is warmed for the language that will be heard, not for the user's own.
    EXPECT_EQ(recognizers->warmed, (std::vector<std::string>{"en"}));
    ASSERT_EQ(recognizers->sessions.size(), 1u);
    EXPECT_EQ(phrase().language(), "en") << "the other party speaks the user's target language";
    EXPECT_TRUE(phrase().started());
    EXPECT_EQ(peer->direction().sourceLanguage, "en");
    EXPECT_EQ(peer->direction().targetLanguage, "zh");
    EXPECT_EQ(peer->direction().glossary,
              (std::vector<GlossaryEntry>{{"Corvantine", "枢澜"}, {"stream", "直播"}}));
    EXPECT_TRUE(errors.empty());
}

TEST_F(PeerFixture, AStartThatFailsLeavesTheListenerIdleWithOneMessage) {
    struct Case {
        const char* name;
        std::string id;
        std::string target;  // the user's target language: what the other party speaks
        std::optional<std::string> refuseRecording;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"application quit since listing", "7777", "en", std::nullopt,
         std::string("听译未启动。") + PeerListening::appGoneMessage},
        {"no recognizer for the other party's language", "4242", "fr", std::nullopt,
         std::string("听译未启动。") + PeerListening::dictationUnavailableMessage},
        {"recording refused", "4242", "en", "无法录制该应用的声音。", "听译未启动。无法录制该应用的声音。"},
    };
    // The cases share one listener without a stop between them, so they also show that a failed
    // start leaves it ready for the next.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        errors.clear();
        // Set in every round, to nothing in the first two, so only the third case has its
        // recording refused.
        audio->refuseNext = c.refuseRecording;
        auto preferences = chineseToEnglish();
        // "fr" has to stay a language the fake recognizers do not offer, or the second case would
        // start normally.
        preferences.targetLanguage = c.target;
        start(c.id, preferences);
        loop.runUntilIdle();
        EXPECT_EQ(errors, (std::vector<std::string>{c.message}));
        expectIdle();
    }
}

TEST_F(PeerFixture, ASecondStartWhileConnectingAbandonsTheFirstSilently) {
    start("7777");  // would fail: not listed
    start("5151");
    // Both start-ups were requested before the loop first turned. One recording and no error show
    // that only the second went ahead.
    loop.runUntilIdle();
    EXPECT_TRUE(errors.empty());
    EXPECT_EQ(peer->appId(), "5151");
    EXPECT_EQ(peer->status(), PeerListening::listeningStatus);
    ASSERT_EQ(audio->recordings.size(), 1u);
    EXPECT_EQ(audio->last().source, "5151");
}

TEST_F(PeerFixture, StopWhileConnectingStartsNothing) {
    start();
    peer->stop();
    // Gives the abandoned start-up its turn, in which it must do nothing.
    loop.runUntilIdle();
    EXPECT_TRUE(audio->recordings.empty());
    EXPECT_TRUE(errors.empty());
    expectIdle();
}

// ---------------------------------------------------------------- phrases

TEST_F(PeerFixture, ASecondOfSilenceClosesThePhraseAndItsTextIsQueuedForTranslation) {
    listening();
    audio->deliver(constantSamples(1600, 100));
    phrase().emitPartial("hello");
    loop.runUntilIdle();
    EXPECT_EQ(peer->draft(), "hello");
    // Silence means no new partial text, counted from the last one: at 999 ms after "hello" the
    // phrase is open, at 1000 ms it is closed.
    loop.advance(999ms);
    EXPECT_FALSE(phrase().ended());
    loop.advance(1ms);
    EXPECT_TRUE(phrase().ended());

    audio->deliver(constantSamples(1600, 100));  // between phrases: not transcribed
    // Still the 1600 samples from before the close; the second 1600 reached no session.
    EXPECT_EQ(phrase().audioCount(), 1600u);
    EXPECT_EQ(phrase().audioAfterClose(), 0u);
    phrase().emitPartial("hello there");  // still shown, but the phrase stays closed
    loop.runUntilIdle();
    EXPECT_EQ(peer->draft(), "hello there");

    say("Hello there.");
    ASSERT_EQ(peer->lines().size(), 1u);
    const Line& line = peer->lines()[0];
    EXPECT_EQ(line.source, "Hello there.");
    EXPECT_EQ(line.sourceLanguage, "en");
    EXPECT_EQ(line.targetLanguage, "zh");
    EXPECT_EQ(line.state, Delivery::translating);
    // A peer line ends as a subtitle once translated, so no playback device is attached to it.
    EXPECT_FALSE(line.playbackDevice.has_value());
    // Exact equality works because the loop's clock moves only when the test advances it.
    EXPECT_EQ(line.created, loop.wallNow());
    ASSERT_TRUE(peer->job().has_value());
    EXPECT_EQ(peer->job()->id, line.id);
    EXPECT_EQ(peer->job()->source, "Hello there.");
    EXPECT_EQ(peer->job()->sourceLanguage, "en");
    EXPECT_EQ(peer->job()->targetLanguage, "zh");
    EXPECT_EQ(peer->job()->glossary, peer->direction().glossary);
    // One change, from no job to this one. The partials and the closing of the phrase did not
    // count.
    EXPECT_EQ(jobChanges, 1);
    EXPECT_EQ(peer->draft(), "");

    ASSERT_EQ(recognizers->sessions.size(), 2u) << "the next phrase opens at once";
    EXPECT_TRUE(phrase().started());
    audio->deliver(constantSamples(800, 100));
    EXPECT_EQ(phrase().audioCount(), 800u);
}

TEST_F(PeerFixture, PartialsEveryHalfSecondKeepThePhraseOpenUntilFortyFiveSeconds) {
    listening();
    // Each partial restarts the one-second silence, so only the length limit can close the phrase.
    // The last check, at i = 89, is made at 44,500 ms; the final advance reaches 90 * 500 = 45,000
    // ms.
    for (int i = 0; i < 90; ++i) {  // up to 45 s
        EXPECT_FALSE(phrase().ended()) << "at " << i * 500 << " ms";
        phrase().emitPartial("word " + std::to_string(i));
        loop.advance(500ms);
    }
    EXPECT_TRUE(phrase().ended());
    // A closed phrase still waits for its final result, and the next session opens only after
    // that.
    EXPECT_EQ(recognizers->sessions.size(), 1u);
}

TEST_F(PeerFixture, APhraseEndsByTheRecognizerAloneAndTheAudioMovesToTheNext) {
    struct Case {
        const char* name;
        std::vector<std::string> partials;
        std::function<void(FakeRecognitionSession&)> end;
        std::vector<std::string> lines;
    };
    const std::vector<Case> cases = {
        {"final result", {"good"}, [](FakeRecognitionSession& s) { s.emitFinal("good morning"); }, {"good morning"}},
        {"no speech, nothing heard", {},
         [](FakeRecognitionSession& s) { s.emitError(RecognitionError::noSpeech); }, {}},
        {"no speech after a partial keeps the partial", {"good eve"},
         [](FakeRecognitionSession& s) { s.emitError(RecognitionError::noSpeech); }, {"good eve"}},
        {"blank final", {}, [](FakeRecognitionSession& s) { s.emitFinal("  \n"); }, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The old listener goes before the lists are cleared, so last() and the session counts
        // below belong to this case alone.
        peer = nullptr;
        recognizers->sessions.clear();
        audio->recordings.clear();
        // Built without a sleep observer and without a job observer; the listener has to work with
        // neither.
        peer = std::make_unique<PeerListening>(loop, PeerListeningEnvironment{audio, recognizers, nullptr});
        listening();
        for (auto& p : c.partials) phrase().emitPartial(p);
        // Lets the partial arrive before the phrase ends, because the no-speech case must find
        // "good eve" to keep it.
        loop.runUntilIdle();
        // Taken now, since phrase() names the next session once this one has ended.
        auto& first = phrase();
        c.end(first);
        loop.runUntilIdle();
        EXPECT_TRUE(errors.empty());
        std::vector<std::string> sources;
        for (auto& line : peer->lines()) sources.push_back(line.source);
        EXPECT_EQ(sources, c.lines);
        // A phrase that gave no line is followed by a new session just like one that did.
        ASSERT_EQ(recognizers->sessions.size(), 2u);
        audio->deliver(constantSamples(160, 1));
        // The 160 samples go to the second session; a count here would mean the ended one was
        // still being fed.
        EXPECT_EQ(first.audioAfterClose(), 0u);
        EXPECT_EQ(phrase().audioCount(), 160u);
        EXPECT_EQ(peer->status(), PeerListening::listeningStatus);
    }
}

// ---------------------------------------------------------------- endings

TEST_F(PeerFixture, FailuresWhileListeningStopAndReportOneMessage) {
    struct Case {
        const char* name;
        std::function<void(PeerFixture&)> fail;
        std::string message;
    };
    // The first message gets a prefix in front of the recognizer's text, while the recording
    // failures are reported exactly as the audio side words them.
    const std::vector<Case> cases = {
        {"recognition error", [](PeerFixture& f) { f.phrase().emitError(203, "识别器出错。"); },
         "对方听写已停止。识别器出错。"},
        {"no final result within 5 s of the phrase's end",
         [](PeerFixture& f) {
             // One second without a new partial closes the phrase, and the five seconds for its
             // final result start there: nothing is reported after 4999 ms, and the timeout comes
             // 1 ms later, 6 s after "hello".
             f.phrase().emitPartial("hello");
             f.loop.advance(1s);
             f.loop.advance(4999ms);
             EXPECT_TRUE(f.errors.empty());
             f.loop.advance(1ms);
         },
         PeerListening::timeoutMessage},
        {"recording fails while the application still plays",
         [](PeerFixture& f) { f.audio->fail(f.audio->recordings.size() - 1, "声音服务器连接中断。"); },
         "声音服务器连接中断。"},
        // With the server, the application is no longer listed either: still a failure.
        {"the sound server goes away",
         [](PeerFixture& f) {
             // The list is not put back, so this case has to stay last: the next start for 4242
             // would find no such application.
             f.audio->apps.clear();
             // Earlier rounds left their recordings in the list, so the one in use is the last.
             f.audio->fail(f.audio->recordings.size() - 1, "无法读取本机音频服务状态。");
         },
         "无法读取本机音频服务状态。"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        errors.clear();
        listening();
        // Two lines, so that both the job at the head of the queue and one waiting behind it have
        // to be cancelled.
        say("first line");
        say("second line");
        c.fail(*this);
        loop.runUntilIdle();
        EXPECT_EQ(errors, (std::vector<std::string>{c.message}));
        expectIdle();
        // Lines pile up over the rounds; the last two are this round's.
        EXPECT_EQ(peer->lines()[peer->lines().size() - 2].state, Delivery::cancelled);
        EXPECT_EQ(peer->lines().back().state, Delivery::cancelled);
        // Long enough for any timer left from the stopped phrase, such as the five-second wait, to
        // fire and report again.
        loop.advance(60s);
        EXPECT_EQ(errors.size(), 1u);
    }
}

TEST_F(PeerFixture, TheApplicationQuittingOrTheSystemSleepingStopsSilently) {
    struct Case {
        const char* name;
        std::function<void(PeerFixture&)> end;
    };
    const std::vector<Case> cases = {
        {"application quit mid-phrase", [](PeerFixture& f) { f.audio->quit(f.audio->recordings.size() - 1); }},
        {"system going to sleep", [](PeerFixture& f) { f.goingToSleep(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Lists both applications anew, so that the round after the quit can start with 4242
        // again.
        audio->apps = {{"4242", "会议"}, {"5151", "聊天"}};
        listening();
        say("pending line");
        // Leaves a draft behind, which expectIdle() then requires to be empty.
        phrase().emitPartial("half a phr");
        loop.runUntilIdle();
        c.end(*this);
        loop.runUntilIdle();
        EXPECT_TRUE(errors.empty());
        expectIdle();
        EXPECT_EQ(peer->lines().back().state, Delivery::cancelled);
        loop.advance(60s);
        EXPECT_TRUE(errors.empty());
    }
}

TEST_F(PeerFixture, AnApplicationThatPausesItsSoundStaysTheOneHeard) {
    listening();
    say("before the pause");
    // It closes its playback stream and is no longer listed, but runs on: its recording
    // waits for its sound, and nothing is reported.
    audio->apps = {{"5151", "聊天"}};
    // Far longer than the one-second silence and the five-second wait, so neither may turn a quiet
    // application into an error.
    loop.advance(30s);
    EXPECT_TRUE(errors.empty());
    EXPECT_EQ(peer->appId(), "4242");
    EXPECT_EQ(peer->status(), PeerListening::listeningStatus);
    EXPECT_EQ(audio->running(), 1u);

    // It plays again: the same recording carries its sound into the next phrase.
    audio->apps = {{"4242", "会议"}, {"5151", "聊天"}};
    EXPECT_TRUE(audio->deliver(constantSamples(1600, 300)));
    // After 30 s without a word there is still an open phrase to take the sound.
    EXPECT_GT(phrase().audioCount(), 0u);
    say("after the pause");
    ASSERT_EQ(peer->lines().size(), 2u);
    EXPECT_EQ(peer->lines().back().source, "after the pause");
    EXPECT_TRUE(errors.empty());
}

TEST_F(PeerFixture, TheSleepObservationEndsWithTheListener) {
    EXPECT_TRUE(sleepObserved);
    peer = nullptr;
    EXPECT_FALSE(sleepObserved);
}

// ---------------------------------------------------------------- translation queue

TEST_F(PeerFixture, TheNinthPhraseWhileEightTranslationsWaitIsShownUntranslated) {
    listening();
    for (int i = 1; i <= 9; ++i) say("line " + std::to_string(i));
    ASSERT_EQ(peer->lines().size(), 9u);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(peer->lines()[i].state, Delivery::translating);
    // The ninth line is kept and shown with a reason, but it gets no job.
    EXPECT_EQ(peer->lines()[8].state, Delivery::held);
    EXPECT_EQ(peer->lines()[8].reason, PeerListening::backlogReason);
    EXPECT_EQ(peer->job()->id, peer->lines()[0].id);

    // The second argument is the translation and the third a failure reason; an empty reason means
    // success.
    peer->resolve(peer->lines()[0].id, "第一行", "");
    EXPECT_EQ(peer->lines()[0].state, Delivery::subtitle);
    EXPECT_EQ(peer->lines()[0].target, "第一行");
    EXPECT_EQ(peer->job()->id, peer->lines()[1].id);
    say("line 10");
    EXPECT_EQ(peer->lines()[9].state, Delivery::translating) << "room again after one answer";
}

TEST_F(PeerFixture, ResolveServesOnlyTheHeadOfTheQueue) {
    listening();
    say("one");
    say("two");
    const Uuid first = peer->lines()[0].id;
    const Uuid second = peer->lines()[1].id;
    // Taken after both phrases, since queueing the first one already counted as a change.
    const int changes = jobChanges;

    // One id is queued but not at the head, the other is unknown. Both answers are dropped without
    // a trace, so translations are accepted strictly in the order of the phrases.
    peer->resolve(second, "二", "");
    peer->resolve(Uuid::make(), "？", "");
    EXPECT_EQ(peer->lines()[1].state, Delivery::translating);
    EXPECT_EQ(peer->lines()[1].target, "");
    EXPECT_EQ(peer->job()->id, first);
    EXPECT_EQ(jobChanges, changes);

    // A failed translation holds the line with its reason and still frees the head for the next.
    peer->resolve(first, "", "翻译引擎不可用。");
    EXPECT_EQ(peer->lines()[0].state, Delivery::held);
    EXPECT_EQ(peer->lines()[0].reason, "翻译引擎不可用。");
    EXPECT_EQ(peer->job()->id, second);
    peer->resolve(second, "二", "");
    EXPECT_EQ(peer->lines()[1].state, Delivery::subtitle);
    EXPECT_FALSE(peer->job().has_value());
    // Two changes: from the first job to the second, and from the second to none.
    EXPECT_EQ(jobChanges, changes + 2);

    peer->resolve(second, "二", "");  // answered already
    EXPECT_EQ(peer->lines()[1].state, Delivery::subtitle);
}

TEST_F(PeerFixture, TheTwoHundredAndFirstLineDropsTheOldest) {
    listening();
    for (int i = 1; i <= 201; ++i) {
        say("line " + std::to_string(i));
        peer->resolve(peer->job()->id, "译文", "");
    }
    ASSERT_EQ(peer->lines().size(), 200u);
    EXPECT_EQ(peer->lines().front().source, "line 2");
    EXPECT_EQ(peer->lines().back().source, "line 201");
}

TEST_F(PeerFixture, AnAnswerForALineAlreadyDroppedStillAdvancesTheQueue) {
    listening();
    for (int i = 1; i <= 201; ++i) say("line " + std::to_string(i));  // unanswered: 8 wait
    const Uuid head = peer->job()->id;
    EXPECT_NE(peer->lines().front().id, head) << "the head's line was dropped";
    // No line is left to take this text, yet the job has to go, or the queue would stand still
    // behind it.
    peer->resolve(head, "译文", "");
    ASSERT_TRUE(peer->job().has_value());
    EXPECT_NE(peer->job()->id, head);
}

TEST_F(PeerFixture, StopWithdrawsPendingLinesKeepsFinishedOnesAndIgnoresLateAnswers) {
    listening();
    say("done");
    say("pending");
    const Uuid doneId = peer->lines()[0].id;
    const Uuid pendingId = peer->lines()[1].id;
    // Answered before the stop, so this line is finished and has to keep its state.
    peer->resolve(doneId, "完成", "");
    peer->stop();
    expectIdle();
    EXPECT_EQ(peer->lines()[0].state, Delivery::subtitle);
    EXPECT_EQ(peer->lines()[1].state, Delivery::cancelled);
    // The stop emptied the queue, so this id matches no job and the cancelled line stays as it is.
    peer->resolve(pendingId, "迟到的译文", "");
    EXPECT_EQ(peer->lines()[1].state, Delivery::cancelled);
    EXPECT_EQ(peer->lines()[1].target, "");
}
