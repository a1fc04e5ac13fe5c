/*
 * Sends three list requests on one context and collects streams, clients and sinks into `facts_`.
 * Entries are appended as their callbacks arrive, and the end of each list goes through
 * `answered`, which counts `remaining_` down from 3. The last success or the first error reported
 * there runs `finished_`. The destructor cancels what still runs, because the callbacks hold a
 * plain pointer to the query.
 */
#include "platform/linux/pulse/PulsePlaybackQuery.h"

namespace corvantine {
namespace {

std::string property(pa_proplist* properties, const char* key) {
    // libpulse gives null for a key that is not there, and a `std::string` must not be built from
    // null. Missing and empty values both come out as "".
    const char* value = properties ? pa_proplist_gets(properties, key) : nullptr;
    return value ? value : "";
}

std::string text(const char* value) { return value ? value : ""; }

}  // namespace

PulsePlaybackQuery::PulsePlaybackQuery(pa_context* context, std::function<void()> finished)
    : finished_(std::move(finished)) {
    operations_[0] = pa_context_get_sink_input_info_list(context, &PulsePlaybackQuery::onSinkInput, this);
    operations_[1] = pa_context_get_client_info_list(context, &PulsePlaybackQuery::onClient, this);
    operations_[2] = pa_context_get_sink_info_list(context, &PulsePlaybackQuery::onSink, this);
    for (auto* operation : operations_) {
        // A null operation is a request that was not sent. The query is then done from the start,
        // and `answered` returns early without running `finished_`.
        if (!operation) failed_ = true;
    }
}

PulsePlaybackQuery::~PulsePlaybackQuery() {
    for (auto* operation : operations_) {
        if (!operation) continue;
        // A finished operation needs no cancel, but its reference is still held and has to be
        // given back.
        if (pa_operation_get_state(operation) == PA_OPERATION_RUNNING) pa_operation_cancel(operation);
        pa_operation_unref(operation);
    }
}

void PulsePlaybackQuery::answered(bool ok) {
    // Keeps `finished_` to one run: after a success and then an error, `remaining_` is 2 and
    // `failed_` is set, so the third answer stops here.
    if (done()) return;
    if (ok) {
        --remaining_;
    } else {
        failed_ = true;
    }
    if (done() && finished_) finished_();
}

void PulsePlaybackQuery::onSinkInput(pa_context*, const pa_sink_input_info* info, int eol, void* userdata) {
    auto* self = static_cast<PulsePlaybackQuery*>(userdata);
    if (eol != 0 || !info) {
        self->answered(eol > 0);
        return;
    }
    PulseSinkInputFacts input;
    input.index = info->index;
    input.sink = info->sink;
    // A stream without a client carries PA_INVALID_INDEX; its `client` stays empty, which the
    // table code treats as having no owner.
    if (info->client != PA_INVALID_INDEX) input.client = info->client;
    input.processId = property(info->proplist, PA_PROP_APPLICATION_PROCESS_ID);
    input.applicationName = property(info->proplist, PA_PROP_APPLICATION_NAME);
    self->facts_.sinkInputs.push_back(std::move(input));
}

void PulsePlaybackQuery::onClient(pa_context*, const pa_client_info* info, int eol, void* userdata) {
    auto* self = static_cast<PulsePlaybackQuery*>(userdata);
    if (eol != 0 || !info) {
        self->answered(eol > 0);
        return;
    }
    self->facts_.clients.push_back(PulseClientFacts{info->index, text(info->name),
                                                    property(info->proplist, PA_PROP_APPLICATION_PROCESS_ID),
                                                    property(info->proplist, PA_PROP_APPLICATION_NAME),
                                                    property(info->proplist, PA_PROP_APPLICATION_PROCESS_BINARY)});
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
