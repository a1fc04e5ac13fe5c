#include "link/endpoint.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

namespace tavq_obs {

std::optional<std::string> audio_socket_path() {
    std::string dir;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime != nullptr && runtime[0] == '/') {
        dir = runtime;
    } else {
        std::string fallback = "/run/user/" + std::to_string(::geteuid());
        struct stat st {};
        if (::lstat(fallback.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
            (st.st_mode & 07777) == 0700) {
            dir = std::move(fallback);
        }
    }
    if (dir.empty() || dir.size() >= 1024) return std::nullopt;
    return dir + "/tavq-audio.sock";
}

}  // namespace tavq_obs
