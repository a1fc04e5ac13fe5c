// Any request line the loopback sign-in listener could receive, with any state: a line is
// accepted only as the exact callback form, and then its code is 43 Base64url characters.
// Input: the state, a newline, then the request line.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "browser_login_request.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    const auto newline = input.find('\n');
    const std::string_view state = newline == std::string_view::npos ? std::string_view("state") : input.substr(0, newline);
    const std::string_view line = newline == std::string_view::npos ? input : input.substr(newline + 1);
    const auto code = desktop::browser_login::parse_callback(line, state);
    if (!code) return 0;
    if (code->size() != 43 || !desktop::browser_login::is_base64url(*code)) std::abort();
    if (!line.starts_with("GET /account/callback?") || !line.ends_with(" HTTP/1.1")) std::abort();
    return 0;
}
