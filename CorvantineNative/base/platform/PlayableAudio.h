#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "runtime/Result.h"

namespace corvantine {

/// A rendered speech file read whole for playback on a device: interleaved signed 16-bit
/// samples at the file's own rate and channel count.
struct PlayableAudio {
    std::vector<std::int16_t> samples;  ///< frames × channels values, interleaved
    std::int64_t frames = 0;
    int sampleRate = 0;  ///< Hz
    int channels = 0;

    std::size_t byteCount() const { return samples.size() * sizeof(std::int16_t); }
};

/// Reads the audio file at `path` whole, in any format libsndfile reads (WAV, CAF, AIFF).
///
/// Floating-point files are converted by value (1.0 is full scale); libsndfile's own
/// float-to-integer read would truncate quiet audio such as the test tone to silence.
///
/// Fails with "无法读取音频文件（…）。" when the file cannot be opened or read (the
/// library's reason inside), "合成音频长度无效。" when it holds fewer than 1 frame, more
/// than 90 s, or more than memory allows, and "合成音频为空。" when nothing could be read.
/// Blocking: call it on a worker. Any thread.
Result<PlayableAudio> readPlayableAudio(const std::string& path);

/// The subtype of libsndfile `format` holds floating-point samples.
bool isFloatingPointAudio(int format);

/// One floating-point sample as 16-bit: scaled by 32768, rounded and clamped to
/// −32768…32767; not-a-number and infinities become 0. No normalisation to the file's peak.
std::int16_t pcm16FromFloat(float value);

/// The text of a file error: "无法读取音频文件（" + reason + "）。".
std::string audioFileReadError(const std::string& reason);

}  // namespace corvantine
