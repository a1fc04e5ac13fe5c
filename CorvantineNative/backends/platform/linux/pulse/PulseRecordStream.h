#pragma once

#include <pulse/pulseaudio.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/linux/pulse/PulseConnection.h"

namespace corvantine {

/// One PulseAudio record stream delivering 16 kHz mono signed 16-bit samples (the server
/// converts), in pieces of about `kFragment` (or the fragment `open` is given) for low
/// latency.
///
/// Every member is used with the connection's lock held; the callbacks run on the pulse
/// thread. After `detach` (or destruction) no callback reaches the object or its
/// callers, and the server closes the stream without anyone waiting for it (see
/// `pulseReleaseStream`). The connection outlives the object.
class PulseRecordStream {
public:
    /// Takes recorded samples; pulse thread. Gaps the server reports (holes) are skipped.
    using Samples = std::function<void(const std::int16_t* samples, std::size_t count)>;
    /// Told once, on the pulse thread, that the stream failed or the server ended it,
    /// with the libpulse error number. It must not destroy the stream.
    using Ended = std::function<void(int error)>;

    static constexpr std::chrono::milliseconds kFragment{20};
    /// A microphone that is being recognised: what the server holds back before handing
    /// it over is time the speaker waits at the end of every line. pipewire-pulse hands
    /// a recording over only in whole fragments, so a sample waited about one fragment
    /// (20 ms with `kFragment`, against a fraction of a millisecond on PulseAudio).
    static constexpr std::chrono::milliseconds kSpeechFragment{10};

    explicit PulseRecordStream(PulseConnection& connection) : connection_(connection) {}
    /// Detaches.
    ~PulseRecordStream();

    PulseRecordStream(const PulseRecordStream&) = delete;
    PulseRecordStream& operator=(const PulseRecordStream&) = delete;

    /// Creates the stream on `context` and connects it to `source` (a name, or an index
    /// in decimal). With `sinkInput` it records only what that playback stream plays,
    /// and `source` must be the monitor of the sink it plays into. The stream never moves
    /// to another source: when its source goes away it ends. Returns 0 or a libpulse
    /// error (then nothing was left open).
    int open(pa_context* context, const std::string& name, const std::string& source,
             std::optional<std::uint32_t> sinkInput, Samples samples, Ended ended,
             std::chrono::milliseconds fragment = kFragment);

    /// Connected: audio flows.
    bool ready() const { return ready_; }
    /// Was connected at some time (it may have ended since).
    bool started() const { return started_; }
    /// Failed or ended by the server; `error` tells why.
    bool ended() const { return ended_; }
    int error() const { return error_; }

    /// Silences the stream at once (no callback of it runs afterwards) and lets go of
    /// it: the server closes it, also when it is still being created.
    void detach();

private:
    static void onState(pa_stream* stream, void* userdata);
    static void onRead(pa_stream* stream, std::size_t bytes, void* userdata);
    void end(int error);

    PulseConnection& connection_;
    pa_stream* stream_ = nullptr;
    Samples samples_;
    Ended onEnded_;
    bool ready_ = false;
    bool started_ = false;
    bool ended_ = false;
    int error_ = 0;
};

/// The libpulse error for a stream's context, never 0.
int pulseStreamError(pa_stream* stream);

}  // namespace corvantine
