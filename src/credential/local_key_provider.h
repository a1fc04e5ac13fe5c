// KeyStore over the Secret Service (libsecret): one item per key in the default
// collection, attributes service = "TAVQ" and account = the key name.
//
// Synchronous; any thread (libsecret runs its own main context for each call). Every call
// is bounded: after `limit` it is cancelled and fails. A locked collection, a missing
// Secret Service or a missing session bus are failures carrying libsecret's text, never a
// hang. Error texts never contain the secret.
#pragma once

#include <chrono>

#include "credential/key_store.h"

namespace tavq_lib::credential {

class LocalKeyProvider final : public KeyStore {
public:
    // Long enough for a person to answer an unlock prompt.
    static constexpr std::chrono::seconds kDefaultLimit{60};

    explicit LocalKeyProvider(std::chrono::milliseconds limit = kDefaultLimit) : limit_(limit) {}

    tl::expected<std::optional<std::string>, CredentialError> read_key(
        std::string_view name) override;
    tl::expected<void, CredentialError> set_key(std::string_view name,
                                                std::string_view value) override;

private:
    std::chrono::milliseconds limit_;
};

}  // namespace tavq_lib::credential
