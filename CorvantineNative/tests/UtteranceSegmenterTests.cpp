#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "input/UtteranceSegmenter.h"
#include "testing/ManualLoop.h"

using namespace corvantine;
using namespace std::chrono_literals;
using corvantine::testing::ManualLoop;

namespace {

const UtteranceSegmenter::Timing timing{1000ms, 10'000ms, 5000ms};

/// A segmenter whose callbacks note what happened when (ms since `begin`); once the input
/// has ended it awaits the final text, as both owners do.
struct SegmenterFixture : ::testing::Test {
    ManualLoop loop;
    std::unique_ptr<UtteranceSegmenter> segmenter = std::make_unique<UtteranceSegmenter>(loop, timing);
    std::vector<std::string> events;
    MainLoop::TimePoint started{};

    void begin() {
        started = loop.now();
        segmenter->begin(
            [this] {
                events.push_back("input ended " + std::to_string(elapsedMs()));
                segmenter->awaitFinal();
            },
            [this] { events.push_back("final missing " + std::to_string(elapsedMs())); });
    }
    long long elapsedMs() const {
        return std::chrono::duration_cast<std::chrono::milliseconds>(loop.now() - started).count();
    }
    /// Partial results at these offsets from `begin`, then a long wait.
    void partialsAt(const std::vector<int>& marks, const std::string& text = "你好") {
        for (int mark : marks) {
            loop.advance(std::chrono::milliseconds(mark) - (loop.now() - started));
            segmenter->partial(text);
        }
    }
};

TEST_F(SegmenterFixture, InputEndsAtSilenceOrLimitThenTheFinalTextIsAwaited) {
    struct Case {
        const char* name;
        std::vector<int> partials;
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases{
        {"silence after the last partial", {200, 900}, {"input ended 1900", "final missing 6900"}},
        {"no partial: the limit", {}, {"input ended 10000", "final missing 15000"}},
        {"speech without a pause: the limit",
         {0, 900, 1800, 2700, 3600, 4500, 5400, 6300, 7200, 8100, 9000, 9900},
         {"input ended 10000", "final missing 15000"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        events.clear();
        begin();
        partialsAt(c.partials);
        loop.advance(30s);
        EXPECT_EQ(events, c.expected);
        EXPECT_FALSE(segmenter->inputOpen());
        segmenter->reset();
    }
}

TEST_F(SegmenterFixture, TheOwnersCloseAndResetEndEveryTimer) {
    // Closed by the owner: no silence or limit follows, only the final wait it asks for.
    begin();
    partialsAt({100});
    EXPECT_TRUE(segmenter->closeInput());
    EXPECT_FALSE(segmenter->closeInput());
    segmenter->partial("还有");  // late partials do not reopen anything
    loop.advance(2s);
    EXPECT_TRUE(events.empty());
    segmenter->awaitFinal();
    loop.advance(30s);
    EXPECT_EQ(events, std::vector<std::string>{"final missing 7100"});

    // Reset, or a new utterance, abandons the old one's timers at every stage.
    events.clear();
    begin();
    partialsAt({100});
    segmenter->reset();
    loop.advance(30s);
    begin();
    segmenter->closeInput();
    segmenter->awaitFinal();
    begin();
    loop.advance(30s);
    EXPECT_EQ(events, (std::vector<std::string>{"input ended 10000", "final missing 15000"}));
    EXPECT_EQ(loop.pendingTimers(), 0u);

    // The owner may destroy the segmenter from its own callback.
    events.clear();
    segmenter->begin([this] { segmenter.reset(); }, [] {});
    loop.advance(30s);
    EXPECT_EQ(segmenter, nullptr);
}

TEST_F(SegmenterFixture, NoSpeechMeansNothingSaidUnlessNonEmptyTextWasHeard) {
    begin();
    EXPECT_EQ(segmenter->noSpeech(), UtteranceSegmenter::NoSpeech::nothingSaid);
    segmenter->partial("");
    EXPECT_EQ(segmenter->noSpeech(), UtteranceSegmenter::NoSpeech::nothingSaid);
    segmenter->partial("嗯");
    segmenter->partial("");
    EXPECT_EQ(segmenter->noSpeech(), UtteranceSegmenter::NoSpeech::cutShort);
    // After the input has ended, partial text still counts.
    begin();
    segmenter->closeInput();
    segmenter->partial("嗯");
    EXPECT_EQ(segmenter->noSpeech(), UtteranceSegmenter::NoSpeech::cutShort);
    begin();
    EXPECT_EQ(segmenter->noSpeech(), UtteranceSegmenter::NoSpeech::nothingSaid);
}

}  // namespace
