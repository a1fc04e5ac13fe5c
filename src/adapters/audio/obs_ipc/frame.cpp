#include "adapters/audio/obs_ipc/frame.h"

#include <algorithm>

namespace tavq_lib::obs_ipc {
namespace {

void put_u16(std::uint8_t* out, std::uint16_t value) {
    out[0] = static_cast<std::uint8_t>(value);
    out[1] = static_cast<std::uint8_t>(value >> 8);
}

void put_u32(std::uint8_t* out, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) out[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

}  // namespace

Frame encode_frame(std::uint32_t sample_rate, std::span<const std::int16_t> samples,
                   std::uint16_t channels) {
    Frame frame(kFrameHeaderSize + 2 * samples.size());
    std::uint8_t* out = frame.data();
    std::copy(kFrameMagic.begin(), kFrameMagic.end(), out);
    put_u32(out + 4, kFrameVersion);
    put_u32(out + 8, sample_rate);
    put_u16(out + 12, 1);
    put_u16(out + 14, channels);
    put_u32(out + 16, static_cast<std::uint32_t>(2 * samples.size()));
    out += kFrameHeaderSize;
    for (std::int16_t sample : samples) {
        put_u16(out, static_cast<std::uint16_t>(sample));
        out += 2;
    }
    return frame;
}

}  // namespace tavq_lib::obs_ipc
