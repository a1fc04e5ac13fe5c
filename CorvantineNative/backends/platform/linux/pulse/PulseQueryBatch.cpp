/*
 * Counts down the answers of several requests and runs `finished_` at most once.
 */
#include "platform/linux/pulse/PulseQueryBatch.h"

namespace corvantine {

PulseQueryBatch::~PulseQueryBatch() {
    for (auto* operation : operations_) {
        if (!operation) continue;
        // A running request would otherwise call back with a pointer to the destroyed query.
        if (pa_operation_get_state(operation) == PA_OPERATION_RUNNING) pa_operation_cancel(operation);
        pa_operation_unref(operation);
    }
}

void PulseQueryBatch::track(std::size_t slot, pa_operation* operation) {
    operations_[slot] = operation;
    if (!operation) failed_ = true;
}

void PulseQueryBatch::answered(bool ok) {
    // Late answers stop here: if the second of three fails, `remaining_` stays 2 and the third
    // changes nothing.
    if (done()) return;
    if (ok) {
        --remaining_;
    } else {
        failed_ = true;
    }
    if (done() && finished_) finished_();
}

std::string pulseProperty(pa_proplist* properties, const char* key) {
    const char* value = properties ? pa_proplist_gets(properties, key) : nullptr;
    return value ? value : "";
}

}  // namespace corvantine
