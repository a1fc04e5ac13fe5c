// The frame that carries one chunk of PCM on the OBS audio socket. All integers are
// little-endian:
//
//   offset 0  4 bytes  magic "APXM"
//   offset 4  u32      version, 1
//   offset 8  u32      sample rate in Hz
//   offset 12 u16      always 1
//   offset 14 u16      channel count
//   offset 16 u32      payload length in bytes (samples × 2)
//   offset 20 …        signed 16-bit samples, in order
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace tavq_lib::obs_ipc {

inline constexpr std::array<std::uint8_t, 4> kFrameMagic{'A', 'P', 'X', 'M'};
inline constexpr std::uint32_t kFrameVersion = 1;
inline constexpr std::size_t kFrameHeaderSize = 20;

using Frame = std::vector<std::uint8_t>;

// The frame bytes for `samples` at `sample_rate` Hz with `channels` channels. Pure; any
// thread.
Frame encode_frame(std::uint32_t sample_rate, std::span<const std::int16_t> samples,
                   std::uint16_t channels);

}  // namespace tavq_lib::obs_ipc
