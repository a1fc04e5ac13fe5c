#include "link/endpoint.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

namespace tavq_obs {
namespace {

// A directory (not a link) of ours that nobody else may enter.
bool is_private_dir_of_ours(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
           (st.st_mode & 07777) == 0700;
}

}  // namespace

std::optional<std::string> audio_socket_path() {
    // The same folder as the program's server chooses: XDG_RUNTIME_DIR only when it is
    // our private folder, else /run/user/<uid> under the same rule.
    std::string dir;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime != nullptr && runtime[0] == '/' && is_private_dir_of_ours(runtime)) {
        dir = runtime;
    } else {
        std::string fallback = "/run/user/" + std::to_string(::geteuid());
        if (is_private_dir_of_ours(fallback)) dir = std::move(fallback);
    }
    if (dir.empty() || dir.size() >= 1024) return std::nullopt;
    return dir + "/tavq-audio.sock";
}

}  // namespace tavq_obs
