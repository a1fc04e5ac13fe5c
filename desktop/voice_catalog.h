// The cloud voices the console offers: the Voice record, the catalogue file
// "voice-catalog.json", the built-in MiniMax voices, the cloned voices, and the commands
// voice_catalog and voice_refresh.
//
// Commands block their calling thread (file reads, the key store, MiniMax): the console's
// command layer runs them on its blocking pool. Results are JSON; failures are the
// user's Chinese texts, shown unchanged.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include "adapters/tts/voices/voice_manager.h"

namespace desktop::voice {

using tavq_lib::tts::voices::VoiceManager;

inline constexpr const char* kCatalogFile = "voice-catalog.json";
inline constexpr std::size_t kMaxVoiceNameChars = 96;

// One selectable cloud voice. JSON: {"id", "name"} in that order.
struct Voice {
    std::string id;    // "minimax:" + the MiniMax voice id
    std::string name;  // display name

    // Nothing when the voice id is not a valid MiniMax voice id (with or without one
    // "minimax:" prefix). The name is trimmed and cut to its first 96 characters; an
    // empty name becomes the bare voice id.
    static std::optional<Voice> create(std::string_view voice_id, std::string_view name);

    nlohmann::ordered_json to_json() const;
    bool operator==(const Voice&) const = default;
};

nlohmann::ordered_json to_json(const std::vector<Voice>& voices);

// The four voices always offered, in their fixed order.
std::vector<Voice> builtin_voices();

// Which MiniMax key an operation uses (see credential()).
enum class KeyPurpose { speech, clone };

// What the voice commands work with. The product's defaults come from
// product_environment(); tests give their own folder, manager and short limits.
struct VoiceEnvironment {
    std::filesystem::path folder;  // the application data folder
    // The MiniMax manager for an operation's key: configuration, key and host.
    std::function<tl::expected<VoiceManager, std::string>(KeyPurpose)> manager;
    std::chrono::milliseconds refresh_limit{45000};
    std::chrono::milliseconds clone_limit{120000};
};

// The application data folder, tavq_lib::config::shell_app_dir() (the folder start-up
// gives init_config): $XDG_CONFIG_HOME/com.corvantine.app when that is absolute, else
// $HOME/.config/com.corvantine.app when HOME is absolute; "找不到应用数据目录" otherwise.
tl::expected<std::filesystem::path, std::string> directory();

// configuration → key → host → VoiceManager::with_hosts(key, {host}); each step's text.
tl::expected<VoiceManager, std::string> cloud_manager(KeyPurpose purpose);

// The product's environment: directory() and cloud_manager with the 45 s and 120 s limits.
tl::expected<VoiceEnvironment, std::string> product_environment();

// The catalogue file's voices, then the built-ins, then the active clones of the folder,
// each replacing an earlier voice of the same id; in ascending byte order of id. A
// missing catalogue file is skipped; an unreadable one gives the system's text, one that
// is not JSON "voice-catalog.json 解析失败：{line, column and kind}"; unreadable clone
// records give their store's text.
tl::expected<std::vector<Voice>, std::string> local_catalog(const std::filesystem::path& folder);

// Command voice_catalog: local_catalog of the folder, as JSON.
tl::expected<nlohmann::ordered_json, std::string> voice_catalog(const VoiceEnvironment& env);

// Command voice_refresh: MiniMax's voice list (speech key) within the refresh limit
// ("刷新 MiniMax 音色超时"), written over the catalogue file by a rename (the old file
// stays on any failure), then local_catalog as JSON.
tl::expected<nlohmann::ordered_json, std::string> voice_refresh(const VoiceEnvironment& env);

}  // namespace desktop::voice
