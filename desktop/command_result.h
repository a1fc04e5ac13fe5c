#pragma once

#include <string>

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

namespace desktop {

/// What a console command answers: a JSON value (null included), or an error text that
/// the console shows unchanged.
using CommandResult = tl::expected<nlohmann::json, std::string>;

inline CommandResult command_error(std::string text) { return tl::unexpected(std::move(text)); }

}  // namespace desktop
