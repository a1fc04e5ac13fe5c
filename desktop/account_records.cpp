#include "account_records.h"

#include "account_texts.h"

namespace desktop::account {
namespace {

std::optional<User> decode_user(const nlohmann::json& j) {
    if (!j.is_object()) return std::nullopt;
    auto id = j.find("id");
    auto email = j.find("email");
    if (id == j.end() || email == j.end() || !id->is_string() || !email->is_string()) return std::nullopt;
    return User{id->get<std::string>(), email->get<std::string>()};
}

std::optional<std::int64_t> decode_seconds(const nlohmann::json& j) {
    auto it = j.find("expires_at");
    if (it == j.end()) return std::nullopt;
    if (it->is_number_unsigned()) {
        auto v = it->get<std::uint64_t>();
        if (v > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
        return static_cast<std::int64_t>(v);
    }
    if (it->is_number_integer()) return it->get<std::int64_t>();
    return std::nullopt;
}

std::optional<AccountStatus> decode_status_object(const nlohmann::json& j) {
    if (!j.is_object()) return std::nullopt;
    auto user = j.find("user");
    if (user == j.end()) return std::nullopt;
    auto decoded_user = decode_user(*user);
    auto expires = decode_seconds(j);
    if (!decoded_user || !expires) return std::nullopt;
    return AccountStatus{std::move(*decoded_user), *expires};
}

nlohmann::json parse_body(std::string_view body) {
    return nlohmann::json::parse(body, nullptr, /*allow_exceptions=*/false);
}

}  // namespace

std::optional<AccountAction> parse_action(std::string_view action) {
    if (action == "status") return AccountAction::Status;
    if (action == "start") return AccountAction::Start;
    if (action == "cancel") return AccountAction::Cancel;
    if (action == "logout") return AccountAction::Logout;
    return std::nullopt;
}

std::string_view state_name(AccountState state) {
    switch (state) {
    case AccountState::Unavailable: return "unavailable";
    case AccountState::SignedOut: return "signed_out";
    case AccountState::WaitingForBrowser: return "waiting_for_browser";
    case AccountState::SignedIn: return "signed_in";
    }
    return "signed_out";
}

nlohmann::json to_json(const AccountStatus& status) {
    return {{"user", {{"id", status.user.id}, {"email", status.user.email}}}, {"expires_at", status.expires_at}};
}

nlohmann::json to_json(const AccountReply& reply) {
    nlohmann::json j = {{"state", state_name(reply.state)}};
    if (reply.state == AccountState::SignedIn && reply.account) j["account"] = to_json(*reply.account);
    return j;
}

std::optional<AccountStatus> decode_account_status(std::string_view body) {
    return decode_status_object(parse_body(body));
}

std::optional<SignedIn> decode_signed_in(std::string_view body) {
    nlohmann::json j = parse_body(body);
    auto status = decode_status_object(j);
    if (!status) return std::nullopt;
    auto token = j.find("token");
    if (token == j.end() || !token->is_string()) return std::nullopt;
    return SignedIn{std::move(status->user), status->expires_at, token->get<std::string>()};
}

std::string_view status_text(long http_status) {
    switch (http_status) {
    case 401: return texts::kStatus401;
    case 422: return texts::kStatus422;
    case 429: return texts::kStatus429;
    case 503: return texts::kStatus503;
    default: return texts::kStatusOther;
    }
}

}  // namespace desktop::account
