// An in-memory KeyStore for tests of the lookup rules: items by account, and accounts
// whose reads or writes fail as a locked store would.
#pragma once

#include <map>
#include <set>
#include <string>

#include "credential/key_store.h"
#include "util/text.h"

namespace tavq_lib::testing {

class MemoryKeyStore final : public credential::KeyStore {
public:
    std::map<std::string, std::string> items;
    std::set<std::string> failing;  // accounts whose every call fails
    std::vector<std::string> reads;  // accounts read, in order

    tl::expected<std::optional<std::string>, credential::CredentialError> read_key(
        std::string_view name) override {
        reads.emplace_back(name);
        if (failing.count(std::string(name)))
            return tl::unexpected(credential::CredentialError{"locked " + std::string(name)});
        auto it = items.find(std::string(name));
        if (it == items.end() || util::trim(it->second).empty()) return std::optional<std::string>{};
        return std::optional<std::string>(it->second);
    }
    tl::expected<void, credential::CredentialError> set_key(std::string_view name,
                                                            std::string_view value) override {
        if (failing.count(std::string(name)))
            return tl::unexpected(credential::CredentialError{"locked"});
        items[std::string(name)] = std::string(value);
        return {};
    }
};

}  // namespace tavq_lib::testing
