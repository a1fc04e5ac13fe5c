#include "platform/linux/pulse/PulseDeviceQuery.h"

namespace corvantine {
namespace {

bool isTrue(const std::string& value) { return value == "true" || value == "1"; }

}  // namespace

PulseDeviceQuery::PulseDeviceQuery(pa_context* context, std::function<void()> finished)
    : PulseQueryBatch(std::move(finished), 4) {
    track(0, pa_context_get_sink_info_list(context, &PulseDeviceQuery::onSink, this));
    track(1, pa_context_get_source_info_list(context, &PulseDeviceQuery::onSource, this));
    track(2, pa_context_get_source_output_info_list(context, &PulseDeviceQuery::onRecording, this));
    track(3, pa_context_get_server_info(context, &PulseDeviceQuery::onServer, this));
}

void PulseDeviceQuery::onSink(pa_context*, const pa_sink_info* info, int eol, void* userdata) {
    auto* self = static_cast<PulseDeviceQuery*>(userdata);
    if (eol != 0 || !info) {
        self->answered(eol > 0);
        return;
    }
    PulseSinkFacts sink;
    sink.index = info->index;
    sink.name = pulseText(info->name);
    sink.description = pulseText(info->description);
    sink.deviceClass = pulseProperty(info->proplist, PA_PROP_DEVICE_CLASS);
    sink.hardware = (info->flags & PA_SINK_HARDWARE) != 0;
    sink.deviceApi = pulseProperty(info->proplist, PA_PROP_DEVICE_API);
    sink.factoryName = pulseProperty(info->proplist, "factory.name");
    sink.nodeVirtual = isTrue(pulseProperty(info->proplist, "node.virtual"));
    self->facts_.sinks.push_back(std::move(sink));
}

void PulseDeviceQuery::onSource(pa_context*, const pa_source_info* info, int eol, void* userdata) {
    auto* self = static_cast<PulseDeviceQuery*>(userdata);
    if (eol != 0 || !info) {
        self->answered(eol > 0);
        return;
    }
    PulseSourceFacts source;
    source.index = info->index;
    source.name = pulseText(info->name);
    source.description = pulseText(info->description);
    source.deviceClass = pulseProperty(info->proplist, PA_PROP_DEVICE_CLASS);
    source.masterDevice = pulseProperty(info->proplist, PA_PROP_DEVICE_MASTER_DEVICE);
    source.hardware = (info->flags & PA_SOURCE_HARDWARE) != 0;
    if (info->monitor_of_sink != PA_INVALID_INDEX) source.monitorOfSink = info->monitor_of_sink;
    source.linkGroup = pulseProperty(info->proplist, "node.link-group");
    self->facts_.sources.push_back(std::move(source));
}

void PulseDeviceQuery::onRecording(pa_context*, const pa_source_output_info* info, int eol, void* userdata) {
    auto* self = static_cast<PulseDeviceQuery*>(userdata);
    if (eol != 0 || !info) {
        self->answered(eol > 0);
        return;
    }
    // Only the streams that tie a PipeWire loopback or filter to its master are kept.
    std::string linkGroup = pulseProperty(info->proplist, "node.link-group");
    if (linkGroup.empty()) return;
    PulseRecordingFacts recording;
    if (info->source != PA_INVALID_INDEX) recording.source = info->source;
    recording.linkGroup = std::move(linkGroup);
    recording.target = pulseProperty(info->proplist, "target.object");
    recording.capturesSink = isTrue(pulseProperty(info->proplist, "stream.capture.sink"));
    self->facts_.recordings.push_back(std::move(recording));
}

void PulseDeviceQuery::onServer(pa_context*, const pa_server_info* info, void* userdata) {
    auto* self = static_cast<PulseDeviceQuery*>(userdata);
    if (info) self->facts_.defaultSource = pulseText(info->default_source_name);
    self->answered(info != nullptr);
}

}  // namespace corvantine
