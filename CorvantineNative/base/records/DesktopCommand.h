#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "records/StudioPreferences.h"

namespace corvantine {

/// One command from the console.
struct DesktopCommand {
    std::string action;
    std::optional<std::string> text;
    std::optional<std::string> id;
    std::optional<StudioPreferences> preferences;
    std::optional<std::string> language;
    /// The switch of "passthrough".
    std::optional<bool> on;
};

/// Decodes a command's JSON text. `action` is required and a string; the optional
/// members may be absent or null, and otherwise must have their type (`preferences` a
/// complete record). Unknown members are ignored, whatever they hold: a number beyond the
/// range of a double anywhere makes the command undecodable only in a member the command
/// reads (no member is a number). None when the text is not such a command. Never throws.
std::optional<DesktopCommand> decodeCommand(std::string_view json);

}  // namespace corvantine
