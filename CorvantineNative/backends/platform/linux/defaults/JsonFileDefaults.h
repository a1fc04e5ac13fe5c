#pragma once

#include <map>
#include <memory>
#include <string>

#include "platform/DefaultsStore.h"

namespace corvantine {

/// The application folder: $XDG_CONFIG_HOME/com.corvantine.app, else
/// ~/.config/com.corvantine.app. Not created here.
std::string applicationFolder();

/// The defaults store as a JSON object of texts in one file. The file is read once when
/// the store is made (a missing or unreadable file is an empty store) and replaced
/// atomically on every change (written beside it, flushed, renamed), creating its folder
/// (0700) when needed. A write the disk refuses is dropped; the value still holds for this
/// process.
class JsonFileDefaults final : public DefaultsStore {
public:
    explicit JsonFileDefaults(std::string path);

    /// The store at `applicationFolder()`/"studio-defaults.json".
    static std::shared_ptr<JsonFileDefaults> standard();

    std::optional<std::string> text(const std::string& key) const override;
    void setText(const std::string& key, const std::string& value) override;
    void remove(const std::string& key) override;

    const std::string& path() const { return path_; }

private:
    void save() const;

    std::string path_;
    std::map<std::string, std::string> values_;
};

}  // namespace corvantine
