#include "platform/linux/pulse/PulsePassthrough.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "platform/linux/pulse/PulseStreamRelease.h"

namespace corvantine {
namespace {

/// The streams' name as the sound server lists them.
constexpr const char* kStreamName = "枢澜原声直通";

constexpr pa_sample_spec kSpec{PA_SAMPLE_S16LE, PulsePassthrough::kRate, 1};

std::uint32_t bytesOf(std::chrono::milliseconds duration) {
    return static_cast<std::uint32_t>(
        pa_usec_to_bytes(static_cast<pa_usec_t>(std::chrono::microseconds(duration).count()), &kSpec));
}

pa_stream* newStream(pa_context* context) {
    pa_proplist* properties = pa_proplist_new();
    pa_proplist_sets(properties, PA_PROP_MEDIA_NAME, kStreamName);
    // Tells the server (and PipeWire's graph) that this stream is live sound that wants
    // little latency, not music to be buffered.
    pa_proplist_sets(properties, PA_PROP_MEDIA_ROLE, "phone");
    pa_stream* stream = pa_stream_new_with_proplist(context, kStreamName, &kSpec, nullptr, properties);
    pa_proplist_free(properties);
    return stream;
}

}  // namespace

PulsePassthrough::PulsePassthrough(std::shared_ptr<PulseConnection> connection) : connection_(std::move(connection)) {
    if (!connection_) return;
    PulseConnection::Lock lock(*connection_);
    listener_ = connection_->addListener([this](PulseConnection::Event event) { onEvent(event); });
}

PulsePassthrough::~PulsePassthrough() {
    if (!connection_) return;
    PulseConnection::Lock lock(*connection_);
    connection_->removeListener(listener_);
    wanted_.reset();
    close();
}

void PulsePassthrough::route(const std::optional<PassthroughRoute>& route) {
    if (!connection_) return;
    std::optional<Devices> devices;
    if (route) {
        const std::string& source = route->microphone.id;
        const std::string& sink = route->virtualMicrophone.id;
        // Never a device into itself: the sink's own monitor (or the sink) as the microphone.
        if (!source.empty() && !sink.empty() && source != sink && source != sink + ".monitor") {
            devices = Devices{source, sink};
        }
    }
    if (route) gain_.store(route->gain);
    PulseConnection::Lock lock(*connection_);
    if (devices == wanted_ && !broken_) return;
    close();
    wanted_ = std::move(devices);
    open();
}

bool PulsePassthrough::flowing() const {
    if (!connection_) return false;
    PulseConnection::Lock lock(*connection_);
    return recordReady_ && playbackReady_;
}

std::size_t PulsePassthrough::droppedSamples() const {
    if (!connection_) return 0;
    PulseConnection::Lock lock(*connection_);
    return dropped_;
}

std::size_t PulsePassthrough::underflows() const {
    if (!connection_) return 0;
    PulseConnection::Lock lock(*connection_);
    return underflows_;
}

void PulsePassthrough::onUnderflow(pa_stream*, void* userdata) { ++static_cast<PulsePassthrough*>(userdata)->underflows_; }

std::optional<std::chrono::microseconds> PulsePassthrough::latency() const {
    if (!connection_) return std::nullopt;
    PulseConnection::Lock lock(*connection_);
    if (!recordReady_ || !playbackReady_) return std::nullopt;
    pa_usec_t recording = 0;
    pa_usec_t playing = 0;
    int negative = 0;
    if (pa_stream_get_latency(record_, &recording, &negative) != 0) return std::nullopt;
    if (negative) recording = 0;
    if (pa_stream_get_latency(playback_, &playing, &negative) != 0) return std::nullopt;
    if (negative) playing = 0;
    return std::chrono::microseconds(static_cast<std::int64_t>(recording + playing));
}

void PulsePassthrough::onEvent(PulseConnection::Event event) {
    if (event == PulseConnection::Event::disconnected) {
        close();
        return;
    }
    // A microphone plugged back in, or the server back: try again what broke.
    if ((broken_ || !record_) && wanted_) {
        close();
        open();
    }
}

void PulsePassthrough::open() {
    if (!wanted_ || record_ || playback_) return;
    pa_context* context = connection_->context();
    if (!context) return;  // opened at the connection's next event
    broken_ = false;
    // The virtual microphone's side first, so that the first recorded piece has a stream
    // to go to as soon as possible.
    playback_ = newStream(context);
    record_ = playback_ ? newStream(context) : nullptr;
    if (!playback_ || !record_) {
        broken_ = true;
        close();
        return;
    }
    pa_stream_set_state_callback(playback_, &PulsePassthrough::onPlaybackState, this);
    pa_stream_set_state_callback(record_, &PulsePassthrough::onRecordState, this);
    pa_stream_set_read_callback(record_, &PulsePassthrough::onRead, this);
    pa_stream_set_underflow_callback(playback_, &PulsePassthrough::onUnderflow, this);

    const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE);
    // The streams keep their timing current, so that their latency can be read on every
    // piece without asking the server.
    const auto timedFlags =
        static_cast<pa_stream_flags_t>(flags | PA_STREAM_AUTO_TIMING_UPDATE | PA_STREAM_INTERPOLATE_TIMING);
    pa_buffer_attr playing{};
    playing.maxlength = static_cast<std::uint32_t>(-1);
    playing.tlength = bytesOf(kBuffer);
    playing.prebuf = bytesOf(kStart);
    playing.minreq = bytesOf(kFragment) / 2;
    playing.fragsize = static_cast<std::uint32_t>(-1);
    pa_buffer_attr recording{};
    recording.maxlength = static_cast<std::uint32_t>(-1);
    recording.tlength = static_cast<std::uint32_t>(-1);
    recording.prebuf = static_cast<std::uint32_t>(-1);
    recording.minreq = static_cast<std::uint32_t>(-1);
    recording.fragsize = bytesOf(kFragment);
    if (pa_stream_connect_playback(playback_, wanted_->sink.c_str(), &playing, timedFlags, nullptr, nullptr) < 0 ||
        pa_stream_connect_record(record_, wanted_->source.c_str(), &recording, timedFlags) < 0) {
        broken_ = true;
        close();
    }
}

void PulsePassthrough::close() {
    if (record_) {
        pa_stream_set_read_callback(record_, nullptr, nullptr);
        pa_stream_set_state_callback(record_, nullptr, nullptr);
    }
    if (playback_) {
        pa_stream_set_state_callback(playback_, nullptr, nullptr);
        pa_stream_set_underflow_callback(playback_, nullptr, nullptr);
    }
    pulseReleaseStream(std::exchange(record_, nullptr));
    pulseReleaseStream(std::exchange(playback_, nullptr));
    recordReady_ = false;
    playbackReady_ = false;
}

void PulsePassthrough::onRecordState(pa_stream* stream, void* userdata) {
    auto* self = static_cast<PulsePassthrough*>(userdata);
    self->stateChanged(stream, self->recordReady_);
}

void PulsePassthrough::onPlaybackState(pa_stream* stream, void* userdata) {
    auto* self = static_cast<PulsePassthrough*>(userdata);
    self->stateChanged(stream, self->playbackReady_);
}

void PulsePassthrough::stateChanged(pa_stream* stream, bool& ready) {
    switch (pa_stream_get_state(stream)) {
        case PA_STREAM_READY:
            ready = true;
            break;
        case PA_STREAM_FAILED:
        case PA_STREAM_TERMINATED:
            // Either stream lost ends both; the next server or device event reopens them.
            broken_ = true;
            close();
            break;
        default:
            break;
    }
}

void PulsePassthrough::onRead(pa_stream* stream, std::size_t, void* userdata) {
    auto* self = static_cast<PulsePassthrough*>(userdata);
    self->ramp_.setTarget(self->gain_.load(std::memory_order_relaxed));
    while (self->record_ == stream && pa_stream_readable_size(stream) > 0) {
        const void* data = nullptr;
        std::size_t bytes = 0;
        if (pa_stream_peek(stream, &data, &bytes) < 0) {
            self->broken_ = true;
            self->close();
            return;
        }
        if (bytes == 0) break;
        // A hole (no data) was never recorded: nothing goes on for it.
        if (data && self->playbackReady_) {
            const std::size_t count = bytes / sizeof(std::int16_t);
            self->scratch_.resize(count);
            std::memcpy(self->scratch_.data(), data, count * sizeof(std::int16_t));
            self->ramp_.apply(self->scratch_.data(), count);
            // Everything goes on while the voice is within `kLimit` of the microphone: the
            // servers' own accounting (what the stream asks for) lags a quantum behind
            // on PipeWire and would lose sound that has room. Beyond it (the microphone's
            // clock running ahead of the sink's) the piece is left out.
            pa_usec_t latency = 0;
            int negative = 0;
            const bool late = pa_stream_get_latency(self->playback_, &latency, &negative) == 0 && !negative &&
                              latency > static_cast<pa_usec_t>(std::chrono::microseconds(kLimit).count());
            const std::size_t sent = late ? 0 : count * sizeof(std::int16_t);
            if (late) self->dropped_ += count;
            if (sent > 0 &&
                pa_stream_write(self->playback_, self->scratch_.data(), sent, nullptr, 0, PA_SEEK_RELATIVE) < 0) {
                pa_stream_drop(stream);
                self->broken_ = true;
                self->close();
                return;
            }
        }
        pa_stream_drop(stream);
    }
}

}  // namespace corvantine
