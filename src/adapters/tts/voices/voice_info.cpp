#include "adapters/tts/voices/voice_info.h"

#include <array>
#include <string_view>
#include <utility>

namespace tavq_lib::tts::voices {
namespace {

// The arrays of an answer with the voice type their elements have when they name none.
constexpr std::array<std::pair<std::string_view, std::string_view>, 4> kArrays = {{
    {"system_voice", "system"},
    {"voice_cloning", "voice_cloning"},
    {"voice_generation", "voice_generation"},
    {"voices", "system"},
}};

std::optional<std::string> string_member(const nlohmann::json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

// "voice_name"; else "description" as a string; else the first element of a
// "description" array when it is a string.
std::optional<std::string> display_name(const nlohmann::json& element) {
    if (auto name = string_member(element, "voice_name")) return name;
    auto description = element.find("description");
    if (description == element.end()) return std::nullopt;
    if (description->is_string()) return description->get<std::string>();
    if (description->is_array() && !description->empty() && description->front().is_string())
        return description->front().get<std::string>();
    return std::nullopt;
}

std::optional<std::int64_t> create_time(const nlohmann::json& element) {
    auto it = element.find("create_time");
    if (it == element.end() || !it->is_number_integer()) return std::nullopt;
    if (it->is_number_unsigned() && it->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX))
        return std::nullopt;
    return it->get<std::int64_t>();
}

}  // namespace

std::vector<VoiceInfo> parse_voice_list(const nlohmann::json& document) {
    std::vector<VoiceInfo> voices;
    if (!document.is_object()) return voices;
    for (const auto& [key, default_type] : kArrays) {
        auto array = document.find(std::string(key));
        if (array == document.end() || !array->is_array()) continue;
        for (const auto& element : *array) {
            if (!element.is_object()) continue;
            auto id = string_member(element, "voice_id");
            if (!id || id->empty()) continue;
            VoiceInfo info;
            info.voice_id = std::move(*id);
            info.name = display_name(element);
            info.voice_type = string_member(element, "voice_type").value_or(std::string(default_type));
            info.preview_audio = string_member(element, "preview_audio");
            info.create_time = create_time(element);
            voices.push_back(std::move(info));
        }
    }
    return voices;
}

}  // namespace tavq_lib::tts::voices
