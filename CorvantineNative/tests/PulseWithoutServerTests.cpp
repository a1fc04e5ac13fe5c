// The PulseAudio backend when its loop could not even be started (no connection at all):
// everything answers, nothing dereferences the missing connection.
#include <gtest/gtest.h>

#include "platform/DevicePlaybackRules.h"
#include "platform/linux/pulse/PulseAudioDevices.h"
#include "platform/linux/pulse/PulseAudioInputs.h"
#include "platform/linux/pulse/PulseDevicePlayback.h"
#include "platform/linux/pulse/PulseVirtualMicrophones.h"
#include "testing/ManualLoop.h"

using namespace corvantine;
using corvantine::testing::ManualLoop;

namespace {

constexpr const char* kNoServer = "无法读取本机音频服务状态。";

template <class T>
Result<T> run(ManualLoop& loop, Task<Result<T>> task) {
    std::optional<Result<T>> outcome;
    spawn(loop, std::move(task), [&](Result<T> r) { outcome = std::move(r); });
    loop.runUntilIdle();
    EXPECT_TRUE(outcome.has_value()) << "the task did not end";
    return outcome ? std::move(*outcome) : Result<T>(fail("unfinished"));
}

}  // namespace

TEST(PulseWithoutServer, ListsNothingAndRefusesWhatNeedsTheServerWithItsMessage) {
    ManualLoop loop;
    PulseAudioDevices devices(loop, nullptr);
    PulseAudioInputs inputs(loop, nullptr, PulseInputLimits{});
    PulseDevicePlayback playback(loop, nullptr, devices);
    PulseVirtualMicrophones microphones(loop, nullptr, devices);

    EXPECT_TRUE(devices.all().empty());
    EXPECT_TRUE(devices.firstReadingDone());  // there is nothing to wait for
    EXPECT_EQ(devices.defaultInput(), std::nullopt);
    int changes = 0;
    auto observation = devices.observe([&] { ++changes; });
    loop.runUntilIdle();
    EXPECT_EQ(changes, 0);
    EXPECT_TRUE(inputs.applications().empty());

    const SoundDevice microphone{1, "mic", "Mic", false, true, false};
    const SoundDevice vmic{2, "vmic", "Vmic", true, true, true};
    auto recording = inputs.recordDevice(microphone, {}, {});
    ASSERT_FALSE(recording);
    EXPECT_EQ(recording.error().message(), kNoServer);
    auto application = inputs.recordApplication("4242", {}, {});
    ASSERT_FALSE(application);
    EXPECT_EQ(application.error().message(), kNoServer);

    auto played = run(loop, playback.writeVerifiedAudio("/nonexistent.wav", vmic, {}));
    ASSERT_FALSE(played);
    EXPECT_EQ(played.error(), playbackError(PlaybackFailure::deviceGone));
    playback.stop();
    EXPECT_FALSE(playback.playing());

    auto created = run(loop, microphones.create());
    ASSERT_FALSE(created);
    EXPECT_EQ(created.error().message(), kNoServer);
}
