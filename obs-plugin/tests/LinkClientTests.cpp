// The link client against the program's real server, and against a raw server that
// sends streams the client must refuse.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <sys/un.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "adapters/audio/obs_ipc/obs_ipc_server.h"
#include "link/endpoint.h"
#include "link/link_client.h"
#include "obs_test_client.h"

namespace tavq_obs {
namespace {

using namespace std::chrono_literals;
using tavq_lib::obs_ipc::ObsIpcServer;
constexpr auto kWait = std::chrono::milliseconds(obs_test::kWaitMs);

// What the link delivered, with a bounded wait for more.
class Received {
public:
    void add(PcmFrame&& f) {
        {
            std::lock_guard lock(mutex_);
            frames_.push_back(std::move(f));
        }
        changed_.notify_all();
    }
    bool wait_count(std::size_t n) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, kWait, [&] { return frames_.size() >= n; });
    }
    std::vector<PcmFrame> frames() {
        std::lock_guard lock(mutex_);
        return frames_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<PcmFrame> frames_;
};

class LinkClientTest : public ::testing::Test {
protected:
    LinkClientTest() : runner([this] { io.run(); }) {}
    ~LinkClientTest() override {
        link.reset();
        work.reset();
        io.stop();
        runner.join();
    }

    void start_link() {
        auto on_frame = [this](PcmFrame&& f) { received.add(std::move(f)); };
        link = std::make_unique<LinkClient>(audio_socket_path, LinkEvents{on_frame, nullptr}, 10ms);
    }

    std::unique_ptr<ObsIpcServer> start_server() {
        auto server = ObsIpcServer::start(io.get_executor());
        EXPECT_TRUE(server.has_value());
        return server ? std::move(*server) : nullptr;
    }

    obs_test::RuntimeDir dir;
    boost::asio::io_context io;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work{io.get_executor()};
    std::thread runner;
    Received received;
    std::unique_ptr<LinkClient> link;
};

TEST_F(LinkClientTest, WaitsForTheProgramAndFollowsItsRestarts) {
    start_link();  // before any server exists: the link keeps trying
    std::size_t expected = 0;
    for (int run = 0; run < 2; ++run) {
        auto server = start_server();
        ASSERT_TRUE(server);
        ASSERT_TRUE(server->wait_connected(true, kWait)) << run;
        for (std::int16_t tag : {10, 20, 30}) {
            const std::vector<std::int16_t> pcm(static_cast<std::size_t>(tag), tag);
            ASSERT_TRUE(server->sink(22050).write_pcm(pcm));
        }
        expected += 3;
        ASSERT_TRUE(received.wait_count(expected));
        server->shutdown();  // the program quits; the next run starts a new server
    }
    const auto frames = received.frames();
    ASSERT_EQ(frames.size(), 6u);
    for (std::size_t i = 0; i < frames.size(); ++i) {
        const std::int16_t tag = static_cast<std::int16_t>(10 * (i % 3 + 1));
        EXPECT_EQ(frames[i].sample_rate, 22050u);
        EXPECT_EQ(frames[i].samples, std::vector<std::int16_t>(static_cast<std::size_t>(tag), tag));
    }
}

// A listening socket at the program's path that the test drives by hand.
class RawServer {
public:
    explicit RawServer(const std::string& path) {
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(fd_, 4);
    }
    ~RawServer() { ::close(fd_); }
    int accept() {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, obs_test::kWaitMs) != 1) return -1;
        return ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    }

private:
    int fd_;
};

TEST_F(LinkClientTest, MalformedStreamDropsTheConnectionAndTheLinkComesBack) {
    const auto path = audio_socket_path();
    ASSERT_TRUE(path);
    RawServer server(*path);
    start_link();

    std::vector<std::uint8_t> good = {'A', 'P', 'X', 'M', 1, 0, 0, 0, 0x80, 0x3E, 0, 0, 1, 0, 1, 0, 2, 0, 0, 0, 5, 0};
    struct Case {
        const char* what;
        std::size_t at;
        std::uint8_t value;
    };
    for (const Case& c : {Case{"magic", 0, 'B'}, Case{"version", 4, 9}, Case{"channels", 14, 2},
                          Case{"rate", 10, 0x40}, Case{"payload", 19, 0x40}}) {
        const int conn = server.accept();
        ASSERT_GE(conn, 0) << c.what;
        std::vector<std::uint8_t> bad = good;
        bad[c.at] = c.value;
        std::vector<std::uint8_t> stream = good;  // one good frame, then a bad one
        stream.insert(stream.end(), bad.begin(), bad.end());
        ASSERT_EQ(::send(conn, stream.data(), stream.size(), MSG_NOSIGNAL), static_cast<ssize_t>(stream.size()));

        // The client hangs up without ever writing to us.
        char byte;
        pollfd p{conn, POLLIN, 0};
        ASSERT_EQ(::poll(&p, 1, obs_test::kWaitMs), 1) << c.what;
        EXPECT_EQ(::recv(conn, &byte, 1, 0), 0) << c.what;
        ::close(conn);
    }
    ASSERT_TRUE(received.wait_count(5));
    for (const PcmFrame& f : received.frames()) {
        EXPECT_EQ(f.sample_rate, 16000u);
        EXPECT_EQ(f.samples, std::vector<std::int16_t>{5});
    }
}

// A socket at the program's path whose server runs as another user is not the program:
// the link hangs up without taking its frames. (The server's credentials are those of
// its listen call, so the server binds as root and listens as the user nobody.)
TEST_F(LinkClientTest, AServerOfAnotherUserIsNotListenedTo) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to listen as the user nobody (CI runs as root)";
    const auto path = audio_socket_path();
    ASSERT_TRUE(path);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Exit codes: 0 hung up on without reading, 1 set-up failed, 2 nobody came,
        // 3 the client stayed.
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path->c_str(), sizeof(address.sun_path) - 1);
        if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::setgid(65534) != 0 || ::setuid(65534) != 0 || ::listen(fd, 4) != 0)
            ::_exit(1);
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, obs_test::kWaitMs) != 1) ::_exit(2);
        const int conn = ::accept(fd, nullptr, nullptr);
        if (conn < 0) ::_exit(1);
        const std::uint8_t frame[] = {'A', 'P', 'X', 'M', 1, 0, 0, 0, 0x80, 0x3E, 0, 0, 1, 0, 1, 0, 2, 0, 0, 0, 5, 0};
        (void)!::send(conn, frame, sizeof frame, MSG_NOSIGNAL);
        pollfd c{conn, POLLIN, 0};
        char byte;
        if (::poll(&c, 1, obs_test::kWaitMs) != 1 || ::recv(conn, &byte, 1, 0) != 0) ::_exit(3);
        ::_exit(0);
    }
    start_link();
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "0: hung up on, 1: set-up failed, 2: no connection, 3: not hung up on";
    EXPECT_TRUE(received.frames().empty());
    EXPECT_FALSE(link->connected());
}

// Without a stop signal (no file descriptors left for the eventfd) the link starts no
// thread: it never connects, and destroying it returns at once.
TEST_F(LinkClientTest, WithoutItsStopSignalTheLinkStaysIdleAndEnds) {
    auto server = start_server();
    ASSERT_TRUE(server);
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    const int lowest_free = ::dup(0);
    ASSERT_GE(lowest_free, 0);
    ::close(lowest_free);
    rlimit tight = saved;
    tight.rlim_cur = static_cast<rlim_t>(lowest_free);  // the next descriptor is refused
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
    start_link();
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
    EXPECT_FALSE(link->connected());
    link.reset();  // returns: there is no thread to wait for
    EXPECT_FALSE(server->is_connected());
}

}  // namespace
}  // namespace tavq_obs
