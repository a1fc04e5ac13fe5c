#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/DefaultsStore.h"

namespace corvantine::testing {

/// A defaults store in memory. The test reads and seeds `values` directly; writes and
/// removals are recorded in order. Main thread only.
class MemoryDefaults final : public DefaultsStore {
public:
    std::map<std::string, std::string> values;
    /// Every `setText` key, in order.
    std::vector<std::string> writes;
    /// Every `remove` key, in order.
    std::vector<std::string> removals;

    std::optional<std::string> text(const std::string& key) const override {
        auto it = values.find(key);
        return it == values.end() ? std::nullopt : std::optional<std::string>(it->second);
    }
    void setText(const std::string& key, const std::string& value) override {
        writes.push_back(key);
        values[key] = value;
    }
    void remove(const std::string& key) override {
        removals.push_back(key);
        values.erase(key);
    }
};

}  // namespace corvantine::testing
