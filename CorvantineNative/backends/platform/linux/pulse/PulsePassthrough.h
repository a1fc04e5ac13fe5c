#pragma once

#include <pulse/pulseaudio.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/VoicePassthrough.h"
#include "platform/linux/pulse/PulseConnection.h"

namespace corvantine {

/// The original voice on PulseAudio (and pipewire-pulse): a record stream on the
/// microphone and a playback stream into the virtual microphone's null sink, both at
/// `kRate` mono with small buffers, joined on the pulse thread: every recorded piece is
/// scaled by the gain ramp and written straight into the playback stream, so the voice
/// waits in no queue of ours.
///
/// The playback stream plays once it holds `kStart` (again after running dry); what the
/// microphone delivers while the stream is more than `kLimit` behind (its clock running
/// faster than the sink's) is dropped rather than delaying the voice further. Neither stream ever moves to another device, so the voice never ends up on the
/// speakers, and a microphone that is the virtual microphone's own monitor is never
/// played into it.
///
/// Main thread only; the callbacks run on the pulse thread. `connection` (null: nothing
/// is ever opened) outlives nothing of ours: the object keeps it.
class PulsePassthrough final : public VoicePassthrough {
public:
    static constexpr int kRate = 48000;
    /// How often the server hands over the microphone's sound.
    static constexpr std::chrono::milliseconds kFragment{10};
    /// The playback stream's target latency (its buffer and the sink's together).
    static constexpr std::chrono::milliseconds kBuffer{60};
    /// What the playback stream gathers before it plays (at the start and after running
    /// dry): a cushion for microphones and graphs that hand over a quantum at a time.
    static constexpr std::chrono::milliseconds kStart{30};
    /// Beyond this latency of the playback stream the microphone's sound is left out
    /// rather than delaying the voice further.
    static constexpr std::chrono::milliseconds kLimit{80};

    explicit PulsePassthrough(std::shared_ptr<PulseConnection> connection);
    ~PulsePassthrough() override;

    void route(const std::optional<PassthroughRoute>& route) override;

    /// Both streams run and the voice flows. Main thread (takes the lock).
    bool flowing() const;
    /// Samples of the microphone left out so far because the playback stream was full.
    /// Main thread (takes the lock).
    std::size_t droppedSamples() const;
    /// How long the microphone's sound takes through both streams now, as the server
    /// reports it (the record stream's latency and the playback stream's, the sink's
    /// included); none while they do not run. Main thread (takes the lock).
    std::optional<std::chrono::microseconds> latency() const;
    /// Times the playback stream ran dry so far. Main thread (takes the lock).
    std::size_t underflows() const;

private:
    struct Devices {
        std::string source;  ///< the microphone's source
        std::string sink;    ///< the virtual microphone's null sink
        bool operator==(const Devices&) const = default;
    };

    // Pulse thread or main thread, with the lock held.
    void open();
    void close();
    void onEvent(PulseConnection::Event event);
    static void onRecordState(pa_stream* stream, void* userdata);
    static void onPlaybackState(pa_stream* stream, void* userdata);
    /// Follows one of the two streams: `ready` once it is connected; its end ends both.
    void stateChanged(pa_stream* stream, bool& ready);
    static void onRead(pa_stream* stream, std::size_t bytes, void* userdata);
    static void onUnderflow(pa_stream* stream, void* userdata);

    std::shared_ptr<PulseConnection> connection_;
    int listener_ = -1;
    /// The gain the main thread asks for; the ramp follows it on the pulse thread.
    std::atomic<PassthroughGain> gain_{PassthroughGain::unity};

    // Under the connection's lock.
    std::optional<Devices> wanted_;
    pa_stream* record_ = nullptr;
    pa_stream* playback_ = nullptr;
    bool recordReady_ = false;
    bool playbackReady_ = false;
    bool broken_ = false;  ///< a stream failed: opened again at the next server event
    PassthroughRamp ramp_{kRate};
    std::size_t dropped_ = 0;
    std::size_t underflows_ = 0;
    std::vector<std::int16_t> scratch_;
};

}  // namespace corvantine
