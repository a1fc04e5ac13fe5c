#include "testing/FakeBroadcast.h"

#include <algorithm>
#include <memory>

namespace corvantine::testing {

Task<Result<void>> FakeBroadcast::prepare(SpeechOutput output, std::function<bool()> whileCurrent) {
    prepares.push_back({std::move(output), std::move(whileCurrent)});
    return prepareWaits_.wait(prepareAnswer);
}

namespace {
// Like the real broadcast: a line on a virtual microphone sounds from its first audio
// until its play ends.
Task<Result<void>> untilPlayed(Task<Result<void>> waiting, std::shared_ptr<Broadcast::SoundingMark> mark) {
    auto played = co_await waiting;
    mark->end();
    co_return played;
}
}  // namespace

Task<Result<void>> FakeBroadcast::play(std::string text, std::string language, std::string voiceId,
                                       SpeechOutput output, std::function<void()> started) {
    auto mark = std::make_shared<SoundingMark>();
    if (output.soundDevice()) {
        started = [this, weak = std::weak_ptr<SoundingMark>(mark), started = std::move(started)] {
            if (auto held = weak.lock()) held->begin(*this);
            if (started) started();
        };
    }
    plays.push_back({std::move(text), std::move(language), std::move(voiceId), std::move(output), std::move(started)});
    return untilPlayed(playWaits_.wait(playAnswer), std::move(mark));
}

Task<Result<void>> FakeBroadcast::playTestTone(SpeechOutput output) {
    testTones.push_back(std::move(output));
    return testToneWaits_.wait(testToneAnswer);
}

bool FakeBroadcast::triggerStarted() {
    if (plays.empty() || !plays.back().started) return false;
    auto started = plays.back().started;
    started();
    return true;
}

std::size_t FakeBroadcast::cancelHanging() {
    return prepareWaits_.cancelAll() + playWaits_.cancelAll() + testToneWaits_.cancelAll();
}

ObsWriter FakeBroadcast::recordingObsWriter() {
    return [this](const std::int16_t* samples, std::size_t count, std::uint32_t rate) -> Result<bool> {
        obsWrites.push_back({samples == nullptr, count, rate});
        return obsAnswer;
    };
}

ObsRelease FakeBroadcast::recordingObsRelease() {
    return [this] { ++obsReleases; };
}

std::size_t FakeBroadcast::obsProbes() const {
    return static_cast<std::size_t>(std::count_if(obsWrites.begin(), obsWrites.end(), [](const ObsWrite& write) {
        return write.probe && write.count == 0 && write.rate == 48000;
    }));
}

}  // namespace corvantine::testing
