#include "records/DesktopCommand.h"

#include <locale.h>
#include <stdlib.h>

#include <cmath>

#include <nlohmann/json.hpp>

namespace corvantine {
namespace {

bool startsNumber(char c) { return c == '-' || (c >= '0' && c <= '9'); }
bool inNumber(char c) { return startsNumber(c) || c == '+' || c == '.' || c == 'e' || c == 'E'; }

// The JSON parser refuses a whole text for one number beyond the range of a double. A
// command reads no number, so the size of one never matters, only that it is a number:
// each such number (outside strings) is written as the largest double of its sign, and
// the member holding it is judged like any other number. Any thread.
std::string withNumbersInRange(std::string_view json) {
    static const locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    std::string out;
    out.reserve(json.size());
    std::size_t i = 0;
    while (i < json.size()) {
        const char ch = json[i];
        if (ch == '"') {
            std::size_t end = i + 1;
            while (end < json.size() && json[end] != '"') end += json[end] == '\\' ? 2 : 1;
            end = std::min(end + 1, json.size());
            out.append(json.substr(i, end - i));
            i = end;
        } else if (startsNumber(ch)) {
            std::size_t end = i;
            while (end < json.size() && inNumber(json[end])) ++end;
            const std::string token(json.substr(i, end - i));
            const double value = c ? strtod_l(token.c_str(), nullptr, c) : 0.0;
            if (std::isinf(value)) {
                out.append(value < 0 ? "-1.7976931348623157e308" : "1.7976931348623157e308");
            } else {
                out.append(token);
            }
            i = end;
        } else {
            out.push_back(ch);
            ++i;
        }
    }
    return out;
}

// Reads an optional string member: absent or null gives none; false when present with
// another type.
bool optionalString(const nlohmann::json& object, const char* name, std::optional<std::string>& out) {
    auto it = object.find(name);
    if (it == object.end() || it->is_null()) return true;
    if (!it->is_string()) return false;
    out = it->get<std::string>();
    return true;
}

// Reads an optional boolean member, like `optionalString`.
bool optionalBoolean(const nlohmann::json& object, const char* name, std::optional<bool>& out) {
    auto it = object.find(name);
    if (it == object.end() || it->is_null()) return true;
    if (!it->is_boolean()) return false;
    out = it->get<bool>();
    return true;
}

}  // namespace

std::optional<DesktopCommand> decodeCommand(std::string_view json) {
    auto value = nlohmann::json::parse(json.begin(), json.end(), nullptr, false);
    if (value.is_discarded()) {
        const std::string inRange = withNumbersInRange(json);
        value = nlohmann::json::parse(inRange, nullptr, false);
    }
    if (value.is_discarded() || !value.is_object()) return std::nullopt;
    auto action = value.find("action");
    if (action == value.end() || !action->is_string()) return std::nullopt;
    DesktopCommand command;
    command.action = action->get<std::string>();
    if (!optionalString(value, "text", command.text) || !optionalString(value, "id", command.id) ||
        !optionalString(value, "language", command.language) || !optionalBoolean(value, "on", command.on)) {
        return std::nullopt;
    }
    auto preferences = value.find("preferences");
    if (preferences != value.end() && !preferences->is_null()) {
        command.preferences = decodePreferences(*preferences);
        if (!command.preferences) return std::nullopt;
    }
    return command;
}

}  // namespace corvantine
