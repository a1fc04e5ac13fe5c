/*
 * Keeps string settings in memory and mirrors them to a JSON file in the user's configuration
 * folder. The constructor reads the file once, lookups use the map alone, and each change rewrites
 * the whole file through save(). Saving is best effort: a failure is not reported and the value
 * stays in memory.
 */
#include "platform/linux/defaults/JsonFileDefaults.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

namespace corvantine {

std::string applicationFolder() {
    const char* config = std::getenv("XDG_CONFIG_HOME");
    std::string base;
    // Only an absolute XDG_CONFIG_HOME counts; otherwise a HOME of /home/u gives
    // /home/u/.config/com.corvantine.app.
    if (config != nullptr && config[0] == '/') {
        base = config;
    } else {
        const char* home = std::getenv("HOME");
        base = std::string(home != nullptr ? home : "") + "/.config";
    }
    return base + "/com.corvantine.app";
}

std::shared_ptr<JsonFileDefaults> JsonFileDefaults::standard() {
    return std::make_shared<JsonFileDefaults>(applicationFolder() + "/studio-defaults.json");
}

JsonFileDefaults::JsonFileDefaults(std::string path) : path_(std::move(path)) {
    std::ifstream file(path_, std::ios::binary);
    if (!file) return;
    std::stringstream content;
    content << file.rdbuf();
    // With exceptions off, malformed text yields a discarded value, and the settings start empty.
    auto value = nlohmann::json::parse(content.str(), nullptr, false);
    if (value.is_discarded() || !value.is_object()) return;
    for (auto& [key, entry] : value.items()) {
        if (entry.is_string()) values_[key] = entry.get<std::string>();
    }
}

std::optional<std::string> JsonFileDefaults::text(const std::string& key) const {
    auto it = values_.find(key);
    if (it == values_.end()) return std::nullopt;
    return it->second;
}

void JsonFileDefaults::setText(const std::string& key, const std::string& value) {
    values_[key] = value;
    save();
}

void JsonFileDefaults::remove(const std::string& key) {
    if (values_.erase(key) > 0) save();
}

namespace {
bool makeFolders(const std::string& folder) {
    if (folder.empty()) return false;
    struct stat info {};
    if (::stat(folder.c_str(), &info) == 0) return S_ISDIR(info.st_mode);
    auto slash = folder.find_last_of('/');
    // Creates parents first; slash > 0 ends the recursion below the root.
    if (slash != std::string::npos && slash > 0 && !makeFolders(folder.substr(0, slash))) return false;
    // EEXIST covers another process creating the folder after the stat above.
    return ::mkdir(folder.c_str(), 0700) == 0 || errno == EEXIST;
}

bool writeAll(int fd, const std::string& data) {
    std::size_t done = 0;
    while (done < data.size()) {
        ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        // write() may accept only part of the data, so the loop resumes at `done`.
        done += static_cast<std::size_t>(n);
    }
    return true;
}
}  // namespace

void JsonFileDefaults::save() const {
    nlohmann::json object = nlohmann::json::object();
    for (const auto& [key, value] : values_) object[key] = value;
    // Invalid UTF-8 is replaced, as dump() would otherwise throw.
    std::string data = object.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
    auto slash = path_.find_last_of('/');
    if (slash != std::string::npos && !makeFolders(path_.substr(0, slash))) return;
    // Lies beside the target so that rename() replaces it in one step; the process id keeps two
    // processes apart.
    std::string temporary = path_ + ".tmp-" + std::to_string(::getpid());
    int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return;
    // Synced before the rename, so the final name does not come to refer to unwritten data.
    bool written = writeAll(fd, data) && ::fsync(fd) == 0;
    ::close(fd);
    if (!written || ::rename(temporary.c_str(), path_.c_str()) != 0) ::unlink(temporary.c_str());
}

}  // namespace corvantine
