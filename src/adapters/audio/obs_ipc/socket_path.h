// Where the OBS audio socket lives: "{per-user temporary folder}/{name}.sock".
//
// The per-user temporary folder is $XDG_RUNTIME_DIR when it is an absolute path naming a
// directory (not a link) owned by us with permissions 0700; otherwise (unset, relative,
// someone else's, or open to others) /run/user/<effective uid> under the same rule. Nothing else is accepted: the socket must never land in a
// folder other users can enter. Reads the environment anew on every call; any thread.
#pragma once

#include <filesystem>
#include <string_view>

#include "adapters/audio/obs_ipc/obs_ipc_error.h"

namespace tavq_lib::obs_ipc {

inline constexpr std::string_view kEndpointName = "tavq-audio";

// Non-empty and made only of ASCII letters, digits, "_" and "-".
bool is_valid_endpoint_name(std::string_view name);

// The per-user temporary folder, or "找不到当前用户的临时目录".
ObsIpcResult<std::filesystem::path> user_temp_dir();

// The socket path for `name`, or "无效的 OBS 端点名" / "找不到当前用户的临时目录".
ObsIpcResult<std::filesystem::path> socket_path(std::string_view name);

}  // namespace tavq_lib::obs_ipc
