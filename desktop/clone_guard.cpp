/*
 * Implements both guards as move-only holders: `try_take` either returns the holder or an error
 * text at once, and the destructor of the holder that still owns the guard gives it back.
 */
#include "clone_guard.h"

#include <atomic>
#include <cerrno>
#include <system_error>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace desktop::voice {
namespace {

std::atomic<bool> clone_dialog_taken{false};  // the process-wide permit

std::string errno_text(int error) { return std::generic_category().message(error); }

}  // namespace

tl::expected<ClonePermit, std::string> ClonePermit::try_take() {
    bool expected = false;
    if (!clone_dialog_taken.compare_exchange_strong(expected, true, std::memory_order_acquire))
        return tl::unexpected(std::string(kCloneBusy));
    return ClonePermit();
}

ClonePermit::~ClonePermit() {
    // A moved-from permit has `held_` false, so destroying it does not free the permit its
    // successor holds.
    if (held_) clone_dialog_taken.store(false, std::memory_order_release);
}

tl::expected<CloneLock, std::string> CloneLock::try_take(const std::filesystem::path& folder) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) return tl::unexpected(ec.message());
    const auto path = folder / kCloneLockFile;
    // O_CLOEXEC keeps a program started meanwhile from inheriting the descriptor and so holding
    // the lock longer.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) return tl::unexpected(errno_text(errno));
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR) continue;
        // Saved first, because `close` may overwrite errno.
        const int error = errno;
        ::close(fd);
        if (error == EWOULDBLOCK) return tl::unexpected(std::string(kCloneBusy));
        return tl::unexpected(errno_text(error));
    }
    return CloneLock(fd);
}

CloneLock::~CloneLock() {
    if (fd_ >= 0) ::close(fd_);  // closing the last descriptor releases the flock
}

}  // namespace desktop::voice
