#pragma once

#include <optional>
#include <string>

namespace corvantine {

/// The per-user key-value store of the library's own settings ("inputDevice",
/// "outputDevice", "studioPreferences"). Values are texts. Main thread only; writes are
/// durable when the call returns (or silently lost when the disk refuses them).
class DefaultsStore {
public:
    virtual ~DefaultsStore() = default;
    virtual std::optional<std::string> text(const std::string& key) const = 0;
    virtual void setText(const std::string& key, const std::string& value) = 0;
    virtual void remove(const std::string& key) = 0;
};

}  // namespace corvantine
