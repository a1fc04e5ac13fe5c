#include "config/config_location.h"

#include <cstdlib>
#include <mutex>
#include <system_error>

#include "util/text.h"

namespace tavq_lib::config {
namespace {

namespace fs = std::filesystem;

constexpr const char* kFileName = "config.json";
constexpr int kAncestorLimit = 8;
// A file only a development checkout has: the native library's build manifest.
constexpr const char* kCheckoutMarker = "CorvantineNative/CMakeLists.txt";

bool is_file(const fs::path& path) {
    std::error_code ec;
    return fs::is_regular_file(path, ec);
}

std::optional<std::string> env_text(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

// $XDG_CONFIG_HOME when absolute (a relative one is ignored, as the XDG base directory
// rules say), else $HOME/.config when HOME is absolute. A relative folder would move with
// the working folder.
std::optional<fs::path> config_home() {
    if (auto xdg = env_text("XDG_CONFIG_HOME"); xdg && fs::path(*xdg).is_absolute()) return fs::path(*xdg);
    if (auto home = env_text("HOME"); home && fs::path(*home).is_absolute()) return fs::path(*home) / ".config";
    return std::nullopt;
}

// Set at most once; a mutex rather than std::call_once so that reading before the first
// setting does not spend the once.
struct ConfigPathCell {
    std::mutex mutex;
    std::optional<fs::path> path;
};

ConfigPathCell& cell() {
    static ConfigPathCell instance;
    return instance;
}

}  // namespace

std::vector<fs::path> candidates(const fs::path& app_dir) {
    std::vector<fs::path> out;
    if (auto value = env_text("TAVQ_CONFIG"); value && util::valid_utf8(*value)) {
        auto trimmed = util::trim(*value);
        if (!trimmed.empty()) out.emplace_back(std::string(trimmed));
    }
    std::error_code ec;
    if (auto cwd = fs::current_path(ec); !ec) out.push_back(cwd / kFileName);
    if (auto exe = fs::read_symlink("/proc/self/exe", ec); !ec && exe.has_parent_path()) {
        fs::path folder = exe.parent_path();
        out.push_back(folder / kFileName);
        fs::path ancestor = folder;
        for (int i = 0; i < kAncestorLimit; ++i) {
            if (!ancestor.has_parent_path() || ancestor.parent_path() == ancestor) break;
            ancestor = ancestor.parent_path();
            if (is_file(ancestor / kCheckoutMarker)) out.push_back(ancestor / kFileName);
        }
    }
    out.push_back(app_dir / kFileName);
    return out;
}

fs::path resolve(const fs::path& app_dir) {
    for (auto& candidate : candidates(app_dir))
        if (is_file(candidate)) return candidate;
    return app_dir / kFileName;
}

fs::path default_app_dir() {
    if (auto home = config_home()) return *home / "com.pemra.tavq";
    std::error_code ec;
    if (auto cwd = fs::current_path(ec); !ec) return cwd / "com.pemra.tavq";
    return fs::path(".") / "com.pemra.tavq";
}

std::optional<fs::path> shell_app_dir() {
    if (auto home = config_home()) return *home / "com.corvantine.app";
    return std::nullopt;
}

fs::path choose_config_path(const fs::path& shell_dir, const fs::path& default_dir) {
    auto p1 = resolve(shell_dir);
    if (is_file(p1)) return p1;
    auto p2 = resolve(default_dir);
    if (is_file(p2)) return p2;
    return p1;
}

void init_config(const fs::path& shell_dir) {
    auto chosen = choose_config_path(shell_dir, default_app_dir());
    auto& c = cell();
    std::lock_guard lock(c.mutex);
    if (!c.path) c.path = std::move(chosen);
}

std::optional<fs::path> config_path() {
    auto& c = cell();
    std::lock_guard lock(c.mutex);
    return c.path;
}

tl::expected<AppConfig, std::string> config_snapshot() {
    auto path = config_path();
    if (!path) return tl::unexpected(std::string("音色设置尚未初始化"));
    return AppConfig::load(*path);
}

}  // namespace tavq_lib::config
