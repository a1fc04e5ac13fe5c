#include "domain/cloud_languages.h"

#include <array>
#include <vector>

#include <nlohmann/json.hpp>

#include "util/text.h"

namespace tavq_lib::domain {
namespace {

// Fun-ASR realtime's documented recognition languages that Qwen-MT also translates.
constexpr std::array<CloudLanguage, 28> kRows = {{
    {"zh", "zh", "Chinese"},     {"en", "en", "English"},      {"ja", "ja", "Japanese"},
    {"ko", "ko", "Korean"},      {"vi", "vi", "Vietnamese"},   {"th", "th", "Thai"},
    {"id", "id", "Indonesian"},  {"ms", "ms", "Malay"},        {"hi", "hi", "Hindi"},
    {"ar", "ar", "Arabic"},      {"fr", "fr", "French"},       {"de", "de", "German"},
    {"es", "es", "Spanish"},     {"pt", "pt", "Portuguese"},   {"ru", "ru", "Russian"},
    {"it", "it", "Italian"},     {"nl", "nl", "Dutch"},        {"sv", "sv", "Swedish"},
    {"da", "da", "Danish"},      {"fi", "fi", "Finnish"},      {"el", "el", "Greek"},
    {"pl", "pl", "Polish"},      {"cs", "cs", "Czech"},        {"hu", "hu", "Hungarian"},
    {"ro", "ro", "Romanian"},    {"bg", "bg", "Bulgarian"},    {"hr", "hr", "Croatian"},
    {"sk", "sk", "Slovak"},
}};

std::vector<std::string> subtags(std::string_view tag) {
    std::vector<std::string> out;
    std::string current;
    for (char c : tag) {
        if (c == '-' || c == '_') {
            out.push_back(util::ascii_lower(current));
            current.clear();
        } else {
            current += c;
        }
    }
    out.push_back(util::ascii_lower(current));
    return out;
}

}  // namespace

std::span<const CloudLanguage> cloud_languages() { return kRows; }

std::optional<CloudLanguage> cloud_language(std::string_view tag) {
    auto parts = subtags(util::trim(tag));
    for (const auto& row : kRows)
        if (parts.front() == row.tag) return row;
    return std::nullopt;
}

std::optional<std::string> qwen_mt_language(std::string_view tag) {
    auto row = cloud_language(tag);
    if (!row) return std::nullopt;
    if (row->tag == "zh") {
        auto parts = subtags(util::trim(tag));
        for (std::size_t i = 1; i < parts.size(); ++i)
            if (parts[i] == "hant" || parts[i] == "tw" || parts[i] == "hk" || parts[i] == "mo")
                return std::string("Traditional Chinese");
    }
    return std::string(row->mt_name);
}

std::string cloud_languages_json() {
    nlohmann::ordered_json tags = nlohmann::ordered_json::array();
    for (const auto& row : kRows) tags.push_back(std::string(row.tag));
    nlohmann::ordered_json out;
    out["recognition"] = tags;
    out["translation"] = tags;
    return out.dump();
}

}  // namespace tavq_lib::domain
