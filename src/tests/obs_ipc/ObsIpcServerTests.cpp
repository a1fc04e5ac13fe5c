// The server with real clients on a real Unix socket, on a real Asio runtime.
#include <gtest/gtest.h>

#include <fcntl.h>

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <fstream>
#include <thread>

#include "adapters/audio/obs_ipc/obs_ipc_server.h"
#include "obs_test_client.h"

extern char** environ;

namespace tavq_lib::obs_ipc {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr auto kWait = std::chrono::milliseconds(obs_test::kWaitMs);

class ObsServerTest : public ::testing::Test {
protected:
    ObsServerTest() : runner([this] { io.run(); }) {}
    ~ObsServerTest() override {
        work.reset();
        io.stop();
        runner.join();
    }

    std::unique_ptr<ObsIpcServer> start(ServerTimings timings = {}) {
        auto server = ObsIpcServer::start_named(io.get_executor(), "tavq-test", timings);
        EXPECT_TRUE(server.has_value()) << (server ? "" : server.error().message);
        return server ? std::move(*server) : nullptr;
    }

    // A client our server serves; waits until the server says so.
    std::unique_ptr<obs_test::Client> serve_client(ObsIpcServer& server) {
        auto client = std::make_unique<obs_test::Client>(server.socket_path());
        EXPECT_TRUE(client->connected());
        EXPECT_TRUE(server.wait_connected(true, kWait));
        return client;
    }

    fs::path sock() const { return dir.path() / "tavq-test.sock"; }
    fs::path lock() const { return dir.path() / "tavq-test.lock"; }

    obs_test::RuntimeDir dir;
    boost::asio::io_context io;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work{io.get_executor()};
    std::thread runner;
};

std::vector<std::int16_t> tone(std::int16_t tag, std::size_t count) {
    std::vector<std::int16_t> pcm(count);
    for (std::size_t i = 0; i < count; ++i) pcm[i] = static_cast<std::int16_t>(tag + i);
    return pcm;
}

mode_t mode_of(const fs::path& path) {
    struct stat st {};
    ::lstat(path.c_str(), &st);
    return st.st_mode & 07777;
}

TEST_F(ObsServerTest, ServesFramesInOrderAndCleansUpAtShutdown) {
    auto server = start();
    ASSERT_TRUE(server);
    EXPECT_EQ(server->socket_path(), sock());
    EXPECT_EQ(mode_of(sock()), 0600u);
    EXPECT_EQ(mode_of(lock()), 0600u);
    EXPECT_FALSE(server->is_connected());

    auto client = serve_client(*server);
    const ObsSink sink = server->sink(24000);
    for (std::int16_t tag : {100, 200, 300}) ASSERT_TRUE(sink.write_pcm(tone(tag, 480)));
    for (std::int16_t tag : {100, 200, 300}) {
        auto frame = client->read_frame();
        ASSERT_TRUE(frame);
        EXPECT_EQ(*frame, encode_frame(24000, tone(tag, 480), 1));
    }

    server->shutdown();
    EXPECT_FALSE(server->is_connected());
    EXPECT_TRUE(client->drain_to_end());
    EXPECT_FALSE(fs::exists(sock()));
    EXPECT_TRUE(fs::exists(lock()));  // never deleted
    EXPECT_FALSE(sink.write_pcm(tone(1, 10)));
}

// Child processes (Apertium, players) must not inherit the OBS connection: every socket
// of the process, the accepted one included, is closed on exec.
TEST_F(ObsServerTest, TheAcceptedConnectionIsClosedOnExec) {
    auto server = start();
    ASSERT_TRUE(server);
    auto client = serve_client(*server);
    int sockets = 0;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
        const int fd = std::stoi(entry.path().filename().string());
        struct stat st {};
        if (::fstat(fd, &st) != 0 || !S_ISSOCK(st.st_mode)) continue;
        ++sockets;
        EXPECT_TRUE(::fcntl(fd, F_GETFD) & FD_CLOEXEC) << "socket fd " << fd;
    }
    EXPECT_GE(sockets, 3) << "listener, accepted connection, client";
}

TEST_F(ObsServerTest, WhatIsAtTheSocketPathDecidesTheStart) {
    // A socket left by a crashed run is replaced.
    {
        obs_test::Client unused(sock());
        const int stale = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, sock().c_str(), sizeof(address.sun_path) - 1);
        ASSERT_EQ(::bind(stale, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ::close(stale);
    }
    {
        auto server = start();
        ASSERT_TRUE(server);
        auto client = serve_client(*server);
    }

    // A regular file is refused and left as it was; the lock is released again.
    { std::ofstream(sock()) << "keep me"; }
    auto refused = ObsIpcServer::start_named(io.get_executor(), "tavq-test");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "无法启动 OBS 本机连接：OBS 端点被其他文件占用");
    std::ifstream kept(sock());
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "keep me");
    fs::remove(sock());
    EXPECT_TRUE(start());

    // Invalid names and a path too long for a socket address.
    auto bad = ObsIpcServer::start_named(io.get_executor(), "a/b");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().message, "无法启动 OBS 本机连接：无效的 OBS 端点名");
    auto too_long = ObsIpcServer::start_named(io.get_executor(), std::string(120, 'n'));
    ASSERT_FALSE(too_long);
    EXPECT_EQ(too_long.error().message.rfind("无法启动 OBS 本机连接：", 0), 0u);
}

TEST_F(ObsServerTest, SecondServerIsRefusedByTheLock) {
    auto first = start();
    ASSERT_TRUE(first);
    auto second = ObsIpcServer::start_named(io.get_executor(), "tavq-test");
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().message, "无法启动 OBS 本机连接：另一个 TAVQ 实例已占用 OBS 连接");
    auto client = serve_client(*first);  // the first one's socket is untouched

    first->shutdown();
    EXPECT_TRUE(start());
}

TEST_F(ObsServerTest, ClientThatSendsOrLeavesEndsTheConnection) {
    auto server = start();
    ASSERT_TRUE(server);
    for (bool sends_byte : {true, false}) {
        auto client = serve_client(*server);
        if (sends_byte) client->send_byte();
        else client->close();
        EXPECT_TRUE(server->wait_connected(false, kWait)) << sends_byte;
        EXPECT_FALSE(server->sink(24000).write_pcm(tone(1, 10)));
    }
    auto next = serve_client(*server);  // still accepting
}

TEST_F(ObsServerTest, FramesQueuedForAClientThatLeftAreNotSentToTheNext) {
    auto server = start();
    ASSERT_TRUE(server);
    auto first = serve_client(*server);
    // The first client reads nothing: the socket buffer fills, the queue fills behind it.
    const ObsSink sink = server->sink(24000);
    for (int i = 0; i < 1000; ++i) ASSERT_TRUE(sink.write_pcm(tone(1, 1000)));
    EXPECT_GT(server->queue().frame_count(), 0u);
    first->close();
    ASSERT_TRUE(server->wait_connected(false, kWait));
    EXPECT_EQ(server->queue().queued_bytes(), 0u);

    auto second = serve_client(*server);
    ASSERT_TRUE(server->sink(16000).write_pcm(tone(9, 5)));
    auto frame = second->read_frame();
    ASSERT_TRUE(frame);
    EXPECT_EQ(*frame, encode_frame(16000, tone(9, 5), 1));
}

TEST_F(ObsServerTest, ClientThatStopsReadingIsDroppedAfterTheWriteLimit) {
    ServerTimings timings;
    EXPECT_EQ(timings.write_limit, 2000ms);
    timings.write_limit = 100ms;
    auto server = start(timings);
    ASSERT_TRUE(server);
    auto stalled = serve_client(*server);
    const ObsSink sink = server->sink(48000);
    for (int i = 0; i < 1000; ++i) {
        if (!sink.write_pcm(tone(1, 1000))) break;  // dropped while we were still writing
    }
    ASSERT_TRUE(stalled->wait_hangup());
    EXPECT_FALSE(server->is_connected());
    EXPECT_EQ(server->queue().queued_bytes(), 0u);

    auto next = serve_client(*server);
    ASSERT_TRUE(server->sink(48000).write_pcm(tone(5, 3)));
    auto frame = next->read_frame();
    ASSERT_TRUE(frame);
    EXPECT_EQ(*frame, encode_frame(48000, tone(5, 3), 1));
}

TEST_F(ObsServerTest, ClientOfAnotherUserIsClosedSilently) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to run the client as the user nobody (CI runs as root)";
    }
    auto server = start();
    ASSERT_TRUE(server);
    // Let the other user reach the socket at all, so that only the peer check stops it.
    ::chmod(dir.path().c_str(), 0711);
    ::chmod(sock().c_str(), 0666);

    std::vector<std::string> args = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                                     "--", OBS_PEER_CLIENT, sock().string()};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    ASSERT_EQ(::posix_spawnp(&pid, "setpriv", nullptr, nullptr, argv.data(), environ), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "0: closed without data, 1: got data, 2: no connect, 3: not closed";
    EXPECT_FALSE(server->is_connected());

    auto ours = serve_client(*server);  // our own user is still served
    ASSERT_TRUE(server->sink(24000).write_pcm(tone(3, 4)));
    EXPECT_TRUE(ours->read_frame());
}

}  // namespace
}  // namespace tavq_lib::obs_ipc
