#pragma once

#include <string>

namespace tavq_lib::credential {

// A failure of the key store, carrying the store's own error text (never a key).
struct CredentialError {
    std::string detail;

    // The user-facing text: "凭据库访问失败：{detail}".
    std::string message() const { return "凭据库访问失败：" + detail; }
};

}  // namespace tavq_lib::credential
