// The two guards that let one voice clone run at a time: a process-wide permit (a second
// console window of this program) and an exclusive flock on "voice-clone.lock" in the
// application data folder (a second program instance). Neither waits: a guard that is
// taken is a refusal. Both are released when their holder is destroyed, whatever the
// outcome; a process that dies releases its lock with its descriptor.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

namespace desktop::voice {

inline constexpr std::string_view kCloneBusy = "另一个窗口正在克隆录音，请稍后重试";
inline constexpr const char* kCloneLockFile = "voice-clone.lock";

// The process-wide permit. Any thread.
class ClonePermit {
public:
    // Refused with kCloneBusy while another holder exists.
    static tl::expected<ClonePermit, std::string> try_take();
    ClonePermit(ClonePermit&& other) noexcept : held_(other.held_) { other.held_ = false; }
    ClonePermit& operator=(ClonePermit&&) = delete;
    ~ClonePermit();

private:
    ClonePermit() = default;
    bool held_ = true;
};

// The lock file of a folder.
class CloneLock {
public:
    // Creates the folder and opens (creating it, mode 0666 before the umask) the lock
    // file, then takes an exclusive flock without waiting. The system's text when the
    // folder or file cannot be made or opened; kCloneBusy when another holder has it.
    static tl::expected<CloneLock, std::string> try_take(const std::filesystem::path& folder);
    CloneLock(CloneLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    CloneLock& operator=(CloneLock&&) = delete;
    ~CloneLock();

private:
    explicit CloneLock(int fd) : fd_(fd) {}
    int fd_ = -1;
};

}  // namespace desktop::voice
