#include "adapters/audio/obs_ipc/socket_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "adapters/audio/obs_ipc/socket_path.h"

namespace tavq_lib::obs_ipc {
namespace {

tl::unexpected<ObsIpcError> system_failure(int error) {
    return obs_ipc_failure(ObsIpcErrorKind::system, std::system_category().message(error));
}

}  // namespace

ObsIpcResult<SocketFile::Bound> SocketFile::bind(std::string_view name) {
    auto path = obs_ipc::socket_path(name);
    if (!path) return tl::unexpected(path.error());
    std::filesystem::path lock_path = *path;
    lock_path.replace_extension("lock");

    // O_NOFOLLOW: a link put in the lock's place is never followed (to truncate or create
    // a file elsewhere); O_NONBLOCK: a FIFO there never holds the start.
    UniqueFd lock(::open(lock_path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600));
    if (!lock) return system_failure(errno);
    struct stat lock_info {};
    if (::fstat(lock.get(), &lock_info) != 0) return system_failure(errno);
    if (!S_ISREG(lock_info.st_mode)) {
        return obs_ipc_failure(ObsIpcErrorKind::path_taken, "OBS 端点被其他文件占用");
    }
    if (::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK) {
            return obs_ipc_failure(ObsIpcErrorKind::lock_held, "另一个 TAVQ 实例已占用 OBS 连接");
        }
        return system_failure(errno);
    }

    // From here on, returning early drops `lock`, which releases it.
    struct stat st {};
    if (::lstat(path->c_str(), &st) == 0) {
        if (!S_ISSOCK(st.st_mode)) {
            return obs_ipc_failure(ObsIpcErrorKind::path_taken, "OBS 端点被其他文件占用");
        }
        // A leftover of an earlier run; the lock says no live server owns it.
        if (::unlink(path->c_str()) != 0 && errno != ENOENT) return system_failure(errno);
    } else if (errno != ENOENT) {
        return system_failure(errno);
    }

    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string& text = path->native();
    if (text.size() >= sizeof(address.sun_path)) return system_failure(ENAMETOOLONG);
    std::memcpy(address.sun_path, text.c_str(), text.size() + 1);

    UniqueFd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!listener) return system_failure(errno);
    // The socket inode's mode becomes the file's mode at bind, so the file never exists
    // with looser permissions; the chmod below states the result for any kernel.
    if (::fchmod(listener.get(), 0600) != 0) return system_failure(errno);
    if (::bind(listener.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        return system_failure(errno);
    }
    SocketFile file(*path, std::move(lock));  // from here on, failing removes the socket
    if (::listen(listener.get(), SOMAXCONN) != 0) return system_failure(errno);
    if (::chmod(text.c_str(), 0600) != 0) return system_failure(errno);
    return Bound{std::move(listener), std::move(file)};
}

void SocketFile::close() {
    if (!lock_) return;
    ::unlink(socket_path_.c_str());
    lock_.reset();
}

}  // namespace tavq_lib::obs_ipc
