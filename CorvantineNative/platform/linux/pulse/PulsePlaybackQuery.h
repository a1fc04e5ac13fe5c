#pragma once

#include <pulse/pulseaudio.h>

#include <array>
#include <functional>

#include "platform/linux/pulse/PulsePlaybackTable.h"

namespace corvantine {

/// One reading of the server's playback streams, clients and sinks.
///
/// Made, read and destroyed with the connection's lock held (see `PulseConnection`); its
/// answers arrive on the pulse thread. Destroying it withdraws what is outstanding, so no
/// answer reaches it afterwards.
class PulsePlaybackQuery {
public:
    /// Sends the three requests on `context`. `finished` runs on the pulse thread once
    /// every request has answered or one has failed; it must not destroy the query.
    PulsePlaybackQuery(pa_context* context, std::function<void()> finished);
    ~PulsePlaybackQuery();

    PulsePlaybackQuery(const PulsePlaybackQuery&) = delete;
    PulsePlaybackQuery& operator=(const PulsePlaybackQuery&) = delete;

    /// Every request has answered, or one has failed.
    bool done() const { return failed_ || remaining_ == 0; }
    /// Every request has answered successfully: `facts` is complete.
    bool complete() const { return !failed_ && remaining_ == 0; }
    const PulsePlaybackFacts& facts() const { return facts_; }

private:
    static void onSinkInput(pa_context* context, const pa_sink_input_info* info, int eol, void* userdata);
    static void onClient(pa_context* context, const pa_client_info* info, int eol, void* userdata);
    static void onSink(pa_context* context, const pa_sink_info* info, int eol, void* userdata);
    void answered(bool ok);

    std::function<void()> finished_;
    std::array<pa_operation*, 3> operations_{};
    int remaining_ = 3;
    bool failed_ = false;
    PulsePlaybackFacts facts_;
};

}  // namespace corvantine
