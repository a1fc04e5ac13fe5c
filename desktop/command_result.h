#pragma once

#include <string>

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

namespace desktop {

/// What a console command answers: a JSON value (null included), or an error text that
/// the console shows unchanged.
using CommandResult = tl::expected<nlohmann::json, std::string>;

inline CommandResult command_error(std::string text) { return tl::unexpected(std::move(text)); }

/// A JSON answer already in its text form, handed to the page as it stands. The studio's
/// replies arrive written by the library; polled five times a second per window, they
/// are never parsed into a tree only to be written out again.
struct JsonText {
    std::string text;  // one complete JSON value
};

/// What a command answering in text form answers: the text, or an error text.
using TextResult = tl::expected<JsonText, std::string>;

}  // namespace desktop
