// Reads the frames the program sends on its audio socket, from a byte stream that may
// arrive in any pieces. Frame layout (little-endian): "APXM", u32 version 1, u32 sample
// rate, u16 (not checked), u16 channel count, u32 payload length, then signed 16-bit
// samples. Plain C++ with no OBS dependency; one reader per connection, one thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace tavq_obs {

inline constexpr std::uint32_t kMinSampleRate = 8000;
inline constexpr std::uint32_t kMaxSampleRate = 192000;
inline constexpr std::uint32_t kMaxPayloadBytes = 1024 * 1024;

struct PcmFrame {
    std::uint32_t sample_rate = 0;
    std::vector<std::int16_t> samples;  // mono
};

// Why a stream is not one we accept. Any of these ends the connection.
enum class FrameFault {
    bad_magic,
    bad_version,       // not 1
    bad_channels,      // not 1
    bad_sample_rate,   // outside 8000–192000 Hz
    payload_too_large, // over 1 MB
    odd_payload,       // not a whole number of 16-bit samples
};

class FrameReader {
public:
    // Appends `bytes` and moves every frame they complete into `out`, in order. Returns
    // the fault as soon as a header is seen to be wrong (before its payload arrives);
    // after a fault the reader keeps failing until `reset`. A frame with no samples is
    // skipped.
    std::optional<FrameFault> feed(std::span<const std::uint8_t> bytes, std::vector<PcmFrame>& out);

    // Forgets everything buffered, for a new connection.
    void reset();

    std::size_t buffered() const { return buffer_.size(); }

private:
    std::vector<std::uint8_t> buffer_;
    std::optional<FrameFault> fault_;
};

}  // namespace tavq_obs
