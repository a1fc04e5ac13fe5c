// A plain blocking client of the OBS audio socket for tests, and a private per-user
// temporary folder. Every wait is bounded; header-only.
#pragma once

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace obs_test {

using Bytes = std::vector<std::uint8_t>;
inline constexpr int kWaitMs = 10000;  // bound of every wait; a pass never comes near it

// A fresh 0700 folder under /tmp set as $XDG_RUNTIME_DIR for the life of the object.
class RuntimeDir {
public:
    RuntimeDir() {
        char pattern[] = "/tmp/corvantine-obs-XXXXXX";
        path_ = ::mkdtemp(pattern);
        const char* old = std::getenv("XDG_RUNTIME_DIR");
        if (old) old_ = old;
        ::setenv("XDG_RUNTIME_DIR", path_.c_str(), 1);
    }
    ~RuntimeDir() {
        if (old_) ::setenv("XDG_RUNTIME_DIR", old_->c_str(), 1);
        else ::unsetenv("XDG_RUNTIME_DIR");
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
    std::optional<std::string> old_;
};

class Client {
public:
    explicit Client(const std::filesystem::path& path) {
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    ~Client() { close(); }
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    bool connected() const { return fd_ >= 0; }
    void close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    void send_byte() { (void)!::send(fd_, "x", 1, MSG_NOSIGNAL); }

    // Exactly `count` bytes, or nothing when the stream ends or the wait bound passes.
    std::optional<Bytes> read_exact(std::size_t count) {
        Bytes out(count);
        std::size_t have = 0;
        while (have < count) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, kWaitMs) != 1) return std::nullopt;
            const ssize_t n = ::recv(fd_, out.data() + have, count - have, 0);
            if (n <= 0) return std::nullopt;
            have += static_cast<std::size_t>(n);
        }
        return out;
    }

    // One whole frame (header and payload), or nothing.
    std::optional<Bytes> read_frame() {
        auto header = read_exact(20);
        if (!header) return std::nullopt;
        const std::uint32_t length = (*header)[16] | (*header)[17] << 8 | (*header)[18] << 16 |
                                     static_cast<std::uint32_t>((*header)[19]) << 24;
        auto payload = read_exact(length);
        if (!payload) return std::nullopt;
        header->insert(header->end(), payload->begin(), payload->end());
        return header;
    }

    // Waits (bounded) until the server has closed its end, without reading.
    bool wait_hangup() {
        pollfd p{fd_, POLLRDHUP, 0};
        return ::poll(&p, 1, kWaitMs) == 1 && (p.revents & (POLLRDHUP | POLLHUP)) != 0;
    }

    // Reads and discards until the stream ends; true when it ended within the bound.
    bool drain_to_end() {
        char buffer[65536];
        for (;;) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, kWaitMs) != 1) return false;
            const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
            if (n == 0) return true;
            if (n < 0) return errno == ECONNRESET;
        }
    }

private:
    int fd_ = -1;
};

}  // namespace obs_test
