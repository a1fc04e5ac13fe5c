#pragma once

#include <optional>
#include <string_view>

namespace tavq_lib::credential {

// Which key an operation wants: MiniMax's synthesis or cloning key, or the Model Studio
// key of the cloud recognition and translation engines. JSON: "speech", "clone",
// "recognition".
enum class Purpose { speech, clone, recognition };

std::string_view to_string(Purpose purpose);
std::optional<Purpose> purpose_from_string(std::string_view text);

}  // namespace tavq_lib::credential
