// The microphone kept open for push-to-talk: what it keeps, that an utterance gets the
// kept audio first, and when its recording closes — through `MicrophoneCapture` and the
// fakes, in virtual time.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "input/MicrophoneCapture.h"
#include "input/MicrophoneStandby.h"
#include "input/PreRollRing.h"
#include "testing/FakeAudioInputs.h"
#include "testing/FakeSpeechRecognizers.h"
#include "testing/ManualLoop.h"

using namespace corvantine;
using corvantine::testing::constantSamples;
using corvantine::testing::FakeAudioInputs;
using corvantine::testing::FakeSpeechRecognizers;
using corvantine::testing::ManualLoop;

namespace {

const SoundDevice usbMicrophone{7, "alsa_input.usb-mic", "USB 麦克风", false, true, false};
const SoundDevice builtInMicrophone{8, "alsa_input.pci", "内置麦克风", false, true, false};
const SoundDevice virtualMicrophone{9, "corvantine_virtual", "枢澜虚拟麦克风", true, true, true};

/// Samples of the pre-roll (300 ms at 16 kHz).
constexpr std::size_t kPreRoll = AudioInputs::sampleRate * MicrophoneStandby::preRoll.count() / 1000;

std::vector<std::int16_t> joined(std::initializer_list<std::vector<std::int16_t>> parts) {
    std::vector<std::int16_t> out;
    for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

struct StandbyFixture : ::testing::Test {
    ManualLoop loop;
    std::shared_ptr<FakeAudioInputs> audio = std::make_shared<FakeAudioInputs>();
    std::shared_ptr<MicrophoneStandby> standby = std::make_shared<MicrophoneStandby>(loop, audio);
    std::shared_ptr<FakeSpeechRecognizers> recognizers = std::make_shared<FakeSpeechRecognizers>(loop);
    std::shared_ptr<MicrophoneRecognitionQueue> queue = std::make_shared<MicrophoneRecognitionQueue>(loop);
    std::vector<SoundDevice> present{usbMicrophone, builtInMicrophone, virtualMicrophone};
    std::vector<Result<std::string>> completions;

    std::shared_ptr<MicrophoneCapture> listening(const SoundDevice& device = usbMicrophone) {
        auto capture = MicrophoneCapture::create(loop, {standby, recognizers, [this] { return present; }, queue});
        auto listened = capture->listen(
            device, "en", nullptr, nullptr, [this](Result<std::string> result) { completions.push_back(std::move(result)); });
        EXPECT_TRUE(listened.has_value());
        return capture;
    }

    std::vector<std::int16_t> heard(std::size_t session) { return recognizers->sessions.at(session)->audio(); }
};

}  // namespace

TEST(PreRollRing, KeepsTheNewestSamplesInOrderAcrossTheWrap) {
    struct Case {
        const char* name;
        std::vector<std::vector<std::int16_t>> writes;
        std::vector<std::int16_t> kept;
    } cases[] = {
        {"empty", {}, {}},
        {"under capacity", {{1, 2}, {3}}, {1, 2, 3}},
        {"exactly full", {{1, 2, 3, 4}}, {1, 2, 3, 4}},
        {"wraps", {{1, 2, 3}, {4, 5, 6}}, {3, 4, 5, 6}},
        {"one write beyond capacity", {{1, 2, 3, 4, 5, 6, 7}}, {4, 5, 6, 7}},
        {"many small writes", {{1}, {2}, {3}, {4}, {5}, {6}}, {3, 4, 5, 6}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PreRollRing ring(4);
        for (const auto& write : c.writes) ring.write(write.data(), write.size());
        std::vector<std::int16_t> drained;
        ring.drain([&](const std::int16_t* samples, std::size_t count) { drained.insert(drained.end(), samples, samples + count); });
        EXPECT_EQ(drained, c.kept);
        EXPECT_EQ(ring.size(), 0u);
        // Drained means forgotten; what follows starts afresh.
        const std::int16_t next[] = {9};
        ring.write(next, 1);
        drained.clear();
        ring.drain([&](const std::int16_t* samples, std::size_t count) { drained.insert(drained.end(), samples, samples + count); });
        EXPECT_EQ(drained, std::vector<std::int16_t>{9});
    }
}

TEST_F(StandbyFixture, AnUtteranceHearsThePreRollFirstThenTheLiveAudioOnTheSameRecording) {
    standby->keep(usbMicrophone);
    ASSERT_EQ(audio->recordings.size(), 1u);
    EXPECT_EQ(audio->last().source, usbMicrophone.id);
    audio->deliver(constantSamples(kPreRoll + 1000, 1));  // older than the pre-roll: mostly forgotten
    audio->deliver(constantSamples(1000, 2));
    EXPECT_TRUE(recognizers->sessions.empty()) << "nothing is sent anywhere while idle";

    auto capture = listening();
    EXPECT_EQ(audio->recordings.size(), 1u) << "the kept recording is lent, not a new one opened";
    audio->deliver(constantSamples(300, 3));
    EXPECT_EQ(heard(0), joined({constantSamples(kPreRoll - 1000, 1), constantSamples(1000, 2), constantSamples(300, 3)}));

    // Given back at the end of input: it goes on running, and nothing more reaches the
    // utterance; the next one hears only what came after.
    capture->endInput();
    EXPECT_EQ(audio->running(), 1u);
    audio->deliver(constantSamples(400, 4));
    EXPECT_EQ(recognizers->sessions[0]->audioAfterClose(), 0u);
    auto next = listening();
    EXPECT_EQ(audio->recordings.size(), 1u);
    EXPECT_EQ(heard(1), constantSamples(400, 4));
    next->stop();
    loop.runUntilIdle();
    EXPECT_EQ(audio->running(), 1u);
    EXPECT_TRUE(standby->keeping());
}

TEST_F(StandbyFixture, OtherRecordingsAreOpenedAsBefore) {
    struct Case {
        const char* name;
        std::optional<SoundDevice> kept;
        SoundDevice listenedTo;
        bool holdFirst;  ///< another utterance borrows the kept recording first
    } cases[] = {
        {"nothing kept", std::nullopt, usbMicrophone, false},
        {"another microphone kept", builtInMicrophone, usbMicrophone, false},
        {"the kept recording is lent", usbMicrophone, usbMicrophone, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        audio->recordings.clear();
        recognizers->sessions.clear();
        standby->keep(c.kept);
        std::shared_ptr<MicrophoneCapture> first;
        if (c.holdFirst) first = listening();
        const std::size_t before = audio->recordings.size();
        auto capture = listening(c.listenedTo);
        ASSERT_EQ(audio->recordings.size(), before + 1);
        EXPECT_EQ(audio->last().source, c.listenedTo.id);
        audio->deliver(constantSamples(10, 5));
        EXPECT_EQ(heard(recognizers->sessions.size() - 1), constantSamples(10, 5));
        capture->stop();
        if (first) first->stop();
        standby->keep(std::nullopt);
        loop.runUntilIdle();
        EXPECT_EQ(audio->running(), 0u);
    }
}

TEST_F(StandbyFixture, TheRecordingClosesWhenNoLongerKeptOrWhenItsStandbyGoes) {
    struct Case {
        const char* name;
        std::function<void(StandbyFixture&)> act;
        std::size_t running;
        std::size_t opened;
    } cases[] = {
        {"kept again: the same recording", [](StandbyFixture& f) { f.standby->keep(usbMicrophone); }, 1, 1},
        {"kept no more", [](StandbyFixture& f) { f.standby->keep(std::nullopt); }, 0, 1},
        {"another microphone", [](StandbyFixture& f) { f.standby->keep(builtInMicrophone); }, 1, 2},
        {"the same microphone under a new index", [](StandbyFixture& f) {
             SoundDevice replugged = usbMicrophone;
             replugged.object = 12;
             f.standby->keep(replugged);
         }, 1, 2},
        {"a virtual microphone", [](StandbyFixture& f) { f.standby->keep(virtualMicrophone); }, 0, 1},
        {"the standby goes", [](StandbyFixture& f) { f.standby.reset(); }, 0, 1},
        {"kept no more while lent: closes when given back", [](StandbyFixture& f) {
             auto capture = f.listening();
             f.standby->keep(std::nullopt);
             EXPECT_EQ(f.audio->running(), 1u);
             capture->endInput();
         }, 0, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        audio->recordings.clear();
        standby = std::make_shared<MicrophoneStandby>(loop, audio);
        standby->keep(usbMicrophone);
        c.act(*this);
        loop.runUntilIdle();
        EXPECT_EQ(audio->running(), c.running);
        EXPECT_EQ(audio->recordings.size(), c.opened);
        if (c.running == 0) {
            EXPECT_TRUE(audio->recordings[0]->destroyed || !standby);
        }
    }
}

TEST_F(StandbyFixture, AFailedRecordingIsReportedToItsBorrowerOrClosedQuietly) {
    struct Case {
        const char* name;
        bool lent;
        AudioInputs::DeviceFailure failure;
        const char* message;  ///< what the utterance ends with; null: nothing reported
    } cases[] = {
        {"idle, lost", false, AudioInputs::DeviceFailure::lost, nullptr},
        {"idle, never opened", false, AudioInputs::DeviceFailure::notOpened, nullptr},
        {"lent, lost", true, AudioInputs::DeviceFailure::lost, MicrophoneCapture::recordingLostMessage},
        {"lent, never opened", true, AudioInputs::DeviceFailure::notOpened, MicrophoneCapture::openFailedMessage},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        audio->recordings.clear();
        completions.clear();
        standby = std::make_shared<MicrophoneStandby>(loop, audio);
        standby->keep(usbMicrophone);
        std::shared_ptr<MicrophoneCapture> capture;
        if (c.lent) capture = listening();
        audio->fail(0, "PulseAudio 错误", c.failure);
        loop.runUntilIdle();
        EXPECT_EQ(audio->running(), 0u);
        EXPECT_FALSE(standby->keeping());
        if (c.message) {
            ASSERT_EQ(completions.size(), 1u);
            ASSERT_FALSE(completions[0].has_value());
            EXPECT_EQ(completions[0].error().message(), c.message);
        } else {
            EXPECT_TRUE(completions.empty());
        }
        // Not reopened by itself; the next utterance opens a recording of its own, and
        // keeping the microphone again reopens it.
        auto next = listening();
        EXPECT_EQ(audio->recordings.size(), 2u);
        next->stop();
        standby->keep(usbMicrophone);
        EXPECT_EQ(audio->recordings.size(), 3u);
        EXPECT_TRUE(standby->keeping());
        standby->keep(std::nullopt);
        loop.runUntilIdle();
    }
}
