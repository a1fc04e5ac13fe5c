// Where the program's audio socket is: "{per-user temporary folder}/tavq-audio.sock",
// the folder being $XDG_RUNTIME_DIR when it is an absolute path naming a directory (not
// a link) of ours with permissions 0700, else /run/user/<uid> under the same rule: the
// program's server chooses the same way. Reads the environment anew; any thread.
#pragma once

#include <optional>
#include <string>

namespace tavq_obs {

std::optional<std::string> audio_socket_path();

}  // namespace tavq_obs
