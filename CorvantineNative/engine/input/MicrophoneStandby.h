#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>

#include "input/PreRollRing.h"
#include "platform/AudioInputs.h"
#include "runtime/MainLoop.h"

namespace corvantine {

/// Keeps the recording of one microphone open between utterances, so that an utterance
/// on it needs no new stream and begins with what was said just before it started.
///
/// While `keep` holds a device, its recording runs and only the last `preRoll` of its
/// audio is kept, in memory, nowhere else; nothing is sent anywhere. A `recordDevice` of
/// that device lends the running recording: the kept audio goes to the borrower's sink
/// first, then the live audio, in order; the lent stream's `stop` hands the recording
/// back with an empty ring (the borrower already had that audio). Any other recording
/// (another device, a second borrower, nothing kept) is opened by `inner` as before.
///
/// Failures: the kept recording failing while lent goes to the borrower's failure sink,
/// as its own recording's would; failing while idle closes it silently (the next
/// utterance then opens a recording of its own and reports what goes wrong). It is not
/// reopened until `keep` is called again.
///
/// Main thread only, like `AudioInputs`; the recording's audio arrives on the audio
/// thread and takes a lock shared only with lending and giving back.
class MicrophoneStandby final : public AudioInputs, public std::enable_shared_from_this<MicrophoneStandby> {
public:
    /// How much audio before the start of an utterance is kept.
    static constexpr std::chrono::milliseconds preRoll{300};

    /// `loop` outlives the standby; `inner` opens the recordings.
    MicrophoneStandby(MainLoop& loop, std::shared_ptr<AudioInputs> inner);
    ~MicrophoneStandby() override;

    MicrophoneStandby(const MicrophoneStandby&) = delete;
    MicrophoneStandby& operator=(const MicrophoneStandby&) = delete;

    /// Keeps `device` recorded (opening its recording unless it already runs, equal in
    /// every field), or with none closes what was kept. A recording lent at that moment
    /// closes when its borrower gives it back. A virtual or output-only device is never
    /// kept. Opening failures are silent (see above).
    void keep(const std::optional<SoundDevice>& device);
    /// Whether a recording is kept now (running, or being opened by the server).
    bool keeping() const { return held_ != nullptr; }

    Result<std::unique_ptr<AudioStream>> recordDevice(const SoundDevice& device, AudioSink audio,
                                                      DeviceFailureSink failed) override;
    std::vector<ListeningApp> applications() override { return inner_->applications(); }
    Result<std::unique_ptr<AudioStream>> recordApplication(const std::string& id, AudioSink audio,
                                                           FailureSink failed) override {
        return inner_->recordApplication(id, std::move(audio), std::move(failed));
    }

private:
    struct Held;
    class Loan;

    void failed(const std::shared_ptr<Held>& held, DeviceFailure failure, const StudioError& error);
    /// Stops `held`'s recording now and destroys it in a later turn (this may run inside
    /// the recording's own callback).
    void close(std::shared_ptr<Held> held);

    MainLoop& loop_;
    std::shared_ptr<AudioInputs> inner_;
    std::shared_ptr<Held> held_;
};

}  // namespace corvantine
