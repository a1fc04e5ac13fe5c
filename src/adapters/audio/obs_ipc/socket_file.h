// The OBS endpoint's files: the listening socket "{name}.sock" (0600) and the lock file
// "{name}.lock" (0600), held with an exclusive advisory lock for the life of the server
// so that a second instance cannot take the endpoint. The lock file is never deleted.
#pragma once

#include <filesystem>
#include <string_view>

#include "adapters/audio/obs_ipc/obs_ipc_error.h"
#include "adapters/audio/obs_ipc/unique_fd.h"

namespace tavq_lib::obs_ipc {

class SocketFile {
public:
    struct Bound;

    // Takes the lock, removes a socket left by an earlier run, binds and listens.
    // Fails with "无效的 OBS 端点名", "找不到当前用户的临时目录", "另一个 TAVQ 实例已占用
    // OBS 连接", "OBS 端点被其他文件占用" or a system error text; on failure nothing is
    // left locked and nothing that was at the path is touched. Any thread.
    static ObsIpcResult<Bound> bind(std::string_view name);

    SocketFile(SocketFile&&) = default;
    SocketFile& operator=(SocketFile&&) = default;
    ~SocketFile() { close(); }

    const std::filesystem::path& socket_path() const { return socket_path_; }

    // Removes the socket file and releases the lock (the lock file stays). Idempotent.
    void close();

private:
    SocketFile(std::filesystem::path socket_path, UniqueFd lock)
        : socket_path_(std::move(socket_path)), lock_(std::move(lock)) {}

    std::filesystem::path socket_path_;
    UniqueFd lock_;  // open while the endpoint is ours
};

struct SocketFile::Bound {
    UniqueFd listener;  // a listening, non-blocking Unix stream socket
    SocketFile file;
};

}  // namespace tavq_lib::obs_ipc
