#include "input/MicrophoneStandby.h"

namespace corvantine {

/// One kept recording. `mutex` guards `ring` and `borrower` (the audio thread reads
/// them); the rest is main-thread state.
struct MicrophoneStandby::Held {
    explicit Held(SoundDevice device)
        : device(std::move(device)), ring(static_cast<std::size_t>(AudioInputs::sampleRate * preRoll.count() / 1000)) {}

    SoundDevice device;
    std::mutex mutex;
    PreRollRing ring;
    AudioSink borrower;
    DeviceFailureSink borrowerFailed;
    bool lent = false;
    bool broken = false;
    /// Declared last: stopped before anything above goes away.
    std::unique_ptr<AudioStream> stream;
};

/// The kept recording as its borrower sees it: `stop` gives it back.
class MicrophoneStandby::Loan final : public AudioStream {
public:
    Loan(MainLoop& loop, std::weak_ptr<MicrophoneStandby> standby, std::shared_ptr<Held> held)
        : loop_(loop), standby_(std::move(standby)), held_(std::move(held)) {}
    ~Loan() override { stop(); }

    void stop() override {
        if (!held_) return;
        auto held = std::move(held_);
        {
            std::lock_guard lock(held->mutex);
            held->borrower = nullptr;
            held->ring.clear();
        }
        held->lent = false;
        held->borrowerFailed = nullptr;
        auto standby = standby_.lock();
        if (!standby) {
            // The standby went first and left this recording to its borrower.
            if (held->stream) held->stream->stop();
            loop_.post([held = std::move(held)]() mutable { held.reset(); });
            return;
        }
        if (standby->held_ != held || held->broken) {
            if (standby->held_ == held) standby->held_.reset();
            standby->close(std::move(held));
        }
    }

private:
    MainLoop& loop_;
    std::weak_ptr<MicrophoneStandby> standby_;
    std::shared_ptr<Held> held_;
};

MicrophoneStandby::MicrophoneStandby(MainLoop& loop, std::shared_ptr<AudioInputs> inner)
    : loop_(loop), inner_(std::move(inner)) {}

MicrophoneStandby::~MicrophoneStandby() {
    // A lent recording stays with its borrower until it gives it back.
    if (held_ && !held_->lent && held_->stream) held_->stream->stop();
}

void MicrophoneStandby::keep(const std::optional<SoundDevice>& device) {
    if (held_ && device && held_->device == *device && !held_->broken) return;
    if (held_) {
        auto held = std::move(held_);
        if (!held->lent) close(std::move(held));
    }
    if (!device || device->isVirtual || !device->hasInput) return;

    auto held = std::make_shared<Held>(*device);
    Held* raw = held.get();  // the stream, owned by `held`, is stopped before `held` goes away
    AudioSink audio = [raw](const std::int16_t* samples, std::size_t count) {
        std::lock_guard lock(raw->mutex);
        if (raw->borrower) {
            raw->borrower(samples, count);
        } else {
            raw->ring.write(samples, count);
        }
    };
    std::weak_ptr<MicrophoneStandby> weak = weak_from_this();
    std::weak_ptr<Held> weakHeld = held;
    DeviceFailureSink onFailure = [weak, weakHeld](DeviceFailure failure, const StudioError& error) {
        auto self = weak.lock();
        auto held = weakHeld.lock();
        if (self && held) self->failed(held, failure, error);
    };
    auto opened = inner_->recordDevice(*device, std::move(audio), std::move(onFailure));
    if (!opened || !*opened) return;
    held->stream = std::move(*opened);
    held_ = std::move(held);
}

Result<std::unique_ptr<AudioStream>> MicrophoneStandby::recordDevice(const SoundDevice& device, AudioSink audio,
                                                                     DeviceFailureSink failed) {
    if (!held_ || held_->lent || held_->broken || !(held_->device == device)) {
        return inner_->recordDevice(device, std::move(audio), std::move(failed));
    }
    {
        // Under the lock, so that no live audio overtakes the kept audio.
        std::lock_guard lock(held_->mutex);
        held_->ring.drain(audio);
        held_->borrower = std::move(audio);
    }
    held_->lent = true;
    held_->borrowerFailed = std::move(failed);
    return std::unique_ptr<AudioStream>(std::make_unique<Loan>(loop_, weak_from_this(), held_));
}

void MicrophoneStandby::failed(const std::shared_ptr<Held>& held, DeviceFailure failure, const StudioError& error) {
    held->broken = true;
    if (held->lent) {
        // The borrower's recording failed: it hears of it as of its own, and gives the
        // recording back (closing it) when it stops.
        if (auto report = held->borrowerFailed) report(failure, error);
        return;
    }
    if (held_ == held) held_.reset();
    close(held);
}

void MicrophoneStandby::close(std::shared_ptr<Held> held) {
    if (held->stream) held->stream->stop();
    {
        std::lock_guard lock(held->mutex);
        held->ring.clear();
    }
    loop_.post([held = std::move(held)]() mutable { held.reset(); });
}

}  // namespace corvantine
