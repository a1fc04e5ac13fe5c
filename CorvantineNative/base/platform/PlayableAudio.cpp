#include "platform/PlayableAudio.h"

#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <new>

#include "platform/DevicePlaybackRules.h"

namespace corvantine {
namespace {

struct FileCloser {
    void operator()(SNDFILE* file) const { sf_close(file); }
};
using FileHandle = std::unique_ptr<SNDFILE, FileCloser>;

}  // namespace

bool isFloatingPointAudio(int format) {
    const int subtype = format & SF_FORMAT_SUBMASK;
    return subtype == SF_FORMAT_FLOAT || subtype == SF_FORMAT_DOUBLE;
}

std::int16_t pcm16FromFloat(float value) {
    if (!std::isfinite(value)) return 0;
    const float scaled = std::round(value * 32768.0f);
    return static_cast<std::int16_t>(std::clamp(scaled, -32768.0f, 32767.0f));
}

std::string audioFileReadError(const std::string& reason) { return "无法读取音频文件（" + reason + "）。"; }

Result<PlayableAudio> readPlayableAudio(const std::string& path) {
    SF_INFO info{};
    FileHandle file(sf_open(path.c_str(), SFM_READ, &info));
    if (!file) return fail(audioFileReadError(sf_error_number(sf_error(nullptr))));

    // Checked before anything is allocated: the header alone decides the length.
    if (info.channels < 1 || !isPlayableLength(info.frames, info.samplerate)) {
        return fail(playbackError(PlaybackFailure::invalidLength));
    }

    PlayableAudio audio;
    audio.sampleRate = info.samplerate;
    audio.channels = info.channels;
    const auto values = static_cast<std::size_t>(info.frames) * static_cast<std::size_t>(info.channels);
    if (values / static_cast<std::size_t>(info.channels) != static_cast<std::size_t>(info.frames)) {
        return fail(playbackError(PlaybackFailure::invalidLength));
    }
    sf_count_t read = 0;
    try {
        audio.samples.resize(values);
        if (isFloatingPointAudio(info.format)) {
            std::vector<float> floats(values);
            read = sf_readf_float(file.get(), floats.data(), info.frames);
            const auto readValues = static_cast<std::size_t>(std::max<sf_count_t>(read, 0)) * info.channels;
            std::transform(floats.begin(), floats.begin() + static_cast<std::ptrdiff_t>(readValues),
                           audio.samples.begin(), pcm16FromFloat);
        } else {
            read = sf_readf_short(file.get(), audio.samples.data(), info.frames);
        }
    } catch (const std::bad_alloc&) {
        return fail(playbackError(PlaybackFailure::invalidLength));
    }
    if (sf_error(file.get()) != SF_ERR_NO_ERROR) return fail(audioFileReadError(sf_strerror(file.get())));
    if (read <= 0) return fail(playbackError(PlaybackFailure::emptyAudio));

    // A file shorter than its header says plays what it holds.
    audio.frames = read;
    audio.samples.resize(static_cast<std::size_t>(read) * static_cast<std::size_t>(info.channels));
    return audio;
}

}  // namespace corvantine
