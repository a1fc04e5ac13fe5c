// Texts for failures caused by outside input (files the user edited, services' answers)
// that never repeat that input: a JSON reader's own message quotes the token it last read,
// which may be an API key pasted with a line break, and a service's text may carry
// anything. Pure functions; any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace tavq_lib::util {

// Where and what went wrong while reading `text` as JSON, never what it holds:
// "第 3 行第 12 列，字符串中有未转义的控制字符（例如换行）". Lines and columns count from 1;
// columns count Unicode scalar values. An error without a position gives the kind alone.
std::string json_error_summary(std::string_view text, const nlohmann::json::exception& error);

// A service's own message made fit to show: control characters (C0, DEL, C1, line and
// paragraph separators) become spaces, runs of spaces become one, the ends are trimmed,
// invalid UTF-8 becomes U+FFFD, and at most `limit` scalar values are kept ("…" marks a
// cut).
std::string shown_service_text(std::string_view text, std::size_t limit = 120);

}  // namespace tavq_lib::util
