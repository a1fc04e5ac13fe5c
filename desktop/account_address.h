// The account service's base address: a build setting (CMake cache variable
// CORVANTINE_ACCOUNT_URL, empty by default), which testing builds let the environment
// variable CORVANTINE_TEST_ACCOUNT_URL replace. Service paths are relative references
// resolved against it, so a valid base is an absolute http(s) URL ending in "/"; plain http
// only to this machine (127.0.0.0/8, [::1], localhost), since tokens travel to it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

namespace desktop::account {

// The base address, or the user message saying why the configured one is unusable.
using BaseAddress = tl::expected<std::string, std::string>;

// nullopt for an empty setting (the build carries no account service).
std::optional<BaseAddress> parse_base_address(std::string_view configured);

// The address this build uses: the test seam's value when set, else the built-in one.
std::optional<BaseAddress> configured_base_address();

// `relative` resolved against the absolute `base` (RFC 3986); nullopt when either fails
// to parse.
std::optional<std::string> resolve_url(std::string_view base, std::string_view relative);

// application/x-www-form-urlencoded form of one name or value.
std::string form_encode(std::string_view text);

}  // namespace desktop::account
