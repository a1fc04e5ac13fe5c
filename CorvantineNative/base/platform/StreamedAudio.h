#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace corvantine {

/// Speech that is still arriving while it plays: signed 16-bit mono samples at one rate,
/// appended by their producer (a cloud voice's stream) and read by one consumer (the
/// virtual microphone's playback, or the OBS route).
///
/// The last 10 ms received are held back until the next piece comes or the audio ends,
/// so that an audio that fails after it began can end on a short fade to silence instead
/// of a click: `fail` fades the held-back samples out; `finish` releases them as they
/// are. Everything received before an end is played.
///
/// Thread safety: the producer and reader calls may come from any thread. `listen` and
/// `notify` are main-thread only; the producer's owner posts `notify` to the main thread
/// after each change, so the consumer learns of it there.
class StreamedAudio {
public:
    /// How long the fade at a failure lasts, and so how much audio is held back.
    static constexpr int fadeMilliseconds = 10;

    /// `sampleRate` in Hz (8000–192000, checked by the producer).
    explicit StreamedAudio(int sampleRate);

    StreamedAudio(const StreamedAudio&) = delete;
    StreamedAudio& operator=(const StreamedAudio&) = delete;

    int sampleRate() const { return rate_; }

    // ------------------------------------------------------------ producer, any thread
    /// Appends `count` samples; ignored once the audio has ended.
    void append(const std::int16_t* samples, std::size_t count);
    /// Nothing more comes: everything held back is readable.
    void finish();
    /// Nothing more comes, because the audio failed with `message` (for the user): the
    /// held-back samples fade out to silence and become readable.
    void fail(std::string message);

    // ------------------------------------------------------------ consumer, any thread
    /// Copies up to `max` readable samples into `out` and returns how many.
    std::size_t read(std::int16_t* out, std::size_t max);
    /// Samples that `read` would give now.
    std::size_t readable() const;
    /// Samples received in all (held back or not).
    std::size_t received() const;
    /// No more samples will arrive.
    bool ended() const;
    /// Ended, and everything has been read.
    bool drained() const;
    /// The failure's message, once `fail` was called.
    std::optional<std::string> failure() const;

    // ------------------------------------------------------------ main thread
    /// `changed` is called on the main thread at every `notify` until replaced (null: no
    /// one listens).
    void listen(std::function<void()> changed);
    /// Tells the listener that something changed. Main thread.
    void notify();

private:
    std::size_t holdBack() const;  // with the lock held

    const int rate_;
    mutable std::mutex mutex_;
    std::vector<std::int16_t> samples_;
    std::size_t readPosition_ = 0;
    bool ended_ = false;
    std::optional<std::string> failure_;
    std::function<void()> listener_;
};

}  // namespace corvantine
