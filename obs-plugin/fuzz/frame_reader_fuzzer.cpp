// Any byte stream from the audio socket, cut into pieces: the reader gives the same frames
// and the same fault whatever the cuts, every frame within the accepted rates and sizes,
// and it never holds more than one frame's worth of bytes.
// Input: the first byte is the piece length (1–256), the rest is the stream.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "link/frame_reader.h"

namespace {

struct Outcome {
    std::vector<tavq_obs::PcmFrame> frames;
    std::optional<tavq_obs::FrameFault> fault;
};

Outcome read_all(std::span<const std::uint8_t> stream, std::size_t piece) {
    tavq_obs::FrameReader reader;
    Outcome out;
    for (std::size_t at = 0; at < stream.size() && !out.fault; at += piece) {
        out.fault = reader.feed(stream.subspan(at, std::min(piece, stream.size() - at)), out.frames);
        // A header (20 bytes) and a payload of at most 1 MiB, plus one piece.
        if (reader.buffered() > 20 + tavq_obs::kMaxPayloadBytes + piece) std::abort();
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::size_t piece = static_cast<std::size_t>(data[0]) + 1;
    const std::span<const std::uint8_t> stream(data + 1, size - 1);
    const Outcome whole = read_all(stream, stream.size() + 1);
    const Outcome pieces = read_all(stream, piece);
    if (whole.fault != pieces.fault || whole.frames.size() != pieces.frames.size()) std::abort();
    for (std::size_t i = 0; i < whole.frames.size(); ++i) {
        const auto& a = whole.frames[i];
        const auto& b = pieces.frames[i];
        if (a.sample_rate != b.sample_rate || a.samples != b.samples) std::abort();
        if (a.sample_rate < tavq_obs::kMinSampleRate || a.sample_rate > tavq_obs::kMaxSampleRate) std::abort();
        if (a.samples.empty()) std::abort();
    }
    return 0;
}
