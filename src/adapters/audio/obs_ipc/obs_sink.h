// The handle one writer pushes PCM through: the server's queue and connected flag, plus
// the sample rate of the writer's PCM. Cheap to copy; any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "adapters/audio/obs_ipc/audio_queue.h"
#include "adapters/audio/obs_ipc/connected_flag.h"
#include "adapters/audio/obs_ipc/obs_ipc_error.h"

namespace tavq_lib::obs_ipc {

class ObsSink {
public:
    ObsSink(std::shared_ptr<AudioQueue> queue, std::shared_ptr<ConnectedFlag> connected,
            std::uint32_t sample_rate)
        : queue_(std::move(queue)), connected_(std::move(connected)), sample_rate_(sample_rate) {}

    // Frames signed 16-bit mono `samples` and queues them for the connected client.
    // Success means queued, not yet delivered; no samples is a success that sends
    // nothing. Fails with "OBS 译文源连接已断开，请重新连接后开始枢澜。" when no client is
    // connected.
    ObsIpcResult<void> write_pcm(std::span<const std::int16_t> samples) const;

    std::uint32_t sample_rate() const { return sample_rate_; }

private:
    std::shared_ptr<AudioQueue> queue_;
    std::shared_ptr<ConnectedFlag> connected_;
    std::uint32_t sample_rate_;
};

}  // namespace tavq_lib::obs_ipc
