#include "records/DesktopCommand.h"

#include <nlohmann/json.hpp>

namespace corvantine {
namespace {

// Reads an optional string member: absent or null gives none; false when present with
// another type.
bool optionalString(const nlohmann::json& object, const char* name, std::optional<std::string>& out) {
    auto it = object.find(name);
    if (it == object.end() || it->is_null()) return true;
    if (!it->is_string()) return false;
    out = it->get<std::string>();
    return true;
}

}  // namespace

std::optional<DesktopCommand> decodeCommand(std::string_view json) {
    auto value = nlohmann::json::parse(json.begin(), json.end(), nullptr, false);
    if (value.is_discarded() || !value.is_object()) return std::nullopt;
    auto action = value.find("action");
    if (action == value.end() || !action->is_string()) return std::nullopt;
    DesktopCommand command;
    command.action = action->get<std::string>();
    if (!optionalString(value, "text", command.text) || !optionalString(value, "id", command.id) ||
        !optionalString(value, "language", command.language)) {
        return std::nullopt;
    }
    auto preferences = value.find("preferences");
    if (preferences != value.end() && !preferences->is_null()) {
        command.preferences = decodePreferences(*preferences);
        if (!command.preferences) return std::nullopt;
    }
    return command;
}

}  // namespace corvantine
