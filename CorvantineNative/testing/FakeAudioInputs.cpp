/*
 * Simulates audio capture by storing the callbacks of each opened recording and letting a test
 * invoke them by index. Device and application requests both end in open(), which creates one
 * Recording shared between the recordings list and the returned stream. The stream sets the
 * stopped flag, and the functions that drive callbacks check it first. Since the list keeps its
 * share, a recording can still be inspected after its stream is gone.
 */
#include "testing/FakeAudioInputs.h"

#include <algorithm>

namespace corvantine::testing {

namespace {

class FakeStream final : public AudioStream {
public:
    explicit FakeStream(std::shared_ptr<FakeAudioInputs::Recording> recording) : recording_(std::move(recording)) {}
    ~FakeStream() override {
        recording_->stopped = true;
        recording_->destroyed = true;
    }
    void stop() override { recording_->stopped = true; }

private:
    std::shared_ptr<FakeAudioInputs::Recording> recording_;
};

}  // namespace

Result<std::unique_ptr<AudioStream>> FakeAudioInputs::open(std::string source, bool application, AudioSink audio,
                                                           FailureSink failed, DeviceFailureSink deviceFailed) {
    // The refusal is used up by one attempt and adds no Recording, so indices count successful
    // opens only.
    if (refuseNext) {
        std::string message = std::move(*refuseNext);
        refuseNext.reset();
        // Qualified because the member function fail would otherwise hide the namespace's one.
        return corvantine::fail(message);
    }
    auto recording = std::make_shared<Recording>();
    recording->source = std::move(source);
    recording->application = application;
    recording->audio = std::move(audio);
    recording->failed = std::move(failed);
    recording->deviceFailed = std::move(deviceFailed);
    recordings.push_back(recording);
    return std::unique_ptr<AudioStream>(std::make_unique<FakeStream>(recording));
}

Result<std::unique_ptr<AudioStream>> FakeAudioInputs::recordDevice(const SoundDevice& device, AudioSink audio,
                                                                   DeviceFailureSink failed) {
    return open(device.id, false, std::move(audio), nullptr, std::move(failed));
}

std::vector<ListeningApp> FakeAudioInputs::applications() {
    ++applicationsCalls;
    return apps;
}

Result<std::unique_ptr<AudioStream>> FakeAudioInputs::recordApplication(const std::string& id, AudioSink audio,
                                                                        FailureSink failed) {
    // Checked before open(), so asking for an unlisted application leaves a pending refuseNext in
    // place.
    if (std::none_of(apps.begin(), apps.end(), [&](const ListeningApp& app) { return app.id == id; })) {
        return corvantine::fail(notPlayingMessage);
    }
    return open(id, true, std::move(audio), std::move(failed), nullptr);
}

bool FakeAudioInputs::deliver(std::size_t index, const std::vector<std::int16_t>& samples) {
    Recording& recording = *recordings.at(index);
    if (recording.stopped) return false;
    // The sink runs synchronously on the calling thread, and delivered grows only after it
    // returns.
    recording.audio(samples.data(), samples.size());
    recording.delivered += samples.size();
    return true;
}

bool FakeAudioInputs::deliver(const std::vector<std::int16_t>& samples) {
    // With no recordings the index wraps to the largest size_t, and at() throws.
    return deliver(recordings.size() - 1, samples);
}

// Reporting a failure does not mark the recording stopped; it counts as running until its stream
// is stopped or destroyed.
void FakeAudioInputs::fail(std::size_t index, const std::string& message, DeviceFailure failure) {
    Recording& recording = *recordings.at(index);
    if (recording.stopped) return;
    if (recording.application) {
        recording.failed(StudioError::failure(message));
    } else {
        recording.deviceFailed(failure, StudioError::failure(message));
    }
}

void FakeAudioInputs::quit(std::size_t index) {
    Recording& recording = *recordings.at(index);
    // Comes before the stopped check, so the application leaves the list even if its recording is
    // already over, and the callback finds it gone.
    std::erase_if(apps, [&](const ListeningApp& app) { return app.id == recording.source; });
    if (recording.stopped) return;
    // The index must belong to an application recording, since a device recording is opened with a
    // null failed callback.
    recording.failed(StudioError::cancelled());
}

std::size_t FakeAudioInputs::running() const {
    return static_cast<std::size_t>(
        std::count_if(recordings.begin(), recordings.end(), [](const auto& r) { return !r->stopped; }));
}

std::vector<std::int16_t> constantSamples(std::size_t count, std::int16_t value) {
    return std::vector<std::int16_t>(count, value);
}

}  // namespace corvantine::testing
