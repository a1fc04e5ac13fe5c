/*
 * Collects the server's playback streams, clients and sinks into `facts_`. The constructor sends
 * three list requests, and libpulse calls the matching callback once per entry, then a last time
 * with `eol` set. Only that last call goes to `answered`, so the facts are whole once all three
 * lists have ended.
 */
#include "platform/linux/pulse/PulsePlaybackQuery.h"

namespace corvantine {

// The base's default count of three matches slots 0 to 2; another request here must raise it too.
PulsePlaybackQuery::PulsePlaybackQuery(pa_context* context, std::function<void()> finished)
    : PulseQueryBatch(std::move(finished)) {
    track(0, pa_context_get_sink_input_info_list(context, &PulsePlaybackQuery::onSinkInput, this));
    track(1, pa_context_get_client_info_list(context, &PulsePlaybackQuery::onClient, this));
    track(2, pa_context_get_sink_info_list(context, &PulsePlaybackQuery::onSink, this));
}

void PulsePlaybackQuery::onSinkInput(pa_context*, const pa_sink_input_info* info, int eol, void* userdata) {
    auto* self = static_cast<PulsePlaybackQuery*>(userdata);
    // `eol` is positive at the end of the list and negative on an error; neither call carries an
    // entry to read.
    if (eol != 0 || !info) {
        self->answered(eol > 0);
        return;
    }
    PulseSinkInputFacts input;
    input.index = info->index;
    input.sink = info->sink;
    // A stream that belongs to no client has PA_INVALID_INDEX, which must not be kept as a real
    // index.
    if (info->client != PA_INVALID_INDEX) input.client = info->client;
    input.processId = pulseProperty(info->proplist, PA_PROP_APPLICATION_PROCESS_ID);
    input.applicationName = pulseProperty(info->proplist, PA_PROP_APPLICATION_NAME);
    self->facts_.sinkInputs.push_back(std::move(input));
}

void PulsePlaybackQuery::onClient(pa_context*, const pa_client_info* info, int eol, void* userdata) {
    auto* self = static_cast<PulsePlaybackQuery*>(userdata);
    if (eol != 0 || !info) {
        self->answered(eol > 0);
        return;
    }
    self->facts_.clients.push_back(PulseClientFacts{info->index, pulseText(info->name),
                                                    pulseProperty(info->proplist, PA_PROP_APPLICATION_PROCESS_ID),
                                                    pulseProperty(info->proplist, PA_PROP_APPLICATION_NAME),
                                                    pulseProperty(info->proplist, PA_PROP_APPLICATION_PROCESS_BINARY)});
}

void PulsePlaybackQuery::onSink(pa_context*, const pa_sink_info* info, int eol, void* userdata) {
    auto* self = static_cast<PulsePlaybackQuery*>(userdata);
    if (eol != 0 || !info) {
        self->answered(eol > 0);
        return;
    }
    self->facts_.sinks.push_back(PulsePlaybackSinkFacts{info->index, info->monitor_source});
}

}  // namespace corvantine
