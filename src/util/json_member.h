// Reading members of JSON from outside (services' events and answers) without exceptions.
#pragma once

#include <nlohmann/json.hpp>

namespace tavq_lib::util {

// The member `name` of `object`; null when `object` is not an object or has no such member.
inline const nlohmann::json* json_member(const nlohmann::json& object, const char* name) {
    if (!object.is_object()) return nullptr;
    auto it = object.find(name);
    return it == object.end() ? nullptr : &*it;
}

}  // namespace tavq_lib::util
