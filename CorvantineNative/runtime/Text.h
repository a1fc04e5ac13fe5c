#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace corvantine::text {

/// Turns arbitrary bytes into UTF-8: every maximal invalid subsequence becomes one
/// U+FFFD, as a UTF-8 decoder that replaces errors reads them. Valid input comes back
/// unchanged.
std::string toValidUtf8(std::string_view bytes);

/// True when `bytes` is well-formed UTF-8 (no surrogates, no overlong forms).
bool isValidUtf8(std::string_view bytes);

/// Removes Unicode white space (the White_Space property: spaces, tabs, line and
/// paragraph separators, NEL, …) and line breaks from both ends. Input must be UTF-8.
std::string trim(std::string_view utf8);

/// The number of user-perceived characters (extended grapheme clusters). Input must be
/// UTF-8.
std::size_t characterCount(std::string_view utf8);

/// Case folding without locale rules (full Unicode case folding), for comparing texts
/// ignoring case.
std::string foldCase(std::string_view utf8);

}  // namespace corvantine::text
