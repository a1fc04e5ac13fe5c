// The sign-in's pure parts: PKCE values and the parser of the browser's callback request
// line (a fuzz target reads it, so it lives apart from the listener's networking).
#include <array>

#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include "account_texts.h"
#include "browser_login_request.h"

namespace desktop::browser_login {
namespace {

namespace texts = account::texts;

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// application/x-www-form-urlencoded decoding: "+" is a space, "%XX" a byte; a "%" not
// followed by two hex digits stays as it is.
std::string form_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '+') {
            out.push_back(' ');
        } else if (c == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
            out.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
            i += 2;
        } else {
            out.push_back(c);
        }
    }
    return out;
}

}  // namespace

// --- PKCE -------------------------------------------------------------------------------

std::string base64url(std::span<const unsigned char> bytes) {
    std::string out;
    out.reserve((bytes.size() * 4 + 2) / 3);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        unsigned v = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
        out.push_back(kAlphabet[(v >> 18) & 63]);
        out.push_back(kAlphabet[(v >> 12) & 63]);
        out.push_back(kAlphabet[(v >> 6) & 63]);
        out.push_back(kAlphabet[v & 63]);
    }
    if (bytes.size() - i == 1) {
        unsigned v = bytes[i] << 16;
        out.push_back(kAlphabet[(v >> 18) & 63]);
        out.push_back(kAlphabet[(v >> 12) & 63]);
    } else if (bytes.size() - i == 2) {
        unsigned v = (bytes[i] << 16) | (bytes[i + 1] << 8);
        out.push_back(kAlphabet[(v >> 18) & 63]);
        out.push_back(kAlphabet[(v >> 12) & 63]);
        out.push_back(kAlphabet[(v >> 6) & 63]);
    }
    return out;
}

tl::expected<std::string, std::string> random_value() {
    std::array<unsigned char, 32> bytes{};
    if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1)
        return tl::unexpected(std::string(texts::kRandom));
    std::string out = base64url(bytes);
    OPENSSL_cleanse(bytes.data(), bytes.size());
    return out;
}

std::string code_challenge(std::string_view verifier) {
    std::array<unsigned char, SHA256_DIGEST_LENGTH> digest{};
    SHA256(reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size(), digest.data());
    return base64url(digest);
}

bool is_base64url(std::string_view text) {
    for (char c : text) {
        bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
        if (!ok) return false;
    }
    return true;
}

// --- The browser's requests -------------------------------------------------------------

std::optional<std::string> parse_callback(std::string_view line, std::string_view state) {
    auto first = line.find(' ');
    if (first == std::string_view::npos) return std::nullopt;
    auto second = line.find(' ', first + 1);
    if (second == std::string_view::npos || line.find(' ', second + 1) != std::string_view::npos)
        return std::nullopt;
    std::string_view method = line.substr(0, first);
    std::string_view target = line.substr(first + 1, second - first - 1);
    std::string_view version = line.substr(second + 1);
    if (method != "GET" || version != "HTTP/1.1") return std::nullopt;
    if (!target.starts_with(kCallbackPath) || target.size() == kCallbackPath.size()) return std::nullopt;

    // The path ends where the query begins; anything else after it changes the path.
    std::string_view rest = target.substr(kCallbackPath.size());
    if (rest.front() != '?') return std::nullopt;
    std::string_view query = rest.substr(1);
    if (query.find('#') != std::string_view::npos) return std::nullopt;

    std::optional<std::string> code;
    std::optional<std::string> given_state;
    while (!query.empty()) {
        auto amp = query.find('&');
        std::string_view piece = query.substr(0, amp);
        query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
        if (piece.empty()) continue;
        auto eq = piece.find('=');
        std::string name = form_decode(piece.substr(0, eq));
        std::string value = eq == std::string_view::npos ? std::string() : form_decode(piece.substr(eq + 1));
        std::optional<std::string>* slot = name == "code" ? &code : name == "state" ? &given_state : nullptr;
        if (slot == nullptr || slot->has_value()) return std::nullopt;  // other or repeated member
        *slot = std::move(value);
    }
    if (!code || !given_state) return std::nullopt;
    if (code->size() != 43 || !is_base64url(*code)) return std::nullopt;
    if (*given_state != state) return std::nullopt;
    return code;
}

}  // namespace desktop::browser_login
