// OBS audio link figures: latency from ObsSink::write_pcm to the whole frame read by a
// client on the socket (median, p99, max over many 20-ms chunks), and the CPU the server
// uses while a client is connected and idle. Prints its figures; takes about 5 s.
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <thread>
#include <vector>

#include "adapters/audio/obs_ipc/obs_ipc_server.h"

using namespace std::chrono;
using tavq_lib::obs_ipc::ObsIpcServer;

namespace {

bool read_exact(int fd, std::uint8_t* out, std::size_t count) {
    std::size_t have = 0;
    while (have < count) {
        const ssize_t n = ::recv(fd, out + have, count - have, 0);
        if (n <= 0) return false;
        have += static_cast<std::size_t>(n);
    }
    return true;
}

double cpu_seconds() {
    timespec ts{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

}  // namespace

int main() {
    char pattern[] = "/tmp/corvantine-obs-bench-XXXXXX";
    const std::filesystem::path dir = ::mkdtemp(pattern);
    ::setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);

    boost::asio::io_context io;
    auto work = boost::asio::make_work_guard(io);
    std::thread runner([&] { io.run(); });
    auto server = ObsIpcServer::start(io.get_executor());
    if (!server) {
        std::fprintf(stderr, "%s\n", server.error().message.c_str());
        return 1;
    }

    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, (*server)->socket_path().c_str(), sizeof(address.sun_path) - 1);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        !(*server)->wait_connected(true, seconds(10))) {
        std::fprintf(stderr, "client did not connect\n");
        return 1;
    }

    // Latency: one 20-ms chunk at 24000 Hz (480 samples, a 980-byte frame) at a time.
    const std::vector<std::int16_t> chunk(480, 1234);
    const auto sink = (*server)->sink(24000);
    std::vector<std::uint8_t> frame(980);
    constexpr int kRounds = 5000;
    std::vector<double> micros;
    micros.reserve(kRounds);
    for (int i = 0; i < kRounds; ++i) {
        const auto start = steady_clock::now();
        if (!sink.write_pcm(chunk) || !read_exact(fd, frame.data(), frame.size())) {
            std::fprintf(stderr, "write or read failed\n");
            return 1;
        }
        micros.push_back(duration<double, std::micro>(steady_clock::now() - start).count());
    }
    std::sort(micros.begin(), micros.end());
    std::printf("write_pcm -> client read, 980-byte frames, %d rounds: median %.1f us, p99 %.1f us, max %.1f us\n",
                kRounds, micros[kRounds / 2], micros[kRounds * 99 / 100], micros.back());

    // Idle: a connected client that receives nothing; the server should not spin.
    constexpr double kIdleSeconds = 3.0;
    const double cpu_before = cpu_seconds();
    std::this_thread::sleep_for(duration<double>(kIdleSeconds));
    const double cpu_used = cpu_seconds() - cpu_before;
    std::printf("idle with a client connected: %.3f ms CPU over %.0f s (%.4f %% of one core)\n",
                cpu_used * 1e3, kIdleSeconds, 100.0 * cpu_used / kIdleSeconds);

    ::close(fd);
    (*server)->shutdown();
    work.reset();
    runner.join();
    std::filesystem::remove_all(dir);
    return 0;
}
