/*
 * Drives RenderState through append, finish and settle and checks the result and the file it
 * leaves. Buffers go in through append, whose return value says whether synthesis may go on; a bad
 * buffer, finish or settle then fixes the outcome, and the first of them wins. The audio file
 * appears only once a buffer with sound has arrived. The fixture gives each test a fresh temporary
 * folder, so a file found there came from the render under test.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/SystemVoices.h"
#include "platform/linux/espeak/RenderState.h"

using namespace corvantine;
using namespace corvantine::espeak;
namespace fs = std::filesystem;

namespace {

class RenderStateTest : public ::testing::Test {
protected:
    RenderStateTest() {
        // mkdtemp overwrites the X's in place, so it needs the writable buffer of a local string.
        // The audio path is only named here; no file exists until a render creates it.
        std::string pattern = (fs::temp_directory_path() / "corvantine-render-XXXXXX").string();
        folder_ = mkdtemp(pattern.data());
        path_ = folder_ + "/speech.caf";
    }
    ~RenderStateTest() override {
        std::error_code ignored;
        fs::remove_all(folder_, ignored);
    }

    static std::vector<short> sound(int n) { return std::vector<short>(static_cast<std::size_t>(n), 1200); }
    static std::vector<short> silence(int n) { return std::vector<short>(static_cast<std::size_t>(n), 0); }

    std::string folder_;
    std::string path_;
};

TEST_F(RenderStateTest, KeepsLeadingSilenceOnceSoundArrives) {
    RenderState state(path_);
    auto quiet = silence(300);
    auto loud = sound(200);
    EXPECT_TRUE(state.append(quiet.data(), 300, 22050));
    EXPECT_FALSE(fs::exists(path_)) << "no file for silence alone";
    EXPECT_TRUE(state.append(nullptr, 0, 22050));  // a buffer without frames changes nothing
    EXPECT_TRUE(state.append(loud.data(), 200, 22050));
    EXPECT_TRUE(state.append(quiet.data(), 300, 22050));
    state.finish(Engine::Outcome::finished);
    ASSERT_TRUE(state.outcome());
    // 300 + 200 + 300: the silence held back before the sound is written with it, and silence
    // after it counts too.
    EXPECT_EQ(state.framesWritten(), 800);
    EXPECT_TRUE(fs::exists(path_));
}

// Silence, or nothing at all, is the empty-audio failure and leaves no file.
TEST_F(RenderStateTest, NothingButSilenceIsEmptyAudio) {
    RenderState state(path_);
    auto quiet = silence(154);
    // Silence is accepted while it arrives; the verdict falls only at finish.
    EXPECT_TRUE(state.append(quiet.data(), 154, 22050));
    state.finish(Engine::Outcome::finished);
    ASSERT_FALSE(state.outcome());
    EXPECT_EQ(state.outcome().error().message(), VoiceMessages::emptyAudio);
    EXPECT_FALSE(fs::exists(path_));
}

// After the time limit (or cancellation) has set the result, buffers are refused, the
// synthesis is told to stop, and neither the file nor the result changes.
TEST_F(RenderStateTest, LateBuffersAreIgnoredAndNeverReopenTheFile) {
    for (bool soundBeforeEnd : {true, false}) {
        SCOPED_TRACE(soundBeforeEnd);
        // The first pass leaves a file, which would spoil the second pass's check that none
        // exists.
        fs::remove(path_);
        RenderState state(path_);
        auto loud = sound(100);
        if (soundBeforeEnd) {
            EXPECT_TRUE(state.append(loud.data(), 100, 22050));
        }
        EXPECT_TRUE(state.settle(fail(VoiceMessages::systemTimeout)));
        EXPECT_FALSE(state.settle(cancelledError())) << "the result is set once";

        EXPECT_FALSE(state.append(loud.data(), 100, 22050));
        // Without the earlier settle this would end in success or, with no sound, in empty audio;
        // here the timeout stays.
        state.finish(Engine::Outcome::finished);
        EXPECT_EQ(state.outcome().error().message(), VoiceMessages::systemTimeout);
        EXPECT_EQ(state.framesWritten(), soundBeforeEnd ? 100 : 0);
        EXPECT_EQ(fs::exists(path_), soundBeforeEnd);
    }
}

TEST_F(RenderStateTest, FailuresBecomeTheResult) {
    auto loud = sound(10);
    struct Case {
        const char* label;
        std::function<void(RenderState&)> act;
        std::string messageStart;
    };
    // Missing samples fail because the count is 10; a null buffer with count 0 is accepted. The
    // first four cases fail inside append, the last three through finish.
    const Case cases[] = {
        {"samples missing", [](RenderState& s) { s.append(nullptr, 10, 22050); }, VoiceMessages::invalidAudio},
        {"negative count", [&](RenderState& s) { s.append(loud.data(), -1, 22050); }, VoiceMessages::invalidAudio},
        {"rate too low", [&](RenderState& s) { s.append(loud.data(), 10, 7999); }, VoiceMessages::invalidAudio},
        {"rate too high", [&](RenderState& s) { s.append(loud.data(), 10, 192001); }, VoiceMessages::invalidAudio},
        {"voice gone", [](RenderState& s) { s.finish(Engine::Outcome::voiceMissing); }, VoiceMessages::voiceUnavailable},
        {"no espeak-ng data", [](RenderState& s) { s.finish(Engine::Outcome::unavailable); }, VoiceMessages::voiceUnavailable},
        {"synthesizer error", [](RenderState& s) { s.finish(Engine::Outcome::failed); }, "系统语音合成失败。"},
    };
    for (const Case& c : cases) {
        RenderState state(path_);
        c.act(state);
        ASSERT_TRUE(state.settled()) << c.label;
        ASSERT_FALSE(state.outcome()) << c.label;
        EXPECT_EQ(state.outcome().error().message(), c.messageStart) << c.label;
        EXPECT_FALSE(state.append(loud.data(), 10, 22050)) << c.label;
    }

    // The parent folder does not exist, which shows at the first buffer with sound, when the file
    // is to be created. More text may follow the prefix, so rfind at position 0 tests just the
    // beginning.
    RenderState unwritable(folder_ + "/missing/speech.caf");
    EXPECT_FALSE(unwritable.append(loud.data(), 10, 22050));
    ASSERT_FALSE(unwritable.outcome());
    EXPECT_EQ(unwritable.outcome().error().message().rfind("无法创建合成音频文件：", 0), 0u);
}

TEST_F(RenderStateTest, RunningRenderReportsCancellationUntilSettled) {
    RenderState state(path_);
    EXPECT_FALSE(state.settled());
    // A render still running already reads as cancelled, so settled has to be asked to tell the
    // two apart.
    EXPECT_TRUE(state.outcome().error().isCancellation());
}

}  // namespace
