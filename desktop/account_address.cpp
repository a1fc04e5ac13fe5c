#include "account_address.h"

#include <memory>

#include <curl/curl.h>

#include "account_texts.h"
#include "adapters/net/test_seams.h"

#ifndef CORVANTINE_ACCOUNT_URL
#define CORVANTINE_ACCOUNT_URL ""
#endif

namespace desktop::account {
namespace {

struct UrlDeleter {
    void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
using Url = std::unique_ptr<CURLU, UrlDeleter>;

std::optional<std::string> get_part(CURLU* u, CURLUPart part) {
    char* value = nullptr;
    if (curl_url_get(u, part, &value, 0) != CURLUE_OK || value == nullptr) return std::nullopt;
    std::string out(value);
    curl_free(value);
    return out;
}

// The host names that never leave this machine: 127.0.0.0/8, ::1 and localhost.
bool loopback_host(std::string_view host) {
    if (host == "localhost" || host == "[::1]" || host == "::1") return true;
    if (!host.starts_with("127.")) return false;
    int dots = 0;
    for (char c : host) {
        if (c == '.') ++dots;
        else if (c < '0' || c > '9') return false;
    }
    return dots == 3;
}

}  // namespace

std::optional<BaseAddress> parse_base_address(std::string_view configured) {
    if (configured.empty()) return std::nullopt;
    const auto invalid = tl::unexpected(std::string(texts::kInvalidBase));
    if (configured.back() != '/') return invalid;
    Url u(curl_url());
    std::string text(configured);
    if (!u || curl_url_set(u.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) return invalid;
    auto scheme = get_part(u.get(), CURLUPART_SCHEME);
    auto host = get_part(u.get(), CURLUPART_HOST);
    if (!scheme || (*scheme != "http" && *scheme != "https") || !host || host->empty()) return invalid;
    // The address must have been written absolute, not completed by guessing a scheme.
    if (!text.starts_with(*scheme + "://")) return invalid;
    // The sign-in's code and the session's bearer token travel to this address: in the
    // clear only within this machine.
    if (*scheme == "http" && !loopback_host(*host)) return tl::unexpected(std::string(texts::kPlainHttp));
    return BaseAddress(std::move(text));
}

std::optional<BaseAddress> configured_base_address() {
    if (auto test = tavq_lib::net::test_account_url()) return parse_base_address(*test);
    return parse_base_address(CORVANTINE_ACCOUNT_URL);
}

std::optional<std::string> resolve_url(std::string_view base, std::string_view relative) {
    Url u(curl_url());
    std::string b(base);
    std::string r(relative);
    if (!u || curl_url_set(u.get(), CURLUPART_URL, b.c_str(), 0) != CURLUE_OK) return std::nullopt;
    if (curl_url_set(u.get(), CURLUPART_URL, r.c_str(), 0) != CURLUE_OK) return std::nullopt;
    return get_part(u.get(), CURLUPART_URL);
}

std::string form_encode(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size() * 3);
    for (unsigned char c : text) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '*' || c == '-' ||
            c == '.' || c == '_') {
            out.push_back(static_cast<char>(c));
        } else if (c == ' ') {
            out.push_back('+');
        } else {
            out.push_back('%');
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 0xF]);
        }
    }
    return out;
}

}  // namespace desktop::account
