// The fixed table of 42 languages the cloud voices know. Cloud rendering passes a
// language hint through only when it is one of these codes, and the MiniMax session sends
// a row's English name as its language boost. Immutable; any thread.
#pragma once

#include <optional>
#include <span>
#include <string_view>

namespace tavq_lib::domain {

struct Language {
    std::string_view code;     // "en", "zh", …
    std::string_view english;  // "English"
    std::string_view native;   // "English", "中文", …
    std::string_view chinese;  // "英语"
};

// All rows, in the table's order.
std::span<const Language> languages();

// The row whose code equals `code` exactly (case-sensitive), or nothing.
std::optional<Language> by_code(std::string_view code);

}  // namespace tavq_lib::domain
