#pragma once

#include <optional>
#include <string_view>

namespace tavq_lib::credential {

// Which MiniMax key an operation wants. JSON: "speech", "clone".
enum class Purpose { speech, clone };

std::string_view to_string(Purpose purpose);
std::optional<Purpose> purpose_from_string(std::string_view text);

}  // namespace tavq_lib::credential
