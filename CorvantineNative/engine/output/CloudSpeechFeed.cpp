#include "output/CloudSpeechFeed.h"

#include "platform/DevicePlaybackRules.h"

namespace corvantine {

CloudSpeechFeed::CloudSpeechFeed(MainLoop& loop) : loop_(loop) {}

void CloudSpeechFeed::audio(const std::int16_t* samples, std::size_t count, std::uint32_t rate) {
    if (samples == nullptr || count == 0) return;
    {
        std::lock_guard lock(mutex_);
        if (ended_) return;
        if (!audio_) {
            if (rate < 8000 || rate > 192000) {
                ended_ = true;
                failure_ = invalidFormat;
            } else {
                audio_ = std::make_shared<StreamedAudio>(static_cast<int>(rate));
            }
        }
        if (audio_) {
            if (static_cast<int>(rate) != audio_->sampleRate()) {
                ended_ = true;
                audio_->fail(invalidFormat);
            } else if (!isPlayableLength(static_cast<std::int64_t>(audio_->received() + count), rate)) {
                ended_ = true;
                audio_->fail(playbackMessage(PlaybackFailure::invalidLength));
            } else {
                audio_->append(samples, count);
            }
        }
    }
    changed();
}

void CloudSpeechFeed::done() {
    {
        std::lock_guard lock(mutex_);
        if (ended_) return;
        ended_ = true;
        if (audio_) {
            audio_->finish();
        } else {
            failure_ = noAudio;
        }
    }
    changed();
}

void CloudSpeechFeed::failed(std::string message) {
    {
        std::lock_guard lock(mutex_);
        if (ended_) return;
        ended_ = true;
        if (audio_) {
            audio_->fail(std::move(message));
        } else {
            failure_ = std::move(message);
        }
    }
    changed();
}

void CloudSpeechFeed::changed() {
    std::weak_ptr<CloudSpeechFeed> weak = weak_from_this();
    loop_.post([weak] {
        auto self = weak.lock();
        if (!self) return;
        std::shared_ptr<StreamedAudio> audio;
        {
            std::lock_guard lock(self->mutex_);
            audio = self->audio_;
        }
        if (audio) audio->notify();
        if (auto listener = self->listener_) listener();
    });
}

std::shared_ptr<StreamedAudio> CloudSpeechFeed::audio() const {
    std::lock_guard lock(mutex_);
    return audio_;
}

std::optional<std::string> CloudSpeechFeed::failureBeforeAudio() const {
    std::lock_guard lock(mutex_);
    return failure_;
}

bool CloudSpeechFeed::ended() const {
    std::lock_guard lock(mutex_);
    return ended_;
}

void CloudSpeechFeed::listen(std::function<void()> changed) { listener_ = std::move(changed); }

}  // namespace corvantine
