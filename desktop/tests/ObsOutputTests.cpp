// The OBS output slot with a real server and real clients.
#include <gtest/gtest.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <fstream>
#include <thread>

#include "obs_output.h"
#include "obs_test_client.h"

namespace desktop::obs_output {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
constexpr auto kWait = std::chrono::milliseconds(obs_test::kWaitMs);

class ObsOutputTest : public ::testing::Test {
protected:
    ObsOutputTest() : runner([this] { io.run(); }) {}
    ~ObsOutputTest() override {
        slot.release();
        work.reset();
        io.stop();
        runner.join();
    }

    obs_test::RuntimeDir dir;
    boost::asio::io_context io;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work{io.get_executor()};
    std::thread runner;
    ServerSlot slot{io.get_executor(), "tavq-test"};
    fs::path sock() const { return dir.path() / "tavq-test.sock"; }
};

TEST_F(ObsOutputTest, ProbeStartsTheServerAndWritesReachTheClient) {
    const std::int16_t pcm[] = {1, -2, 3};
    EXPECT_EQ(slot.write_pcm({}, 48000), WriteOutcome::not_delivered);  // started, nobody there
    EXPECT_EQ(slot.socket_path(), sock().string());
    EXPECT_EQ(slot.write_pcm(pcm, 24000), WriteOutcome::not_delivered);

    obs_test::Client client(sock());
    ASSERT_TRUE(slot.wait_connected(true, kWait));
    EXPECT_EQ(slot.write_pcm({}, 48000), WriteOutcome::delivered);
    EXPECT_EQ(slot.write_pcm(pcm, 22050), WriteOutcome::delivered);
    auto frame = client.read_frame();
    ASSERT_TRUE(frame);
    EXPECT_EQ(*frame, tavq_lib::obs_ipc::encode_frame(22050, pcm, 1));
}

TEST_F(ObsOutputTest, FailedStartLeavesTheSlotEmptyForTheNextTry) {
    { std::ofstream(sock()) << "x"; }
    auto failed = slot.connected_sink(24000);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "无法启动 OBS 本机连接：OBS 端点被其他文件占用");
    EXPECT_EQ(slot.write_pcm({}, 48000), WriteOutcome::unusable);
    EXPECT_FALSE(slot.socket_path());

    fs::remove(sock());
    auto started = slot.connected_sink(24000);
    ASSERT_TRUE(started);
    EXPECT_FALSE(started->has_value());
}

TEST_F(ObsOutputTest, ReleaseThenConnectedSinkStartsANewServer) {
    ASSERT_TRUE(slot.connected_sink(24000));
    obs_test::Client first(sock());
    ASSERT_TRUE(slot.wait_connected(true, kWait));
    auto sink = slot.connected_sink(24000);
    ASSERT_TRUE(sink && sink->has_value());

    slot.release();
    EXPECT_FALSE(slot.socket_path());
    EXPECT_FALSE(fs::exists(sock()));
    EXPECT_TRUE(first.drain_to_end());
    const std::int16_t pcm[] = {4};
    EXPECT_FALSE((*sink)->write_pcm(pcm));  // a sink of the old server is disconnected
    slot.release();                         // releasing an empty slot is harmless

    auto fresh = slot.connected_sink(24000);
    ASSERT_TRUE(fresh);
    EXPECT_FALSE(fresh->has_value());
    EXPECT_TRUE(fs::exists(sock()));
    obs_test::Client second(sock());
    ASSERT_TRUE(slot.wait_connected(true, kWait));
    EXPECT_EQ(slot.write_pcm(pcm, 24000), WriteOutcome::delivered);
    EXPECT_TRUE(second.read_frame());
}

TEST(ObsOutputProcessSlot, NeedsTheRuntimeBeforeTheFirstWrite) {
    auto sink = connected_sink(48000);
    ASSERT_FALSE(sink);
    EXPECT_EQ(sink.error(), "无法启动 OBS 本机连接：程序的异步运行时尚未启动");
    EXPECT_EQ(write_pcm({}, 48000), WriteOutcome::unusable);
    release();

    obs_test::RuntimeDir dir;
    boost::asio::io_context io;
    use_runtime(io.get_executor());
    auto started = connected_sink(48000);
    ASSERT_TRUE(started);
    EXPECT_FALSE(started->has_value());
    EXPECT_TRUE(fs::exists(dir.path() / "tavq-audio.sock"));
    release();
    EXPECT_FALSE(fs::exists(dir.path() / "tavq-audio.sock"));
}

}  // namespace
}  // namespace desktop::obs_output
