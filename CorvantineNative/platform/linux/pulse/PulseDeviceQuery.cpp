#include "platform/linux/pulse/PulseDeviceQuery.h"

namespace corvantine {
namespace {

std::string property(pa_proplist* properties, const char* key) {
    const char* value = properties ? pa_proplist_gets(properties, key) : nullptr;
    return value ? value : "";
}

std::string text(const char* value) { return value ? value : ""; }

}  // namespace

PulseDeviceQuery::PulseDeviceQuery(pa_context* context, std::function<void()> finished)
    : finished_(std::move(finished)) {
    operations_[0] = pa_context_get_sink_info_list(context, &PulseDeviceQuery::onSink, this);
    operations_[1] = pa_context_get_source_info_list(context, &PulseDeviceQuery::onSource, this);
    operations_[2] = pa_context_get_server_info(context, &PulseDeviceQuery::onServer, this);
    for (auto* operation : operations_) {
        if (!operation) failed_ = true;
    }
}

PulseDeviceQuery::~PulseDeviceQuery() {
    for (auto* operation : operations_) {
        if (!operation) continue;
        if (pa_operation_get_state(operation) == PA_OPERATION_RUNNING) pa_operation_cancel(operation);
        pa_operation_unref(operation);
    }
}

void PulseDeviceQuery::answered(bool ok) {
    if (done()) return;
    if (ok) {
        --remaining_;
    } else {
        failed_ = true;
    }
    if (done() && finished_) finished_();
}

void PulseDeviceQuery::onSink(pa_context*, const pa_sink_info* info, int eol, void* userdata) {
    auto* self = static_cast<PulseDeviceQuery*>(userdata);
    if (eol != 0 || !info) {
        self->answered(eol > 0);
        return;
    }
    self->facts_.sinks.push_back(PulseSinkFacts{info->index, text(info->name), text(info->description),
                                                property(info->proplist, PA_PROP_DEVICE_CLASS),
                                                (info->flags & PA_SINK_HARDWARE) != 0});
}

void PulseDeviceQuery::onSource(pa_context*, const pa_source_info* info, int eol, void* userdata) {
    auto* self = static_cast<PulseDeviceQuery*>(userdata);
    if (eol != 0 || !info) {
        self->answered(eol > 0);
        return;
    }
    PulseSourceFacts source{info->index,
                            text(info->name),
                            text(info->description),
                            property(info->proplist, PA_PROP_DEVICE_CLASS),
                            property(info->proplist, PA_PROP_DEVICE_MASTER_DEVICE),
                            (info->flags & PA_SOURCE_HARDWARE) != 0,
                            std::nullopt};
    if (info->monitor_of_sink != PA_INVALID_INDEX) source.monitorOfSink = info->monitor_of_sink;
    self->facts_.sources.push_back(std::move(source));
}

void PulseDeviceQuery::onServer(pa_context*, const pa_server_info* info, void* userdata) {
    auto* self = static_cast<PulseDeviceQuery*>(userdata);
    if (info) self->facts_.defaultSource = text(info->default_source_name);
    self->answered(info != nullptr);
}

}  // namespace corvantine
