#pragma once

#include <pulse/pulseaudio.h>

#include <array>
#include <functional>
#include <string>

namespace corvantine {

/// A few introspection requests (at most four) sent together and answered as one: the
/// common part of the server readings (`PulseDeviceQuery`, `PulsePlaybackQuery`).
///
/// Made, read and destroyed with the connection's lock held (see `PulseConnection`); the
/// answers arrive on the pulse thread. Destroying it withdraws what is outstanding, so no
/// answer reaches it afterwards.
class PulseQueryBatch {
public:
    PulseQueryBatch(const PulseQueryBatch&) = delete;
    PulseQueryBatch& operator=(const PulseQueryBatch&) = delete;

    /// Every request has answered, or one has failed.
    bool done() const { return failed_ || remaining_ == 0; }
    /// Every request has answered successfully.
    bool complete() const { return !failed_ && remaining_ == 0; }

protected:
    /// `finished` runs on the pulse thread once all `requests` (1–4) have answered or one
    /// has failed; it must not destroy the batch.
    explicit PulseQueryBatch(std::function<void()> finished, int requests = 3)
        : finished_(std::move(finished)), remaining_(requests) {}
    ~PulseQueryBatch();

    /// Keeps request `slot` (0 to the number of requests − 1); a request that could not be sent fails the batch.
    void track(std::size_t slot, pa_operation* operation);
    /// One request has answered (`ok`) or failed.
    void answered(bool ok);

private:
    std::function<void()> finished_;
    std::array<pa_operation*, 4> operations_{};
    int remaining_;
    bool failed_ = false;
};

/// The value of `key` in `properties`, or empty.
std::string pulseProperty(pa_proplist* properties, const char* key);
/// A server text that may be null, as a string.
inline std::string pulseText(const char* value) { return value ? value : ""; }

}  // namespace corvantine
