#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/AudioDevices.h"
#include "platform/DevicePlayback.h"
#include "platform/linux/pulse/PulseConnection.h"
#include "runtime/MainLoop.h"
#include "runtime/Uuid.h"

namespace corvantine {

/// Plays rendered files into a virtual microphone's null sink through a PulseAudio
/// playback stream connected to the sink by name.
///
/// The whole file is read into one buffer (on a worker) and fed to the server as it asks;
/// the playback has finished when the server's drain answers, that is when the last
/// sample has been played. The stream is never moved to another sink: when the virtual
/// microphone goes away the playback ends with "虚拟音频设备已断开。".
///
/// Main thread only. `loop`, `connection` and `devices` outlive the object, and the
/// object outlives every task it returns.
class PulseDevicePlayback final : public DevicePlayback {
public:
    PulseDevicePlayback(MainLoop& loop, std::shared_ptr<PulseConnection> connection, AudioDevices& devices);
    ~PulseDevicePlayback() override;

    Task<Result<void>> writeVerifiedAudio(std::string path, SoundDevice device,
                                          std::function<void()> started) override;
    /// Streamed audio starts on the kept stream too when it is in the audio's format;
    /// pieces are written as they are notified and as the server asks for more.
    Task<Result<void>> playStreamed(std::shared_ptr<StreamedAudio> audio, SoundDevice device,
                                    std::function<void()> started) override;
    void expectFormat(int rate, int channels) override;
    void stop() override;
    bool playing() const override { return current_ != nullptr; }
    /// Keeps one corked stream connected to `device`'s sink, in the format of the last
    /// file played there (at first espeak-ng's, 22 050 Hz mono); a file in that format
    /// is written into it and uncorked, and another is opened for the next one. A corked
    /// stream without data plays nothing.
    void keepReady(const SoundDevice& device) override;

    /// "无法写入所选虚拟麦克风（PulseAudio " + error + "）。", for a libpulse error number.
    static std::string writeFailureMessage(int error);

private:
    class Stream;

    /// Releases `stream` if it is still the current one (`id` included), and forgets it.
    void finish(const std::shared_ptr<Stream>& stream, const Uuid& id);
    /// Silences and lets go of the playback in progress.
    void stopCurrent();
    /// Creates `stream` on the connection: 0 or a libpulse error; none without a context
    /// (the server is gone).
    std::optional<int> openStream(Stream& stream);
    /// Makes `stream` the playback that owns the device, silencing the one before; the
    /// identity it is stored under.
    Uuid takeDevice(const std::shared_ptr<Stream>& stream);
    /// Opens the kept stream unless it is open (or nothing is to be kept).
    void openSpare();
    void releaseSpare();
    /// The kept stream when it is connected to `device` and can play a file of `rate` and
    /// `channels` now; it is no longer kept then. Null otherwise.
    std::shared_ptr<Stream> takeSpare(const SoundDevice& device, int rate, int channels);

    MainLoop& loop_;
    std::shared_ptr<PulseConnection> connection_;
    AudioDevices& devices_;
    /// The stream now playing, and the identity it was stored under.
    std::shared_ptr<Stream> current_;
    Uuid currentId_ = Uuid::make();
    /// The device `keepReady` names, until `stop`.
    std::optional<SoundDevice> keptDevice_;
    /// The corked stream kept for the next playback, and the format it was opened in.
    std::shared_ptr<Stream> spare_;
    int spareRate_ = 22050;
    int spareChannels_ = 1;
};

}  // namespace corvantine
