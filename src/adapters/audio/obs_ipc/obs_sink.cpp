#include "adapters/audio/obs_ipc/obs_sink.h"

namespace tavq_lib::obs_ipc {

ObsIpcResult<void> ObsSink::write_pcm(std::span<const std::int16_t> samples) const {
    if (samples.empty()) return {};
    Frame frame = encode_frame(sample_rate_, samples, 1);
    auto push = [&] { queue_->push(std::move(frame)); };
    if (connected_->if_set(push)) return {};
    return obs_ipc_failure(ObsIpcErrorKind::disconnected,
                           "OBS 译文源连接已断开，请重新连接后开始枢澜。");
}

}  // namespace tavq_lib::obs_ipc
