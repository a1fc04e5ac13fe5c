#pragma once

#include <pulse/pulseaudio.h>

#include <functional>

#include "platform/linux/pulse/PulsePlaybackTable.h"
#include "platform/linux/pulse/PulseQueryBatch.h"

namespace corvantine {

/// One reading of the server's playback streams, clients and sinks (the batch's rules on
/// threads and locks apply).
class PulsePlaybackQuery final : public PulseQueryBatch {
public:
    /// Sends the three requests on `context`. `finished` runs on the pulse thread once
    /// every request has answered or one has failed; it must not destroy the query.
    PulsePlaybackQuery(pa_context* context, std::function<void()> finished);

    /// Complete when `complete()` holds.
    const PulsePlaybackFacts& facts() const { return facts_; }

private:
    static void onSinkInput(pa_context* context, const pa_sink_input_info* info, int eol, void* userdata);
    static void onClient(pa_context* context, const pa_client_info* info, int eol, void* userdata);
    static void onSink(pa_context* context, const pa_sink_info* info, int eol, void* userdata);

    PulsePlaybackFacts facts_;
};

}  // namespace corvantine
