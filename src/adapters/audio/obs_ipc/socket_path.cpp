#include "adapters/audio/obs_ipc/socket_path.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace tavq_lib::obs_ipc {
namespace {

// The folder query answers into a buffer of this many bytes; longer answers fail.
constexpr std::size_t kTempDirBuffer = 1024;

bool is_private_dir_of_ours(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return false;
    return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 07777) == 0700;
}

}  // namespace

bool is_valid_endpoint_name(std::string_view name) {
    if (name.empty()) return false;
    for (char c : name) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                        (c >= '0' && c <= '9') || c == '_' || c == '-';
        if (!ok) return false;
    }
    return true;
}

ObsIpcResult<std::filesystem::path> user_temp_dir() {
    std::string dir;
    // XDG_RUNTIME_DIR counts only when it is the private folder it should be: another
    // user's folder, or one others may enter, would expose the socket (or let its owner
    // put something in its place). Otherwise as if it were unset.
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime != nullptr && runtime[0] == '/' && is_private_dir_of_ours(runtime)) {
        dir = runtime;
    } else {
        std::string fallback = "/run/user/" + std::to_string(::geteuid());
        if (is_private_dir_of_ours(fallback)) dir = std::move(fallback);
    }
    if (dir.empty() || dir.size() + 1 > kTempDirBuffer) {
        return obs_ipc_failure(ObsIpcErrorKind::no_temp_dir, "找不到当前用户的临时目录");
    }
    return std::filesystem::path(dir);
}

ObsIpcResult<std::filesystem::path> socket_path(std::string_view name) {
    if (!is_valid_endpoint_name(name)) {
        return obs_ipc_failure(ObsIpcErrorKind::invalid_input, "无效的 OBS 端点名");
    }
    auto dir = user_temp_dir();
    if (!dir) return tl::unexpected(dir.error());
    return *dir / (std::string(name) + ".sock");
}

}  // namespace tavq_lib::obs_ipc
