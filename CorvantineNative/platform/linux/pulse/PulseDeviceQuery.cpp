/*
 * Asks a libpulse context for its sinks, its sources and its server info in one go, and gathers
 * the replies into `facts_`. Each entry of a list arrives in its own callback, with `userdata`
 * leading back to the query. The end of a list, an error, or the single server reply is passed to
 * `answered`, along with whether it went well.
 */
#include "platform/linux/pulse/PulseDeviceQuery.h"

namespace corvantine {

PulseDeviceQuery::PulseDeviceQuery(pa_context* context, std::function<void()> finished)
    : PulseQueryBatch(std::move(finished)) {
    track(0, pa_context_get_sink_info_list(context, &PulseDeviceQuery::onSink, this));
    track(1, pa_context_get_source_info_list(context, &PulseDeviceQuery::onSource, this));
    track(2, pa_context_get_server_info(context, &PulseDeviceQuery::onServer, this));
}

void PulseDeviceQuery::onSink(pa_context*, const pa_sink_info* info, int eol, void* userdata) {
    auto* self = static_cast<PulseDeviceQuery*>(userdata);
    // `info` holds no entry when `eol` is non-zero, so this test comes before any field is read. A
    // positive `eol` ends the list and counts as success; a negative one is an error.
    if (eol != 0 || !info) {
        self->answered(eol > 0);
        return;
    }
    self->facts_.sinks.push_back(PulseSinkFacts{info->index, pulseText(info->name), pulseText(info->description),
                                                pulseProperty(info->proplist, PA_PROP_DEVICE_CLASS),
                                                (info->flags & PA_SINK_HARDWARE) != 0});
}

void PulseDeviceQuery::onSource(pa_context*, const pa_source_info* info, int eol, void* userdata) {
    auto* self = static_cast<PulseDeviceQuery*>(userdata);
    if (eol != 0 || !info) {
        self->answered(eol > 0);
        return;
    }
    PulseSourceFacts source{info->index,
                            pulseText(info->name),
                            pulseText(info->description),
                            pulseProperty(info->proplist, PA_PROP_DEVICE_CLASS),
                            pulseProperty(info->proplist, PA_PROP_DEVICE_MASTER_DEVICE),
                            (info->flags & PA_SOURCE_HARDWARE) != 0,
                            std::nullopt};
    // Index 0 can be a real sink, so "no sink" is kept as an empty optional and not as a number.
    if (info->monitor_of_sink != PA_INVALID_INDEX) source.monitorOfSink = info->monitor_of_sink;
    self->facts_.sources.push_back(std::move(source));
}

void PulseDeviceQuery::onServer(pa_context*, const pa_server_info* info, void* userdata) {
    auto* self = static_cast<PulseDeviceQuery*>(userdata);
    // Without `info` the default source stays empty and the request counts as failed.
    if (info) self->facts_.defaultSource = pulseText(info->default_source_name);
    self->answered(info != nullptr);
}

}  // namespace corvantine
