#include "platform/linux/pulse/PulseRecordStream.h"

#include <utility>

#include "platform/AudioInputs.h"
#include "platform/linux/pulse/PulseStreamRelease.h"

namespace corvantine {

int pulseStreamError(pa_stream* stream) {
    pa_context* context = stream ? pa_stream_get_context(stream) : nullptr;
    // Streams fail with their context; its error number then tells of whatever was last
    // refused on it, not of the lost connection.
    if (!context || pa_context_get_state(context) != PA_CONTEXT_READY) return PA_ERR_CONNECTIONTERMINATED;
    const int error = pa_context_errno(context);
    return error != PA_OK ? error : PA_ERR_UNKNOWN;
}

PulseRecordStream::~PulseRecordStream() { detach(); }

int PulseRecordStream::open(pa_context* context, const std::string& name, const std::string& source,
                            std::optional<std::uint32_t> sinkInput, Samples samples, Ended ended,
                            std::chrono::milliseconds fragment) {
    const pa_sample_spec spec{PA_SAMPLE_S16LE, static_cast<std::uint32_t>(AudioInputs::sampleRate), 1};
    pa_proplist* properties = pa_proplist_new();
    pa_proplist_sets(properties, PA_PROP_MEDIA_NAME, name.c_str());
    stream_ = pa_stream_new_with_proplist(context, name.c_str(), &spec, nullptr, properties);
    pa_proplist_free(properties);
    if (!stream_) return pa_context_errno(context) != PA_OK ? pa_context_errno(context) : PA_ERR_UNKNOWN;
    if (sinkInput && pa_stream_set_monitor_stream(stream_, *sinkInput) < 0) {
        const int error = pulseStreamError(stream_);
        pa_stream_unref(stream_);
        stream_ = nullptr;
        return error;
    }
    samples_ = std::move(samples);
    onEnded_ = std::move(ended);
    pa_stream_set_state_callback(stream_, &PulseRecordStream::onState, this);
    pa_stream_set_read_callback(stream_, &PulseRecordStream::onRead, this);

    // Small fragments: the server hands over what it has every `fragment` instead of
    // gathering its default two seconds.
    pa_buffer_attr attributes{};
    attributes.maxlength = static_cast<std::uint32_t>(-1);
    attributes.tlength = static_cast<std::uint32_t>(-1);
    attributes.prebuf = static_cast<std::uint32_t>(-1);
    attributes.minreq = static_cast<std::uint32_t>(-1);
    attributes.fragsize = static_cast<std::uint32_t>(
        pa_usec_to_bytes(static_cast<pa_usec_t>(std::chrono::microseconds(fragment).count()), &spec));
    const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE);
    if (pa_stream_connect_record(stream_, source.c_str(), &attributes, flags) < 0) {
        const int error = pulseStreamError(stream_);
        detach();
        return error;
    }
    return PA_OK;
}

void PulseRecordStream::detach() {
    samples_ = nullptr;
    onEnded_ = nullptr;
    pulseReleaseStream(std::exchange(stream_, nullptr));
}

void PulseRecordStream::onState(pa_stream* stream, void* userdata) {
    auto* self = static_cast<PulseRecordStream*>(userdata);
    switch (pa_stream_get_state(stream)) {
        case PA_STREAM_READY:
            self->ready_ = true;
            self->started_ = true;
            break;
        case PA_STREAM_FAILED:
            self->end(pulseStreamError(stream));
            break;
        case PA_STREAM_TERMINATED:
            // Only the server ends a stream whose callbacks are still set.
            self->end(PA_ERR_CONNECTIONTERMINATED);
            break;
        default:
            break;
    }
    self->connection_.signal();
}

void PulseRecordStream::onRead(pa_stream* stream, std::size_t, void* userdata) {
    auto* self = static_cast<PulseRecordStream*>(userdata);
    const void* data = nullptr;
    std::size_t bytes = 0;
    while (pa_stream_readable_size(stream) > 0) {
        if (pa_stream_peek(stream, &data, &bytes) < 0) {
            self->end(pulseStreamError(stream));
            return;
        }
        if (bytes == 0) break;  // nothing after all
        // `data` is null for a hole: nothing was recorded there, and nothing is passed on.
        // The server keeps pieces whole frames, so no sample is split between two.
        if (data && self->samples_) self->samples_(static_cast<const std::int16_t*>(data), bytes / sizeof(std::int16_t));
        pa_stream_drop(stream);
    }
}

void PulseRecordStream::end(int error) {
    if (ended_) return;
    ended_ = true;
    ready_ = false;
    error_ = error;
    if (onEnded_) {
        auto ended = onEnded_;
        ended(error);
    }
}

}  // namespace corvantine
