#include "link/link_client.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <vector>

namespace tavq_obs {

LinkClient::LinkClient(std::function<std::optional<std::string>()> socket_path, LinkEvents events,
                       std::chrono::milliseconds retry)
    : socket_path_(std::move(socket_path)), events_(std::move(events)), retry_(retry),
      stop_fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    // Without the eventfd the thread could never be told to stop: no thread then, and the
    // link stays unconnected.
    if (stop_fd_ < 0) return;
    try {
        thread_ = std::thread([this] { run(); });
    } catch (const std::system_error&) {
        ::close(stop_fd_);
        stop_fd_ = -1;
    }
}

LinkClient::~LinkClient() {
    if (stop_fd_ < 0) return;
    const std::uint64_t one = 1;
    (void)!::write(stop_fd_, &one, sizeof one);
    if (thread_.joinable()) thread_.join();
    ::close(stop_fd_);
}

bool LinkClient::wait_for_stop(int timeout_ms) {
    pollfd p{stop_fd_, POLLIN, 0};
    return ::poll(&p, 1, timeout_ms) > 0;
}

int LinkClient::connect_once() {
    const std::optional<std::string> path = socket_path_();
    if (!path) return -1;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path->size() >= sizeof(address.sun_path)) return -1;
    std::memcpy(address.sun_path, path->c_str(), path->size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    // Only the program of the same user is listened to: a socket someone else bound there
    // is not our program.
    ucred peer{};
    socklen_t length = sizeof peer;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || length != sizeof peer ||
        peer.uid != ::geteuid()) {
        ::close(fd);
        return -1;
    }
    return fd;
}

void LinkClient::serve(int fd) {
    FrameReader reader;
    std::vector<std::uint8_t> buffer(64 * 1024);
    std::vector<PcmFrame> frames;
    for (;;) {
        pollfd p[2] = {{fd, POLLIN, 0}, {stop_fd_, POLLIN, 0}};
        if (::poll(p, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (p[1].revents != 0) return;
        const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;  // the program went away
        frames.clear();
        const std::optional<FrameFault> fault =
            reader.feed(std::span(buffer.data(), static_cast<std::size_t>(n)), frames);
        for (PcmFrame& frame : frames) {
            if (events_.frame) events_.frame(std::move(frame));
        }
        if (fault) return;
    }
}

void LinkClient::run() {
    // Nothing may leave this thread (std::terminate would end OBS): a failure here (memory,
    // a callback) ends the link as if the program had gone, and it is not retried.
    try {
        loop();
    } catch (...) {
        if (connected_.exchange(false) && events_.status) {
            try {
                events_.status(false);
            } catch (...) {
            }
        }
    }
}

void LinkClient::loop() {
    const int retry_ms = static_cast<int>(retry_.count());
    for (;;) {
        const int fd = connect_once();
        if (fd >= 0) {
            connected_ = true;
            if (events_.status) events_.status(true);
            serve(fd);
            ::close(fd);
            connected_ = false;
            if (events_.status) events_.status(false);
        }
        if (wait_for_stop(retry_ms)) return;
    }
}

}  // namespace tavq_obs
