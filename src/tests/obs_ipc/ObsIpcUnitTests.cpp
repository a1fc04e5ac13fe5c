// Frame bytes, the bounded queue, the sink without a client, the endpoint path rules.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>

#include <numeric>

#include <sys/stat.h>
#include <unistd.h>

#include "adapters/audio/obs_ipc/audio_queue.h"
#include "adapters/audio/obs_ipc/connected_flag.h"
#include "adapters/audio/obs_ipc/frame.h"
#include "adapters/audio/obs_ipc/obs_sink.h"
#include "adapters/audio/obs_ipc/socket_file.h"
#include "adapters/audio/obs_ipc/socket_path.h"
#include "obs_test_client.h"

namespace tavq_lib::obs_ipc {
namespace {

std::uint32_t u32_at(const Frame& f, std::size_t at) {
    return f[at] | f[at + 1] << 8 | f[at + 2] << 16 | static_cast<std::uint32_t>(f[at + 3]) << 24;
}
std::uint16_t u16_at(const Frame& f, std::size_t at) {
    return static_cast<std::uint16_t>(f[at] | f[at + 1] << 8);
}

TEST(ObsFrame, HeaderAndSamplesAreLittleEndian) {
    struct Case {
        std::uint32_t rate;
        std::size_t samples;
        std::uint16_t channels;
        std::size_t bytes;
    };
    for (const Case& c : {Case{24000, 480, 1, 980}, Case{48000, 0, 1, 20}, Case{8000, 3, 2, 26}}) {
        std::vector<std::int16_t> samples(c.samples);
        std::iota(samples.begin(), samples.end(), std::int16_t{-1});
        const Frame f = encode_frame(c.rate, samples, c.channels);
        ASSERT_EQ(f.size(), c.bytes);
        EXPECT_EQ(std::string(f.begin(), f.begin() + 4), "APXM");
        EXPECT_EQ(u32_at(f, 4), 1u);
        EXPECT_EQ(u32_at(f, 8), c.rate);
        EXPECT_EQ(u16_at(f, 12), 1u);
        EXPECT_EQ(u16_at(f, 14), c.channels);
        EXPECT_EQ(u32_at(f, 16), 2 * c.samples);
        for (std::size_t i = 0; i < c.samples; ++i) {
            EXPECT_EQ(static_cast<std::int16_t>(u16_at(f, 20 + 2 * i)), samples[i]);
        }
    }
}

class QueueTest : public ::testing::Test {
protected:
    boost::asio::io_context io;
    std::shared_ptr<AudioQueue> queue = AudioQueue::create(boost::asio::make_strand(io.get_executor()));

    Frame frame_of(std::uint16_t tag, std::size_t samples) {
        std::vector<std::int16_t> pcm(samples, static_cast<std::int16_t>(tag));
        return encode_frame(24000, pcm, 1);
    }
};

TEST_F(QueueTest, CapacityKeepsTheNewestFrames) {
    for (std::uint16_t i = 0; i < 200; ++i) queue->push(frame_of(i, 1000));  // 2020 bytes each
    const std::size_t kept = kQueueCapacity / 2020;                          // 95
    EXPECT_LE(queue->queued_bytes(), kQueueCapacity);
    EXPECT_EQ(queue->frame_count(), kept);
    EXPECT_EQ(queue->queued_bytes(), kept * 2020);

    std::vector<std::uint16_t> tags;
    auto drain = [&]() -> boost::asio::awaitable<void> {
        while (queue->frame_count() > 0) {
            auto f = co_await queue->pop();
            tags.push_back(u16_at(*f, 20));
        }
    };
    boost::asio::co_spawn(io, drain(), boost::asio::detached);
    io.run();
    ASSERT_EQ(tags.size(), kept);
    EXPECT_EQ(tags.front(), 200 - kept);
    EXPECT_EQ(tags.back(), 199);
    EXPECT_EQ(queue->queued_bytes(), 0u);
}

TEST_F(QueueTest, OversizedFrameIsQueuedAloneAndClosedQueueDiscards) {
    queue->push(frame_of(1, 10));
    queue->push(frame_of(2, 100000));  // 200020 bytes, over the capacity on its own
    EXPECT_EQ(queue->frame_count(), 1u);
    EXPECT_EQ(queue->queued_bytes(), 200020u);
    queue->clear();
    EXPECT_EQ(queue->queued_bytes(), 0u);
    queue->close();
    queue->push(frame_of(3, 10));
    EXPECT_EQ(queue->frame_count(), 0u);

    std::optional<Frame> popped = Frame{};
    auto pop_once = [&]() -> boost::asio::awaitable<void> { popped = co_await queue->pop(); };
    boost::asio::co_spawn(io, pop_once(), boost::asio::detached);
    io.run();
    EXPECT_FALSE(popped.has_value());
}

TEST_F(QueueTest, SinkWithoutClient) {
    auto connected = std::make_shared<ConnectedFlag>();
    ObsSink sink(queue, connected, 24000);
    EXPECT_TRUE(sink.write_pcm({}).has_value());  // nothing to send: success
    const std::int16_t one[] = {7};
    auto written = sink.write_pcm(one);
    ASSERT_FALSE(written.has_value());
    EXPECT_EQ(written.error().message, "OBS 译文源连接已断开，请重新连接后开始枢澜。");
    EXPECT_EQ(queue->frame_count(), 0u);

    connected->set();
    EXPECT_TRUE(sink.write_pcm(one).has_value());
    EXPECT_EQ(queue->queued_bytes(), 22u);
}

TEST(ObsEndpoint, NamesAndPaths) {
    obs_test::RuntimeDir dir;
    struct Case {
        std::string name;
        bool valid;
    };
    for (const Case& c : {Case{"tavq-audio", true}, Case{"A_z-09", true}, Case{"", false},
                          Case{"../x", false}, Case{"a b", false}, Case{"名", false}, Case{"a.sock", false}}) {
        auto path = socket_path(c.name);
        EXPECT_EQ(path.has_value(), c.valid) << c.name;
        if (c.valid) EXPECT_EQ(*path, dir.path() / (c.name + ".sock"));
        else EXPECT_EQ(path.error().message, "无效的 OBS 端点名");
    }

    ::setenv("XDG_RUNTIME_DIR", ("/" + std::string(1100, 'x')).c_str(), 1);
    auto too_long = socket_path("tavq-audio");
    ASSERT_FALSE(too_long.has_value());
    EXPECT_EQ(too_long.error().message, "找不到当前用户的临时目录");
}

// XDG_RUNTIME_DIR names the socket's folder only when it is our private folder; else it
// counts as unset (the fallback is /run/user/<uid> under the same rule).
TEST(ObsEndpoint, ARuntimeFolderThatIsNotPrivatelyOursIsNotUsed) {
    obs_test::RuntimeDir dir;
    const std::filesystem::path fallback = "/run/user/" + std::to_string(::geteuid());
    auto elsewhere = [&](const ObsIpcResult<std::filesystem::path>& path) {
        return !path || path->parent_path() == fallback;
    };
    ASSERT_EQ(*socket_path("tavq-audio"), dir.path() / "tavq-audio.sock");
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    EXPECT_TRUE(elsewhere(socket_path("tavq-audio"))) << "others may enter";
    ASSERT_EQ(::chmod(dir.path().c_str(), 0700), 0);
    const auto link = dir.path().string() + "-link";
    ASSERT_EQ(::symlink(dir.path().c_str(), link.c_str()), 0);
    ::setenv("XDG_RUNTIME_DIR", link.c_str(), 1);
    EXPECT_TRUE(elsewhere(socket_path("tavq-audio"))) << "a link";
    ::unlink(link.c_str());
    ::setenv("XDG_RUNTIME_DIR", dir.path().c_str(), 1);
}

// The lock file's place holding a link or a FIFO: the start fails at once, and nothing is
// created or truncated through the link.
TEST(ObsEndpoint, TheLockIsNeverOpenedThroughALinkOrAFifo) {
    obs_test::RuntimeDir dir;
    const auto lock = dir.path() / "tavq-audio.lock";
    const auto target = dir.path() / "elsewhere";
    ASSERT_EQ(::symlink(target.c_str(), lock.c_str()), 0);
    EXPECT_FALSE(SocketFile::bind("tavq-audio").has_value());
    EXPECT_FALSE(std::filesystem::exists(target)) << "nothing made through the link";
    ASSERT_EQ(::unlink(lock.c_str()), 0);

    ASSERT_EQ(::mkfifo(lock.c_str(), 0600), 0);
    EXPECT_FALSE(SocketFile::bind("tavq-audio").has_value());
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "tavq-audio.sock"));
}

}  // namespace
}  // namespace tavq_lib::obs_ipc
