// Records exchanged with the account service and the console, with their JSON forms
// (member names exactly as the service and the console use them).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace desktop::account {

struct User {
    std::string id;
    std::string email;
    bool operator==(const User&) const = default;
};

// The signed-in user and the session's expiry (Unix time, seconds).
struct AccountStatus {
    User user;
    std::int64_t expires_at = 0;
    bool operator==(const AccountStatus&) const = default;
};

// The code exchange's answer. `token` is the session's bearer token: a secret, never
// logged, shown or stored.
struct SignedIn {
    User user;
    std::int64_t expires_at = 0;
    std::string token;
};

enum class AccountAction { Status, Start, Cancel, Logout };
enum class AccountState { Unavailable, SignedOut, WaitingForBrowser, SignedIn };

struct AccountReply {
    AccountState state = AccountState::SignedOut;
    std::optional<AccountStatus> account;  // with SignedIn only
};

std::optional<AccountAction> parse_action(std::string_view action);
std::string_view state_name(AccountState state);

// {"state": …} plus "account" when signed in.
nlohmann::json to_json(const AccountReply& reply);
nlohmann::json to_json(const AccountStatus& status);

// Decode a response body; nullopt when it is not JSON of the record's shape (members of
// the right types; others are ignored).
std::optional<AccountStatus> decode_account_status(std::string_view body);
std::optional<SignedIn> decode_signed_in(std::string_view body);

// The user message for a non-success HTTP status of the account service.
std::string_view status_text(long http_status);

}  // namespace desktop::account
