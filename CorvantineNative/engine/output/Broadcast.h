#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "output/CloudSpeechFeed.h"
#include "output/SpeechOutput.h"
#include "runtime/Result.h"
#include "runtime/Task.h"

namespace corvantine {

/// Hands signed 16-bit mono samples to the OBS link (null samples and 0 count: a probe).
/// True: accepted (probe: a source is attached); false: no source attached; a failure:
/// the link cannot be used. Main thread.
using ObsWriter = std::function<Result<bool>(const std::int16_t* samples, std::size_t count, std::uint32_t rate)>;
/// Tells the host the OBS route is no longer used. Main thread.
using ObsRelease = std::function<void()>;
/// Renders (text, language, voice name, destination WAV path) with a cloud voice. Blocks;
/// called on a worker thread, never on the main thread.
using CloudRenderer = std::function<Result<void>(const std::string& text, const std::string& language,
                                                 const std::string& voice, const std::string& destination)>;

/// Starts streaming (text, language, voice name) with a cloud voice: the line's audio
/// arrives in the stream's feed while it is rendered. Null when the host does not stream
/// (the renderer's WAV file serves then). Main thread; never waits.
using CloudStreamer = std::function<std::unique_ptr<CloudSpeechStream>(
    const std::string& text, const std::string& language, const std::string& voice)>;

/// What the host program lends the speech output: its OBS link and its cloud voices.
/// Any part may be empty (not offered). Handed over as one value, so that the output
/// never sees a half-installed host.
struct BroadcastHost {
    ObsWriter obsWriter;
    ObsRelease releaseObs;
    CloudRenderer cloudRenderer;
    CloudStreamer cloudStreamer;
};

/// Speaks one translated line on a speech output, and plays the test tone. The studio
/// owns one. Main thread only; the tasks it returns share the awaiting task's
/// cancellation.
class Broadcast {
public:
    virtual ~Broadcast() = default;

    /// Returns at once for a device output; for OBS, when the OBS source has answered
    /// (within 2.5 s). `whileCurrent` false ends it with the cancellation error.
    virtual Task<Result<void>> prepare(SpeechOutput output, std::function<bool()> whileCurrent) = 0;

    /// Renders `text` in `language` with `voiceId` and delivers it completely on `output`;
    /// `started` is called when audio starts to flow (possibly more than once).
    virtual Task<Result<void>> play(std::string text, std::string language, std::string voiceId, SpeechOutput output,
                                    std::function<void()> started) = 0;

    /// Plays the test tone on `output`.
    virtual Task<Result<void>> playTestTone(SpeechOutput output) = 0;

    /// Stops the current playback and any running speech tool at once.
    virtual void stop() = 0;

    /// Replaces the host's callbacks as a whole; none until the first call. A line
    /// already speaking uses the new ones from its next step on. Main thread.
    void setHost(BroadcastHost host) { host_ = std::move(host); }
    const BroadcastHost& host() const { return host_; }

    /// Told `true` on the main thread when a line (or the test tone) starts to sound in a
    /// virtual microphone, and `false` once nothing sounds there any more: when its
    /// playback has ended, failed, been stopped or been withdrawn. The OBS route is never
    /// told. Replaces the earlier observer; empty: nobody is told.
    void setSoundingObserver(std::function<void(bool)> observer) { sounding_->observer = std::move(observer); }
    /// Something sounds in a virtual microphone now.
    bool sounding() const { return sounding_->count > 0; }

private:
    // Shared with the marks, which may outlive the broadcast in a task still unwinding.
    struct SoundingState {
        std::function<void(bool)> observer;
        int count = 0;
    };

public:
    /// Marks one playback as sounding while it holds the mark (until `end` or its
    /// destruction). Every implementation takes one when a playback's audio starts to
    /// flow into a virtual microphone, whatever the way it plays. Main thread.
    class SoundingMark {
    public:
        SoundingMark() = default;
        SoundingMark(const SoundingMark&) = delete;
        SoundingMark& operator=(const SoundingMark&) = delete;
        ~SoundingMark() { end(); }
        /// Starts the mark (once; later calls do nothing).
        void begin(Broadcast& broadcast) {
            if (state_) return;
            state_ = broadcast.sounding_;
            if (state_->count++ == 0 && state_->observer) state_->observer(true);
        }
        void end() {
            auto state = std::exchange(state_, nullptr);
            if (state && --state->count == 0 && state->observer) state->observer(false);
        }

    private:
        std::shared_ptr<SoundingState> state_;
    };

protected:
    BroadcastHost host_;

private:
    std::shared_ptr<SoundingState> sounding_ = std::make_shared<SoundingState>();
};

}  // namespace corvantine
