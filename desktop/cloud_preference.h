#pragma once

#include <atomic>
#include <filesystem>
#include <string>

#include <tl/expected.hpp>

// The user's choice between the device's and the cloud's recognition and translation:
// "本机优先" (the device wherever it serves, the default) or "云端优先" (the cloud for every
// language it serves, once a key is saved). Kept with the program's settings in the
// application folder, in "cloud-engines.json" ({"cloudFirst": true|false}).
namespace desktop {

class CloudPreference {
public:
    static constexpr const char* file_name = "cloud-engines.json";

    /// Reads the stored choice from `folder`; a missing or unreadable file means the
    /// device first.
    explicit CloudPreference(std::filesystem::path folder);

    /// The current choice. Any thread; never waits.
    bool cloud_first() const { return cloud_first_.load(); }

    /// Stores the choice (replacing the file atomically) and makes it current. The
    /// message to show when the file cannot be written; the choice then stays as it was.
    /// Any thread.
    tl::expected<void, std::string> set_cloud_first(bool cloud_first);

private:
    std::filesystem::path path_;
    std::atomic<bool> cloud_first_{false};
};

}  // namespace desktop
