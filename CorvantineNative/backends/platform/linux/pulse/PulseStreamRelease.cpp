#include "platform/linux/pulse/PulseStreamRelease.h"

namespace corvantine {
namespace {

bool contextReady(pa_stream* stream) {
    pa_context* context = pa_stream_get_context(stream);
    return context && pa_context_get_state(context) == PA_CONTEXT_READY;
}

/// The state callback of a released stream; it owns the reference it was given.
void onReleasedState(pa_stream* stream, void*) {
    switch (pa_stream_get_state(stream)) {
        case PA_STREAM_READY:
            // Created after all: closed now. TERMINATED follows (or FAILED with the
            // connection), and lets go of it.
            if (!contextReady(stream) || pa_stream_disconnect(stream) < 0) {
                pa_stream_set_state_callback(stream, nullptr, nullptr);
                pa_stream_unref(stream);
            }
            break;
        case PA_STREAM_FAILED:
        case PA_STREAM_TERMINATED:
            // libpulse holds its own reference while it calls: dropping ours is safe here.
            pa_stream_set_state_callback(stream, nullptr, nullptr);
            pa_stream_unref(stream);
            break;
        default:
            break;
    }
}

}  // namespace

void pulseReleaseStream(pa_stream* stream) {
    if (!stream) return;
    pa_stream_set_read_callback(stream, nullptr, nullptr);
    pa_stream_set_write_callback(stream, nullptr, nullptr);
    pa_stream_set_state_callback(stream, nullptr, nullptr);
    const auto state = pa_stream_get_state(stream);
    if (contextReady(stream)) {
        if (state == PA_STREAM_CREATING) {
            pa_stream_set_state_callback(stream, &onReleasedState, nullptr);
            return;
        }
        // The close needs no answer of ours: libpulse keeps what it needs of the stream
        // until the server has confirmed.
        if (state == PA_STREAM_READY) pa_stream_disconnect(stream);
    }
    pa_stream_unref(stream);
}

}  // namespace corvantine
