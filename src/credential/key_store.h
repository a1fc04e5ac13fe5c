// Where API keys are kept: one secret per key name (the keychain account, e.g.
// "TAVQ/tts/minimax/api_key") under the service "TAVQ". LocalKeyProvider is the Secret
// Service implementation; tests of the lookup rules use an in-memory store.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "credential/credential_error.h"

namespace tavq_lib::credential {

inline constexpr std::string_view kKeyService = "TAVQ";

class KeyStore {
public:
    virtual ~KeyStore() = default;

    // The stored text; nothing when there is no item or it is empty or only white space.
    // May block (the store may ask the user to unlock it); bounded by the implementation.
    virtual tl::expected<std::optional<std::string>, CredentialError> read_key(
        std::string_view name) = 0;

    // Creates the item or replaces its secret. A failure leaves the previous one in place.
    virtual tl::expected<void, CredentialError> set_key(std::string_view name,
                                                        std::string_view value) = 0;
};

}  // namespace tavq_lib::credential
