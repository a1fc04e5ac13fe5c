#include "link/frame_reader.h"

#include <cstring>

namespace tavq_obs {
namespace {

constexpr std::size_t kHeaderSize = 20;

std::uint32_t u32_at(const std::uint8_t* p) {
    return p[0] | p[1] << 8 | p[2] << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}
std::uint16_t u16_at(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }

std::optional<FrameFault> check_header(const std::uint8_t* h) {
    if (std::memcmp(h, "APXM", 4) != 0) return FrameFault::bad_magic;
    if (u32_at(h + 4) != 1) return FrameFault::bad_version;
    const std::uint32_t rate = u32_at(h + 8);
    if (u16_at(h + 14) != 1) return FrameFault::bad_channels;
    if (rate < kMinSampleRate || rate > kMaxSampleRate) return FrameFault::bad_sample_rate;
    const std::uint32_t payload = u32_at(h + 16);
    if (payload > kMaxPayloadBytes) return FrameFault::payload_too_large;
    if (payload % 2 != 0) return FrameFault::odd_payload;
    return std::nullopt;
}

}  // namespace

std::optional<FrameFault> FrameReader::feed(std::span<const std::uint8_t> bytes,
                                            std::vector<PcmFrame>& out) {
    if (fault_) return fault_;
    buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());

    std::size_t at = 0;
    while (buffer_.size() - at >= kHeaderSize) {
        const std::uint8_t* header = buffer_.data() + at;
        if ((fault_ = check_header(header))) break;
        const std::uint32_t payload = u32_at(header + 16);
        if (buffer_.size() - at < kHeaderSize + payload) break;

        if (payload > 0) {
            PcmFrame frame;
            frame.sample_rate = u32_at(header + 8);
            frame.samples.resize(payload / 2);
            const std::uint8_t* p = header + kHeaderSize;
            for (std::int16_t& sample : frame.samples) {
                sample = static_cast<std::int16_t>(u16_at(p));
                p += 2;
            }
            out.push_back(std::move(frame));
        }
        at += kHeaderSize + payload;
    }
    buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(at));
    return fault_;
}

void FrameReader::reset() {
    buffer_.clear();
    fault_.reset();
}

}  // namespace tavq_obs
