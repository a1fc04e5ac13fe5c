#include "records/StudioPreferences.h"

#include <nlohmann/json.hpp>

#include "records/JsonWriter.h"

namespace corvantine {

std::string_view talkModeText(TalkMode mode) {
    switch (mode) {
        case TalkMode::continuous:
            return "continuous";
        case TalkMode::hold:
            return "hold";
    }
    return "continuous";
}

std::optional<TalkMode> talkModeFromText(std::string_view text) {
    if (text == "continuous") return TalkMode::continuous;
    if (text == "hold") return TalkMode::hold;
    return std::nullopt;
}

namespace {
const std::string* stringMember(const nlohmann::json& object, const char* name) {
    auto it = object.find(name);
    if (it == object.end() || !it->is_string()) return nullptr;
    return it->get_ptr<const std::string*>();
}
}  // namespace

std::optional<StudioPreferences> decodePreferences(const nlohmann::json& value) {
    if (!value.is_object()) return std::nullopt;
    const std::string* source = stringMember(value, "sourceLanguage");
    const std::string* target = stringMember(value, "targetLanguage");
    const std::string* voice = stringMember(value, "voiceId");
    const std::string* mode = stringMember(value, "talkMode");
    auto glossary = value.find("glossary");
    if (!source || !target || !voice || !mode || glossary == value.end() || !glossary->is_array()) return std::nullopt;
    auto talkMode = talkModeFromText(*mode);
    if (!talkMode) return std::nullopt;
    StudioPreferences out;
    out.sourceLanguage = *source;
    out.targetLanguage = *target;
    out.voiceId = *voice;
    out.talkMode = *talkMode;
    out.glossary.reserve(glossary->size());
    for (const auto& entry : *glossary) {
        if (!entry.is_object()) return std::nullopt;
        const std::string* termSource = stringMember(entry, "source");
        const std::string* termTarget = stringMember(entry, "target");
        if (!termSource || !termTarget) return std::nullopt;
        out.glossary.push_back({*termSource, *termTarget});
    }
    return out;
}

std::optional<StudioPreferences> decodePreferencesText(std::string_view text) {
    auto value = nlohmann::json::parse(text.begin(), text.end(), nullptr, false);
    if (value.is_discarded()) return std::nullopt;
    return decodePreferences(value);
}

std::string encodePreferences(const StudioPreferences& preferences) {
    JsonWriter writer;
    writePreferences(writer, preferences);
    return writer.take();
}

void writePreferences(JsonWriter& writer, const StudioPreferences& preferences) {
    writer.beginObject();
    writer.member("sourceLanguage", preferences.sourceLanguage);
    writer.member("targetLanguage", preferences.targetLanguage);
    writer.member("voiceId", preferences.voiceId);
    writer.key("glossary");
    writer.beginArray();
    for (const auto& entry : preferences.glossary) {
        writer.beginObject();
        writer.member("source", entry.source);
        writer.member("target", entry.target);
        writer.endObject();
    }
    writer.endArray();
    writer.member("talkMode", talkModeText(preferences.talkMode));
    writer.endObject();
}

}  // namespace corvantine
