// The frame reader's checks and its handling of a stream cut anywhere; the timestamps.
#include <gtest/gtest.h>

#include <numeric>

#include "link/audio_clock.h"
#include "link/frame_reader.h"

namespace tavq_obs {
namespace {

using Bytes = std::vector<std::uint8_t>;

void put(Bytes& b, std::uint32_t v, int size) {
    for (int i = 0; i < size; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

struct Header {
    std::string magic = "APXM";
    std::uint32_t version = 1;
    std::uint32_t rate = 24000;
    std::uint16_t channels = 1;
    std::uint32_t payload = 6;
};

Bytes frame(const Header& h, std::size_t body = SIZE_MAX) {
    Bytes b(h.magic.begin(), h.magic.end());
    put(b, h.version, 4);
    put(b, h.rate, 4);
    put(b, 1, 2);
    put(b, h.channels, 2);
    put(b, h.payload, 4);
    for (std::size_t i = 0; i < std::min<std::size_t>(body, h.payload); ++i) b.push_back(static_cast<std::uint8_t>(i));
    return b;
}

TEST(FrameReader, AcceptsOnlyWellFormedFrames) {
    struct Case {
        const char* what;
        Header header;
        std::optional<FrameFault> fault;
    };
    const Case cases[] = {
        {"plain", {}, std::nullopt},
        {"lowest rate", {.rate = 8000}, std::nullopt},
        {"highest rate", {.rate = 192000}, std::nullopt},
        {"1 MB payload", {.payload = 1024 * 1024}, std::nullopt},
        {"magic", {.magic = "APXN"}, FrameFault::bad_magic},
        {"version", {.version = 2}, FrameFault::bad_version},
        {"stereo", {.channels = 2}, FrameFault::bad_channels},
        {"no channels", {.channels = 0}, FrameFault::bad_channels},
        {"rate too low", {.rate = 7999}, FrameFault::bad_sample_rate},
        {"rate too high", {.rate = 192001}, FrameFault::bad_sample_rate},
        {"payload over 1 MB", {.payload = 1024 * 1024 + 2}, FrameFault::payload_too_large},
        {"huge payload", {.payload = 0xFFFFFFFF}, FrameFault::payload_too_large},
        {"odd payload", {.payload = 7}, FrameFault::odd_payload},
    };
    for (const Case& c : cases) {
        FrameReader reader;
        std::vector<PcmFrame> out;
        // A bad header is refused as soon as it is complete, before any payload.
        const Bytes bytes = c.fault ? frame(c.header, 0) : frame(c.header);
        EXPECT_EQ(reader.feed(bytes, out), c.fault) << c.what;
        EXPECT_EQ(out.size(), c.fault ? 0u : 1u) << c.what;
        if (c.fault) {
            EXPECT_EQ(reader.feed(frame({}), out), c.fault) << c.what << " stays failed";
            reader.reset();
            EXPECT_EQ(reader.feed(frame({}), out), std::nullopt) << c.what << " after reset";
        } else {
            EXPECT_EQ(out[0].sample_rate, c.header.rate);
            EXPECT_EQ(out[0].samples.size(), c.header.payload / 2);
        }
    }
}

TEST(FrameReader, StreamCutAnywhereGivesTheSameFrames) {
    Bytes stream;
    for (std::uint32_t rate : {16000u, 24000u, 48000u}) {
        Bytes f = frame({.rate = rate, .payload = 8});
        stream.insert(stream.end(), f.begin(), f.end());
    }
    Bytes empty = frame({.payload = 0});  // no samples: skipped
    stream.insert(stream.begin() + 28, empty.begin(), empty.end());

    for (std::size_t piece : {1u, 3u, 19u, 20u, 29u, 1000u}) {
        FrameReader reader;
        std::vector<PcmFrame> out;
        for (std::size_t at = 0; at < stream.size(); at += piece) {
            const std::size_t n = std::min(piece, stream.size() - at);
            ASSERT_EQ(reader.feed(std::span(stream.data() + at, n), out), std::nullopt);
        }
        ASSERT_EQ(out.size(), 3u) << piece;
        EXPECT_EQ(out[0].sample_rate, 16000u);
        EXPECT_EQ(out[2].sample_rate, 48000u);
        EXPECT_EQ(out[1].samples, (std::vector<std::int16_t>{0x0100, 0x0302, 0x0504, 0x0706}));
        EXPECT_EQ(reader.buffered(), 0u);
    }
}

TEST(AudioClock, TimestampsFollowOnAndNeverGoBack) {
    AudioClock clock;
    struct Step {
        std::uint64_t now;
        std::uint64_t frames;
        std::uint32_t rate;
        std::uint64_t expected;
    };
    const Step steps[] = {
        {1'000'000'000, 480, 24000, 1'000'000'000},  // first chunk: now
        {1'005'000'000, 480, 24000, 1'020'000'000},  // arrived early: follows on
        {1'030'000'000, 960, 48000, 1'040'000'000},  // still ahead
        {2'000'000'000, 160, 8000, 2'000'000'000},   // after a pause: now
        {1'000'000'000, 100, 8000, 2'020'000'000},   // a clock reading from the past cannot go back
    };
    for (const Step& s : steps) EXPECT_EQ(clock.stamp(s.now, s.frames, s.rate), s.expected);
}

}  // namespace
}  // namespace tavq_obs
