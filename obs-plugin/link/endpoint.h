// Where the program's audio socket is: "{per-user temporary folder}/tavq-audio.sock",
// the folder being $XDG_RUNTIME_DIR when set to an absolute path, else /run/user/<uid>
// when that is a directory (not a link) of ours with permissions 0700. Reads the
// environment anew; any thread.
#pragma once

#include <optional>
#include <string>

namespace tavq_obs {

std::optional<std::string> audio_socket_path();

}  // namespace tavq_obs
