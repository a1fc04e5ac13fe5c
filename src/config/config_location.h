// Where the engine configuration file is looked for, and the process-wide choice made once
// at start-up (CONFIG_PATH).
//
// candidates/resolve/default_app_dir read the environment and the file system anew on
// every call. init_config and config_snapshot may be called from any thread; the path is
// set at most once (the first setting wins).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <tl/expected.hpp>

#include "config/app_config.h"

namespace tavq_lib::config {

// Ordered candidate files: $TAVQ_CONFIG (trimmed, when not blank), the working folder's
// config.json, the executable's folder's config.json, then the root of a development
// checkout among up to 8 ancestors of that folder, finally app_dir/config.json. A path
// found twice is listed twice.
std::vector<std::filesystem::path> candidates(const std::filesystem::path& app_dir);

// The first candidate that is an existing regular file, else app_dir/config.json.
std::filesystem::path resolve(const std::filesystem::path& app_dir);

// The program's own data folder: $XDG_CONFIG_HOME (else ~/.config) joined with
// "com.pemra.tavq"; without a home, the working folder (else ".") joined with it.
std::filesystem::path default_app_dir();

// The desktop shell's per-application folder, the one folder of the program's own files
// (start-up, the voice catalogue, cloning): $XDG_CONFIG_HOME when absolute, else
// $HOME/.config when HOME is absolute, joined with "com.corvantine.app"; nothing when
// neither is known.
std::optional<std::filesystem::path> shell_app_dir();

// The file a start-up with these two folders chooses: resolve(shell) when it exists, else
// resolve(default_dir) when that exists, else resolve(shell) (not yet existing).
std::filesystem::path choose_config_path(const std::filesystem::path& shell_dir,
                                         const std::filesystem::path& default_dir);

// Fixes CONFIG_PATH from the shell's folder and default_app_dir(). Later calls change
// nothing.
void init_config(const std::filesystem::path& shell_dir);

// The chosen path, when init_config ran.
std::optional<std::filesystem::path> config_path();

// AppConfig::load of CONFIG_PATH, read anew on every call; "音色设置尚未初始化" before
// init_config.
tl::expected<AppConfig, std::string> config_snapshot();

}  // namespace tavq_lib::config
