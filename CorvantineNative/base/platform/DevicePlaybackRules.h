#pragma once

#include <chrono>
#include <cstdint>

#include "runtime/MainLoop.h"
#include "runtime/Result.h"

namespace corvantine {

/// Why playing a rendered file on a virtual microphone failed, as the user reads it.
/// Platform error numbers and file errors carry their own texts (see the backends).
enum class PlaybackFailure {
    deviceGone,       ///< the target is no virtual microphone, or no longer present
    invalidLength,    ///< fewer than 1 frame, more than 90 s, or no memory for it
    emptyAudio,       ///< nothing could be read from the file
    noChannel,        ///< the sound server gave no playback stream
    noBuffer,         ///< no buffer for the audio
    deviceTimeout,    ///< not finished 5 s after the audio's own duration
    toneUnavailable,  ///< the test tone could not be made
};

/// The one table of the texts above.
const char* playbackMessage(PlaybackFailure failure);

/// The failure carrying `playbackMessage(failure)`.
StudioError playbackError(PlaybackFailure failure);

/// The longest file a playback takes, in seconds of audio.
inline constexpr int kMaxPlaybackSeconds = 90;

/// How often a playback in progress is looked at.
inline constexpr MainLoop::Duration kPlaybackWatchInterval = std::chrono::milliseconds(40);

/// How long a playback may take beyond the audio's own duration.
inline constexpr MainLoop::Duration kPlaybackGrace = std::chrono::seconds(5);

/// True when `frames` at `sampleRate` (Hz) may be played: at least one frame and at most
/// ⌊sampleRate × 90⌋ frames. A rate of zero or less plays nothing.
bool isPlayableLength(std::int64_t frames, double sampleRate);

/// The time a playback of `frames` at `sampleRate` may take from its start: the audio's
/// duration (n / r) plus `kPlaybackGrace`. Requires a playable length.
MainLoop::Duration playbackAllowance(std::int64_t frames, double sampleRate);

}  // namespace corvantine
