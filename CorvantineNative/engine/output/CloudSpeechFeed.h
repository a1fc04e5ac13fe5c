#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/StreamedAudio.h"
#include "runtime/MainLoop.h"

namespace corvantine {

/// Where a cloud voice's streamed line arrives: the host's events (pieces of 16-bit mono
/// audio with their rate, then done or failed) on the host's thread, turned into one
/// `StreamedAudio` that the speech output plays as it grows.
///
/// The producer calls (`audio`, `done`, `failed`) come from any one host thread; after
/// each the feed posts to the main thread, where its listener and the audio's listener
/// hear of it. Everything else is main-thread only. A feed is shared by its producer and
/// its reader; a notification posted after the reader let go is dropped.
class CloudSpeechFeed : public std::enable_shared_from_this<CloudSpeechFeed> {
public:
    static constexpr const char* invalidFormat = "合成音频格式无效。";
    static constexpr const char* noAudio = "无法读取合成音频。";

    explicit CloudSpeechFeed(MainLoop& loop);

    // ------------------------------------------------------------ producer, any thread
    /// The next piece. The first one fixes the rate (8000–192000 Hz, else the line fails
    /// with "合成音频格式无效。"); a later piece at another rate fails it the same way,
    /// and audio beyond 90 s fails it with "合成音频长度无效。". Empty pieces are ignored.
    void audio(const std::int16_t* samples, std::size_t count, std::uint32_t rate);
    /// The line is complete. Without any audio before, that is the failure "无法读取合成音频。".
    void done();
    /// The line failed with `message`, for the user.
    void failed(std::string message);

    // ------------------------------------------------------------ main thread
    /// The line's audio once its first piece has arrived; null before.
    std::shared_ptr<StreamedAudio> audio() const;
    /// The failure that came before any audio; after audio began the audio carries it.
    std::optional<std::string> failureBeforeAudio() const;
    /// Done or failed (before or after audio).
    bool ended() const;
    /// `changed` is called on the main thread after every event (null: no one listens).
    void listen(std::function<void()> changed);

private:
    void changed();

    MainLoop& loop_;
    mutable std::mutex mutex_;
    std::shared_ptr<StreamedAudio> audio_;
    bool ended_ = false;
    std::optional<std::string> failure_;
    std::function<void()> listener_;  // main thread
};

/// A streamed line as the host serves it: the feed, and the host's handle, closed when
/// this goes (no event reaches the feed after that). Main thread.
class CloudSpeechStream {
public:
    CloudSpeechStream(std::shared_ptr<CloudSpeechFeed> feed, std::function<void()> close)
        : feed_(std::move(feed)), close_(std::move(close)) {}
    ~CloudSpeechStream() {
        if (close_) close_();
    }
    CloudSpeechStream(const CloudSpeechStream&) = delete;
    CloudSpeechStream& operator=(const CloudSpeechStream&) = delete;

    CloudSpeechFeed& feed() const { return *feed_; }

private:
    std::shared_ptr<CloudSpeechFeed> feed_;
    std::function<void()> close_;
};

}  // namespace corvantine
