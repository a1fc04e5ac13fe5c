#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/SoundDevice.h"
#include "platform/StreamedAudio.h"
#include "runtime/Result.h"
#include "runtime/Task.h"

namespace corvantine {

/// Plays rendered speech into a virtual microphone: the device route of speech output.
///
/// Main thread only. At most one playback holds the device at a time: starting another,
/// or `stop`, makes the earlier one end with the cancellation error. The object outlives
/// every task it returns.
class DevicePlayback {
public:
    virtual ~DevicePlayback() = default;

    /// Plays the audio file at `path` on `device` and returns once it has been heard
    /// completely (the sound server has played the last sample).
    ///
    /// The device must be a virtual microphone present, equal in every field, in a fresh
    /// enumeration ("虚拟音频设备已断开。" otherwise, or when it goes away while
    /// playing). The file must hold 1 frame to 90 s of audio ("合成音频长度无效。");
    /// file errors and "合成音频为空。" as `readPlayableAudio` reports them; a sound
    /// server error carries its number ("无法写入所选虚拟麦克风（PulseAudio n）。");
    /// "播出设备超时。" when playback has not finished 5 s after the audio's duration.
    /// `started` is called once, when the audio starts to flow. Cancelling the task, a
    /// newer playback or `stop` end it with the cancellation error.
    virtual Task<Result<void>> writeVerifiedAudio(std::string path, SoundDevice device,
                                                  std::function<void()> started) = 0;

    /// Plays `audio` on `device` while it is still arriving, and returns once it has
    /// ended and been heard completely. Pieces are written as they become readable (the
    /// owner of `audio` notifies on the main thread); while none is there the device
    /// plays silence and resumes with the next one. The same rules as
    /// `writeVerifiedAudio` hold for the device, the sound server's errors, `started`
    /// (once, when audio starts to flow), `stop` and newer playbacks; "播出设备超时。"
    /// when playback has not finished 5 s after the audio's end plus its duration. A
    /// failure of `audio` itself is not this playback's: it plays what arrived and
    /// succeeds.
    virtual Task<Result<void>> playStreamed(std::shared_ptr<StreamedAudio> audio, SoundDevice device,
                                            std::function<void()> started) = 0;

    /// The next playback will likely be in this format (Hz, channels): a stream kept by
    /// `keepReady` in another format is opened anew in it. Nothing by default.
    virtual void expectFormat(int rate, int channels) {
        (void)rate;
        (void)channels;
    }

    /// Stops and releases the playback in progress at once; its task then ends with the
    /// cancellation error. Also closes the stream kept by `keepReady`. Nothing happens
    /// when none plays.
    virtual void stop() = 0;

    /// Keeps a silent playback stream to `device` open from now until `stop`, so that a
    /// playback there starts without setting up a stream. Best effort: without one, the
    /// playback opens its own. Nothing by default.
    virtual void keepReady(const SoundDevice& device) { (void)device; }

    /// A playback holds the device.
    virtual bool playing() const = 0;
};

}  // namespace corvantine
