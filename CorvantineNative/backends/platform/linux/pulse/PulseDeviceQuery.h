#pragma once

#include <pulse/pulseaudio.h>

#include <functional>

#include "platform/linux/pulse/PulseDeviceTable.h"
#include "platform/linux/pulse/PulseQueryBatch.h"

namespace corvantine {

/// One reading of the server's sinks, sources, recording streams and default source (the
/// batch's rules on threads and locks apply).
class PulseDeviceQuery final : public PulseQueryBatch {
public:
    /// Sends the four requests on `context`. `finished` runs on the pulse thread once
    /// every request has answered or one has failed; it must not destroy the query.
    PulseDeviceQuery(pa_context* context, std::function<void()> finished);

    /// Complete when `complete()` holds.
    const PulseDeviceFacts& facts() const { return facts_; }

private:
    static void onSink(pa_context* context, const pa_sink_info* info, int eol, void* userdata);
    static void onSource(pa_context* context, const pa_source_info* info, int eol, void* userdata);
    static void onRecording(pa_context* context, const pa_source_output_info* info, int eol, void* userdata);
    static void onServer(pa_context* context, const pa_server_info* info, void* userdata);

    PulseDeviceFacts facts_;
};

}  // namespace corvantine
