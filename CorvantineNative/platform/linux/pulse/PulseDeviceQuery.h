#pragma once

#include <pulse/pulseaudio.h>

#include <array>
#include <functional>

#include "platform/linux/pulse/PulseDeviceTable.h"

namespace corvantine {

/// One reading of the server's sinks, sources and default source.
///
/// Made, read and destroyed with the connection's lock held (see `PulseConnection`); its
/// answers arrive on the pulse thread. Destroying it withdraws what is outstanding, so no
/// answer reaches it afterwards.
class PulseDeviceQuery {
public:
    /// Sends the three requests on `context`. `finished` runs on the pulse thread once
    /// every request has answered or one has failed; it must not destroy the query.
    PulseDeviceQuery(pa_context* context, std::function<void()> finished);
    ~PulseDeviceQuery();

    PulseDeviceQuery(const PulseDeviceQuery&) = delete;
    PulseDeviceQuery& operator=(const PulseDeviceQuery&) = delete;

    /// Every request has answered, or one has failed.
    bool done() const { return failed_ || remaining_ == 0; }
    /// Every request has answered successfully: `facts` is complete.
    bool complete() const { return !failed_ && remaining_ == 0; }
    const PulseDeviceFacts& facts() const { return facts_; }

private:
    static void onSink(pa_context* context, const pa_sink_info* info, int eol, void* userdata);
    static void onSource(pa_context* context, const pa_source_info* info, int eol, void* userdata);
    static void onServer(pa_context* context, const pa_server_info* info, void* userdata);
    void answered(bool ok);

    std::function<void()> finished_;
    std::array<pa_operation*, 3> operations_{};
    int remaining_ = 3;
    bool failed_ = false;
    PulseDeviceFacts facts_;
};

}  // namespace corvantine
