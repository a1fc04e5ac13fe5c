#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "input/InputLevelMeter.h"
#include "input/MicrophoneCapture.h"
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

/// Everything one utterance stream reported to its caller.
struct Received {
    std::vector<std::string> partials;
    std::vector<double> levels;
    std::vector<Result<std::string>> completions;
    /// Runs inside `completed`, after the result was recorded.
    std::function<void()> onCompleted;

    std::size_t callbacks() const { return partials.size() + levels.size() + completions.size(); }
};

const SoundDevice usbMicrophone{7, "alsa_input.usb-mic", "USB 麦克风", false, true, false};
const SoundDevice virtualMicrophone{9, "corvantine_virtual", "枢澜虚拟麦克风", true, true, true};

struct CaptureFixture : ::testing::Test {
    ManualLoop loop;
    std::shared_ptr<FakeAudioInputs> audio = std::make_shared<FakeAudioInputs>();
    std::shared_ptr<FakeSpeechRecognizers> recognizers = std::make_shared<FakeSpeechRecognizers>(loop);
    std::shared_ptr<MicrophoneRecognitionQueue> queue = std::make_shared<MicrophoneRecognitionQueue>(loop);
    std::vector<SoundDevice> present{usbMicrophone, virtualMicrophone};
    /// Receives what a test does not look at.
    Received spare;

    std::shared_ptr<MicrophoneCapture> makeCapture() {
        return MicrophoneCapture::create(loop, {audio, recognizers, [this] { return present; }, queue});
    }

    static Result<void> listen(MicrophoneCapture& capture, Received& received,
                               const SoundDevice& device = usbMicrophone, const std::string& language = "en") {
        return capture.listen(
            device, language, [&received](const std::string& text) { received.partials.push_back(text); },
            [&received](double level) { received.levels.push_back(level); },
            [&received](Result<std::string> result) {
                received.completions.push_back(std::move(result));
                if (received.onCompleted) received.onCompleted();
            });
    }

    FakeRecognitionSession& session(std::size_t index) { return *recognizers->sessions.at(index); }
};

std::string completionText(const Result<std::string>& result) {
    if (result) return "text:" + *result;
    return (result.error().isInterruption() ? "interrupted:" : "failure:") + result.error().message();
}

}  // namespace

// ---------------------------------------------------------------- set-up

TEST_F(CaptureFixture, ListenRefusesWhatItCannotRecordAndLeavesNothingRunning) {
    struct Case {
        const char* name;
        std::function<void(CaptureFixture&, SoundDevice&, std::string&)> arrange;
        const char* message;
    };
    const std::vector<Case> cases = {
        {"virtual device", [](CaptureFixture&, SoundDevice& d, std::string&) { d = virtualMicrophone; },
         MicrophoneCapture::disconnectedMessage},
        {"output only", [](CaptureFixture& f, SoundDevice& d, std::string&) {
             d.hasInput = false;
             f.present.push_back(d);
         },
         MicrophoneCapture::disconnectedMessage},
        {"unplugged since the list was read", [](CaptureFixture& f, SoundDevice&, std::string&) {
             f.present = {virtualMicrophone};
         },
         MicrophoneCapture::disconnectedMessage},
        {"renamed since", [](CaptureFixture& f, SoundDevice&, std::string&) { f.present[0].name = "另一个麦克风"; },
         MicrophoneCapture::disconnectedMessage},
        {"replugged under a new index", [](CaptureFixture& f, SoundDevice&, std::string&) { f.present[0].object = 12; },
         MicrophoneCapture::disconnectedMessage},
        {"no recognizer for the language", [](CaptureFixture&, SoundDevice&, std::string& l) { l = "fr"; },
         MicrophoneCapture::dictationUnavailableMessage},
        {"recognizer makes no session", [](CaptureFixture& f, SoundDevice&, std::string&) {
             f.recognizers->refuseSessions = true;
         },
         MicrophoneCapture::dictationUnavailableMessage},
        {"recording refused", [](CaptureFixture& f, SoundDevice&, std::string&) {
             f.audio->refuseNext = "PulseAudio 错误";
         },
         MicrophoneCapture::openFailedMessage},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        present = {usbMicrophone, virtualMicrophone};
        recognizers->refuseSessions = false;
        audio->refuseNext.reset();
        SoundDevice device = usbMicrophone;
        std::string language = "en";
        c.arrange(*this, device, language);

        Received received;
        auto capture = makeCapture();
        auto listened = listen(*capture, received, device, language);
        ASSERT_FALSE(listened);
        EXPECT_EQ(listened.error().message(), c.message);
        EXPECT_EQ(audio->running(), 0u);
        for (auto& s : recognizers->sessions) EXPECT_TRUE(s->cancelled());
        capture->endInput();  // idle: nothing to end
        loop.advance(60s);
        EXPECT_FALSE(queue->active().has_value());
        EXPECT_EQ(received.callbacks(), 0u);
    }
}

TEST_F(CaptureFixture, ListenRecordsTheChosenMicrophoneAndRecognisesAtOnceWhenTheSlotIsFree) {
    Received received;
    auto capture = makeCapture();
    ASSERT_TRUE(listen(*capture, received, usbMicrophone, "en-US"));
    ASSERT_EQ(audio->recordings.size(), 1u);
    EXPECT_EQ(audio->last().source, usbMicrophone.id);
    EXPECT_FALSE(audio->last().application);
    EXPECT_EQ(recognizers->warmed, (std::vector<std::string>{"en-US"}));
    ASSERT_EQ(recognizers->sessions.size(), 1u);
    EXPECT_EQ(session(0).language(), "en-US");
    EXPECT_TRUE(session(0).started());
    EXPECT_TRUE(queue->active().has_value());

    audio->deliver(constantSamples(800, 100));
    EXPECT_EQ(session(0).audioCount(), 800u);
}

TEST_F(CaptureFixture, AuthorizeGrantsWhileTheCallerStillWantsTheCapture) {
    struct Case {
        const char* name;
        std::vector<bool> answers;  // what whileCurrent says, call by call
        bool granted;
    };
    const std::vector<Case> cases = {
        {"current throughout", {true, true}, true},
        {"abandoned before asking", {false}, false},
        {"abandoned while asking", {true, false}, false},
    };
    auto capture = makeCapture();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::size_t asked = 0;
        auto answers = c.answers;
        std::optional<Result<void>> outcome;
        spawn(loop, capture->authorize([&] { return asked < answers.size() ? bool(answers[asked++]) : true; }),
              [&](Result<void> r) { outcome = r; });
        loop.runUntilIdle();
        ASSERT_TRUE(outcome.has_value());
        EXPECT_EQ(outcome->has_value(), c.granted);
        if (!c.granted) {
            EXPECT_TRUE(outcome->error().isCancellation());
        }
    }
}

// ---------------------------------------------------------------- level

TEST(InputLevelMeter, PeakMapsToZeroToOneLinearInDecibels) {
    struct Case {
        double peak;
        double level;
    };
    const std::vector<Case> cases = {
        {0.0, 0.0},          // silence, floored at −60 dBFS
        {0.0005, 0.0},       // below the floor
        {0.001, 0.0},        // −60 dBFS
        {0.1, 2.0 / 3.0},    // −20 dBFS
        {0.031622776601683794, 0.5},  // −30 dBFS
        {1.0, 1.0},          // full scale
        {1.5, 1.0},          // above full scale stays 1
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.peak);
        EXPECT_NEAR(InputLevelMeter::levelOfPeak(c.peak), c.level, 1e-9);
    }
}

TEST(InputLevelMeter, ReportsOncePerTenthOfASecondFromThePeakOfThatTenth) {
    InputLevelMeter meter(16000);
    auto loud = constantSamples(100, -32768);
    auto quiet = constantSamples(1500, 0);
    EXPECT_FALSE(meter.add(loud.data(), loud.size()));
    auto first = meter.add(quiet.data(), quiet.size());  // 1600 frames: one tenth
    ASSERT_TRUE(first);
    EXPECT_DOUBLE_EQ(*first, 1.0) << "the loud start of the tenth sets its peak";
    auto rest = constantSamples(1599, 0);
    EXPECT_FALSE(meter.add(rest.data(), rest.size()));
    auto one = constantSamples(1, 0);
    auto second = meter.add(one.data(), one.size());
    ASSERT_TRUE(second);
    EXPECT_DOUBLE_EQ(*second, 0.0) << "the peak starts again with every tenth";
}

TEST_F(CaptureFixture, TheLevelOfEachTenthReachesTheMainThread) {
    struct Case {
        const char* name;
        std::int16_t sample;
        double level;
    };
    const std::vector<Case> cases = {
        {"silence", 0, 0.0},
        {"full scale (negative)", -32768, 1.0},
        {"full scale (positive)", 32767, 1.0},
        {"peak of 0.1", 3277, 2.0 / 3.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Received received;
        auto capture = makeCapture();
        ASSERT_TRUE(listen(*capture, received));
        // The audio thread delivers; the level arrives on the main thread in a later turn.
        std::thread audioThread([&] {
            for (int i = 0; i < 10; ++i) audio->deliver(constantSamples(160, c.sample));
        });
        audioThread.join();
        EXPECT_TRUE(received.levels.empty());
        loop.runUntilIdle();
        ASSERT_EQ(received.levels.size(), 1u);
        EXPECT_NEAR(received.levels[0], c.level, 1e-4);
        capture->stop();
        loop.runUntilIdle();
    }
}

// ---------------------------------------------------------------- timers

TEST_F(CaptureFixture, SilenceAfterTheLastPartialEndsTheInputAndTheFinalTextFollows) {
    Received received;
    auto capture = makeCapture();
    ASSERT_TRUE(listen(*capture, received));
    for (auto text : {"hello", "hello wor", "hello world"}) {
        session(0).emitPartial(text);
        loop.advance(1s);  // each partial restarts the 1.05-second timer
    }
    EXPECT_FALSE(session(0).ended());
    EXPECT_EQ(audio->running(), 1u);
    loop.advance(49ms);
    EXPECT_FALSE(session(0).ended());
    loop.advance(1ms);
    EXPECT_TRUE(session(0).ended());
    EXPECT_EQ(audio->running(), 0u) << "the recording stops with the input";
    EXPECT_EQ(session(0).audioAfterClose(), 0u);

    session(0).emitFinal("Hello world.");
    loop.runUntilIdle();
    EXPECT_EQ(received.partials, (std::vector<std::string>{"hello", "hello wor", "hello world"}));
    ASSERT_EQ(received.completions.size(), 1u);
    EXPECT_EQ(completionText(received.completions[0]), "text:Hello world.");
    EXPECT_FALSE(queue->active().has_value());
    loop.advance(60s);
    EXPECT_EQ(received.completions.size(), 1u);
}

TEST_F(CaptureFixture, NoFinalTextWithinFiveSecondsAfterTheInputEndedTimesOut) {
    Received received;
    auto capture = makeCapture();
    ASSERT_TRUE(listen(*capture, received));
    session(0).emitPartial("hello");
    loop.advance(1050ms);
    ASSERT_TRUE(session(0).ended());
    loop.advance(4999ms);
    EXPECT_TRUE(received.completions.empty());
    loop.advance(1ms);
    ASSERT_EQ(received.completions.size(), 1u);
    EXPECT_EQ(completionText(received.completions[0]), std::string("failure:") + MicrophoneCapture::timeoutMessage);
    EXPECT_TRUE(session(0).cancelled());
}

TEST_F(CaptureFixture, TalkingWithoutPauseEndsTheInputAtFortyFiveSeconds) {
    Received received;
    auto capture = makeCapture();
    ASSERT_TRUE(listen(*capture, received));
    for (int i = 0; i < 89; ++i) {  // a partial every 0.5 s up to 44.5 s
        session(0).emitPartial("word " + std::to_string(i));
        loop.advance(500ms);
    }
    EXPECT_FALSE(session(0).ended());
    loop.advance(499ms);  // at 44.999 s
    EXPECT_FALSE(session(0).ended());
    loop.advance(1ms);
    EXPECT_TRUE(session(0).ended());
    session(0).emitFinal("a long speech");
    loop.runUntilIdle();
    ASSERT_EQ(received.completions.size(), 1u);
    EXPECT_EQ(completionText(received.completions[0]), "text:a long speech");
}

TEST_F(CaptureFixture, PartialsAfterTheInputEndedAreShownButRestartNoTimer) {
    Received received;
    auto capture = makeCapture();
    ASSERT_TRUE(listen(*capture, received));
    capture->endInput();
    EXPECT_TRUE(session(0).ended());
    EXPECT_EQ(audio->running(), 0u);
    loop.advance(4s);
    session(0).emitPartial("late words");
    loop.runUntilIdle();
    EXPECT_EQ(received.partials, (std::vector<std::string>{"late words"}));
    EXPECT_EQ(loop.pendingTimers(), 1u) << "only the final wait runs";
    loop.advance(999ms);
    EXPECT_TRUE(received.completions.empty());
    loop.advance(1ms);  // 5 s after endInput, not 1.05 s after the partial
    ASSERT_EQ(received.completions.size(), 1u);
    EXPECT_EQ(completionText(received.completions[0]), std::string("failure:") + MicrophoneCapture::timeoutMessage);
}

// ---------------------------------------------------------------- recognizer outcomes

TEST_F(CaptureFixture, RecognizerErrorsEndTheUtteranceByWhatWasHeard) {
    struct Case {
        const char* name;
        std::vector<std::string> partials;
        int code;
        std::string message;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"no speech, nothing heard", {}, RecognitionError::noSpeech, "", "text:"},
        {"no speech after only empty partials", {"", ""}, RecognitionError::noSpeech, "", "text:"},
        {"no speech after words were heard", {"", "hello"}, RecognitionError::noSpeech, "",
         std::string("failure:") + MicrophoneCapture::incompleteMessage},
        {"another error", {"hello"}, 42, "语音识别模型损坏。", "failure:语音识别模型损坏。"},
        {"another error without a message", {}, 42, "",
         std::string("failure:") + MicrophoneCapture::recognitionFailedMessage},
        {"a broken-off recognition ends only this utterance", {"你好"}, RecognitionError::interrupted,
         "云端识别连接中断，请重新陈述。", "interrupted:云端识别连接中断，请重新陈述。"},
        {"a refused key is a failure", {}, RecognitionError::refused, "百炼 API Key 无效或无权使用，请在设置中检查。",
         "failure:百炼 API Key 无效或无权使用，请在设置中检查。"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Received received;
        auto capture = makeCapture();
        ASSERT_TRUE(listen(*capture, received));
        auto& s = *recognizers->sessions.back();
        for (auto& p : c.partials) s.emitPartial(p);
        s.emitError(c.code, c.message);
        loop.runUntilIdle();
        EXPECT_EQ(received.partials, c.partials) << "empty partials are passed on too";
        ASSERT_EQ(received.completions.size(), 1u);
        EXPECT_EQ(completionText(received.completions[0]), c.expected);
        EXPECT_TRUE(s.cancelled());
        EXPECT_EQ(audio->running(), 0u);
        loop.advance(60s);
        EXPECT_EQ(received.completions.size(), 1u);
    }
}

TEST_F(CaptureFixture, AnEmptyPartialRestartsTheSilenceTimer) {
    Received received;
    auto capture = makeCapture();
    ASSERT_TRUE(listen(*capture, received));
    session(0).emitPartial("");
    loop.advance(1s);
    session(0).emitPartial("");
    loop.advance(1s);
    EXPECT_FALSE(session(0).ended());
    loop.advance(50ms);
    EXPECT_TRUE(session(0).ended());
}

TEST_F(CaptureFixture, ARecordingThatFailsEndsTheUtteranceWithTheNoticeForHowItFailed) {
    using Failure = AudioInputs::DeviceFailure;
    struct Case {
        const char* name;
        bool audioFirst;
        Failure failure;
        std::string message;
    };
    const std::vector<Case> cases = {
        // The sound server opens the recording after `listen`, and may refuse it then.
        {"refused by the server", false, Failure::notOpened, MicrophoneCapture::openFailedMessage},
        // Opened, but lost before its first samples arrived (the server died): whether
        // audio came is no sign of whether it opened.
        {"lost before any audio", false, Failure::lost, MicrophoneCapture::recordingLostMessage},
        {"lost mid-utterance", true, Failure::lost, MicrophoneCapture::recordingLostMessage},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        audio->recordings.clear();
        recognizers->sessions.clear();
        Received received;
        auto capture = makeCapture();
        ASSERT_TRUE(listen(*capture, received));
        if (c.audioFirst) {
            audio->deliver(constantSamples(160, 100));
            session(0).emitPartial("hello");
            loop.runUntilIdle();
        }
        audio->fail(0, "设备已移除", c.failure);
        ASSERT_EQ(received.completions.size(), 1u);
        EXPECT_EQ(completionText(received.completions[0]), std::string("failure:") + c.message);
        EXPECT_TRUE(session(0).cancelled());
        EXPECT_EQ(audio->running(), 0u);
        loop.advance(60s);
        EXPECT_EQ(received.callbacks(), c.audioFirst ? 2u : 1u);
    }
}

TEST_F(CaptureFixture, ARecordingFailureThatRacedTheEndOfInputIsIgnored) {
    Received received;
    auto capture = makeCapture();
    ASSERT_TRUE(listen(*capture, received));
    capture->endInput();
    // Reported just as it was stopped.
    audio->last().deviceFailed(AudioInputs::DeviceFailure::lost, StudioError::failure("设备已移除"));
    session(0).emitFinal("hello");
    loop.runUntilIdle();
    ASSERT_EQ(received.completions.size(), 1u);
    EXPECT_EQ(completionText(received.completions[0]), "text:hello");
}

// ---------------------------------------------------------------- the shared slot

TEST_F(CaptureFixture, ASecondCaptureRecordsWhileTheFirstRecognisesAndStartsInALaterTurn) {
    Received firstReceived, secondReceived;
    auto first = makeCapture();
    auto second = makeCapture();
    ASSERT_TRUE(listen(*first, firstReceived));
    first->endInput();  // push-to-talk released: the first awaits its final text

    ASSERT_TRUE(listen(*second, secondReceived));
    EXPECT_FALSE(session(1).started());
    audio->deliver(1, constantSamples(3200, 500));  // spoken while the first still recognises
    EXPECT_EQ(session(1).audioCount(), 3200u);

    bool secondStartedInsideCompletion = true;
    firstReceived.onCompleted = [&] { secondStartedInsideCompletion = session(1).started(); };
    session(0).emitFinal("first");
    loop.runUntilIdle();
    ASSERT_EQ(firstReceived.completions.size(), 1u);
    EXPECT_FALSE(secondStartedInsideCompletion) << "the slot passes on in a later turn";
    EXPECT_TRUE(session(1).started());
    EXPECT_EQ(session(1).audioAtStart(), 3200u) << "audio from before the slot is part of the utterance";

    session(1).emitFinal("second");
    loop.runUntilIdle();
    ASSERT_EQ(secondReceived.completions.size(), 1u);
    EXPECT_EQ(completionText(secondReceived.completions[0]), "text:second");
}

TEST_F(CaptureFixture, StoppingTheHolderStartsTheWaitingCaptureOnlyInALaterTurn) {
    Received firstReceived, secondReceived;
    auto first = makeCapture();
    auto second = makeCapture();
    ASSERT_TRUE(listen(*first, firstReceived));
    ASSERT_TRUE(listen(*second, secondReceived));
    first->stop();
    EXPECT_FALSE(session(1).started());
    loop.runUntilIdle();
    EXPECT_TRUE(session(1).started());
    EXPECT_TRUE(firstReceived.completions.empty());
}

TEST_F(CaptureFixture, InputEndingWhileWaitingForTheSlotStopsTheRecordingAndAwaitsTheFinalOnceStarted) {
    struct Case {
        const char* name;
        std::function<void(CaptureFixture&, MicrophoneCapture&)> endInput;
    };
    const std::vector<Case> cases = {
        {"endInput", [](CaptureFixture&, MicrophoneCapture& c) { c.endInput(); }},
        {"45-second limit", [](CaptureFixture& f, MicrophoneCapture&) { f.loop.advance(45s); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        recognizers->sessions.clear();
        audio->recordings.clear();
        Received firstReceived, secondReceived;
        auto first = makeCapture();
        auto second = makeCapture();
        ASSERT_TRUE(listen(*first, firstReceived));
        ASSERT_TRUE(listen(*second, secondReceived));
        audio->deliver(1, constantSamples(1000, 10));

        c.endInput(*this, *second);
        EXPECT_TRUE(audio->recordings[1]->stopped) << "the recording stops at once";
        EXPECT_FALSE(session(1).started());
        EXPECT_FALSE(session(1).ended()) << "the recognizer hears of the end once it started";

        first->stop();
        loop.runUntilIdle();
        EXPECT_TRUE(session(1).started());
        EXPECT_TRUE(session(1).ended());
        EXPECT_EQ(session(1).endedBeforeStart(), 0);
        EXPECT_EQ(session(1).audioAtStart(), 1000u);
        loop.advance(4999ms);
        EXPECT_TRUE(secondReceived.completions.empty());
        loop.advance(1ms);
        ASSERT_EQ(secondReceived.completions.size(), 1u);
        EXPECT_EQ(completionText(secondReceived.completions[0]),
                  std::string("failure:") + MicrophoneCapture::timeoutMessage);
        second->stop();
        loop.runUntilIdle();
    }
}

TEST_F(CaptureFixture, ListeningAgainFromTheCompletionStartsTheNextUtterance) {
    Received received;
    auto capture = makeCapture();
    ASSERT_TRUE(listen(*capture, received));
    // The studio's phrase loop listens again from inside `completed`.
    received.onCompleted = [&] {
        received.onCompleted = nullptr;
        ASSERT_TRUE(listen(*capture, received));
    };
    session(0).emitFinal("one");
    loop.runUntilIdle();
    ASSERT_EQ(recognizers->sessions.size(), 2u);
    EXPECT_TRUE(session(1).started());
    EXPECT_EQ(audio->running(), 1u);
    session(1).emitFinal("two");
    loop.runUntilIdle();
    ASSERT_EQ(received.completions.size(), 2u);
    EXPECT_EQ(completionText(received.completions[1]), "text:two");
}

TEST_F(CaptureFixture, CapturesFromTheStudioFactoryShareOneSlot) {
    auto makeCapture = MicrophoneCapture::factory(loop, {audio, recognizers, [this] { return present; }, nullptr});
    auto first = makeCapture();
    auto second = makeCapture();
    ASSERT_TRUE(first->listen(usbMicrophone, "en", nullptr, nullptr, nullptr));
    ASSERT_TRUE(second->listen(usbMicrophone, "en", nullptr, nullptr, nullptr));
    EXPECT_TRUE(session(0).started());
    EXPECT_FALSE(session(1).started());
    first->stop();
    loop.runUntilIdle();
    EXPECT_TRUE(session(1).started());
}

TEST_F(CaptureFixture, ADroppedCaptureGivesUpTheSlot) {
    Received firstReceived, secondReceived;
    auto first = makeCapture();
    auto second = makeCapture();
    ASSERT_TRUE(listen(*first, firstReceived));
    ASSERT_TRUE(listen(*second, secondReceived));
    first.reset();
    loop.runUntilIdle();
    EXPECT_TRUE(session(1).started());
    EXPECT_EQ(audio->recordings[0]->destroyed, true);
}

// ---------------------------------------------------------------- stop

TEST_F(CaptureFixture, StopInAnyStateDeliversNothingAfterwards) {
    struct Case {
        const char* name;
        // Brings `capture` into the state; `other` is a second capture it may use.
        std::function<void(CaptureFixture&, MicrophoneCapture& capture, MicrophoneCapture& other, Received&)> arrange;
        // How the utterance is abandoned.
        std::function<void(CaptureFixture&, MicrophoneCapture& capture, Received&)> abandon;
    };
    auto recognising = [](CaptureFixture& f, MicrophoneCapture& capture, MicrophoneCapture&, Received& r) {
        ASSERT_TRUE(listen(capture, r));
        f.recognizers->sessions.back()->emitPartial("hello");
        f.loop.runUntilIdle();
    };
    auto queued = [](CaptureFixture& f, MicrophoneCapture& capture, MicrophoneCapture& other, Received& r) {
        ASSERT_TRUE(listen(other, f.spare));
        ASSERT_TRUE(listen(capture, r));
    };
    auto endingQueued = [queued](CaptureFixture& f, MicrophoneCapture& capture, MicrophoneCapture& other, Received& r) {
        queued(f, capture, other, r);
        capture.endInput();
    };
    auto ending = [recognising](CaptureFixture& f, MicrophoneCapture& capture, MicrophoneCapture& other, Received& r) {
        recognising(f, capture, other, r);
        capture.endInput();
    };
    auto stop = [](CaptureFixture&, MicrophoneCapture& capture, Received&) { capture.stop(); };
    auto listenAgain = [](CaptureFixture& f, MicrophoneCapture& capture, Received&) {
        ASSERT_TRUE(listen(capture, f.spare));
    };
    const std::vector<Case> cases = {
        {"stop while recognising", recognising, stop},
        {"stop while waiting for the slot", queued, stop},
        {"stop while the input ended in the queue", endingQueued, stop},
        {"stop while awaiting the final text", ending, stop},
        {"a new listen while recognising", recognising, listenAgain},
        {"a new listen while awaiting the final text", ending, listenAgain},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        recognizers->sessions.clear();
        audio->recordings.clear();
        Received received;
        spare = Received();
        auto capture = makeCapture();
        auto other = makeCapture();
        c.arrange(*this, *capture, *other, received);
        const std::size_t before = received.callbacks();
        auto ownSession = recognizers->sessions.back();
        auto ownRecording = audio->recordings.back();

        // Work of the utterance already under way when it is abandoned.
        if (!ownRecording->stopped) ownRecording->audio(constantSamples(1600, 20000).data(), 1600);
        if (ownSession->started()) ownSession->emitPartial("late partial");

        c.abandon(*this, *capture, received);
        EXPECT_TRUE(ownSession->cancelled());
        EXPECT_TRUE(ownRecording->stopped);

        if (ownSession->started()) ownSession->emitFinal("late final");
        other->stop();
        loop.runUntilIdle();
        loop.advance(60s);
        EXPECT_EQ(received.callbacks(), before);
        EXPECT_TRUE(spare.levels.empty()) << "a level of the abandoned utterance reached the next one";
        capture->stop();
        loop.runUntilIdle();
        EXPECT_FALSE(queue->active().has_value());
    }
}
