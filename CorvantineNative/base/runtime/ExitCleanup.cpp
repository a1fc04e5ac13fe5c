#include "runtime/ExitCleanup.h"

#include <mutex>
#include <set>
#include <system_error>

namespace corvantine::exitcleanup {
namespace {

struct Paths {
    std::mutex mutex;
    std::set<std::filesystem::path> paths;
};

// Never destroyed: abandoned workers may still finish a line while the process exits.
Paths& paths() {
    static Paths* p = new Paths;
    return *p;
}

}  // namespace

void track(const std::filesystem::path& path) {
    auto& p = paths();
    std::lock_guard lock(p.mutex);
    p.paths.insert(path);
}

void forget(const std::filesystem::path& path) {
    auto& p = paths();
    std::lock_guard lock(p.mutex);
    p.paths.erase(path);
}

void removeAll() {
    std::set<std::filesystem::path> left;
    {
        auto& p = paths();
        std::lock_guard lock(p.mutex);
        left.swap(p.paths);
    }
    for (const auto& path : left) {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
}

}  // namespace corvantine::exitcleanup
