// The sign-in's pure parts: the PKCE values and the parser of the browser's callback
// request line. No networking, so that a fuzz target can take them alone. Any thread.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

namespace desktop::browser_login {

inline constexpr std::string_view kCallbackPath = "/account/callback";

// --- PKCE -------------------------------------------------------------------------------

// Base64url without padding (RFC 4648 §5).
std::string base64url(std::span<const unsigned char> bytes);
// 32 bytes of the system's secure random source as 43 Base64url characters; fails with
// "无法生成登录验证参数。".
tl::expected<std::string, std::string> random_value();
// Base64url of the SHA-256 digest of the verifier's ASCII text.
std::string code_challenge(std::string_view verifier);
bool is_base64url(std::string_view text);

// --- The browser's requests -------------------------------------------------------------

// The code of a valid callback request line, given the sign-in's state; nullopt for
// anything else. Valid: exactly "GET {target} HTTP/1.1", the target's path exactly
// "/account/callback", no fragment, and a form-encoded query of exactly one `code` (43
// Base64url characters) and exactly one `state` equal byte for byte to `state`.
std::optional<std::string> parse_callback(std::string_view request_line, std::string_view state);

}  // namespace desktop::browser_login
