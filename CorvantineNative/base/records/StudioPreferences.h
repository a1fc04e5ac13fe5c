#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace corvantine {

class JsonWriter;

/// How the microphone is driven: "listen" toggles capture (continuous), or capture
/// runs only while push-to-talk is held (hold).
enum class TalkMode { continuous, hold };

/// "continuous" / "hold".
std::string_view talkModeText(TalkMode mode);
/// The mode for its exact text; none for any other text.
std::optional<TalkMode> talkModeFromText(std::string_view text);

/// One glossary pair: a source-language term and the rendering it must get.
struct GlossaryEntry {
    std::string source;
    std::string target;
    bool operator==(const GlossaryEntry&) const = default;
};

/// The user's saved choice of languages, voice, glossary and talk mode.
struct StudioPreferences {
    std::string sourceLanguage = "zh";
    std::string targetLanguage = "en";
    /// Empty (the platform default), "system:" + system voice id, or "minimax:" + cloud voice.
    std::string voiceId;
    std::vector<GlossaryEntry> glossary;
    TalkMode talkMode = TalkMode::continuous;

    bool operator==(const StudioPreferences&) const = default;
};

/// The JSON record {sourceLanguage, targetLanguage, voiceId, glossary, talkMode}: every
/// member required and of its type, talkMode one of the two texts; other members are
/// ignored. None when the value is not such a record.
std::optional<StudioPreferences> decodePreferences(const nlohmann::json& value);
/// Decodes JSON text (stored preferences); none when it is not a valid record.
std::optional<StudioPreferences> decodePreferencesText(std::string_view text);
/// The JSON text of the record, every member written.
std::string encodePreferences(const StudioPreferences& preferences);
/// Writes the record as the next value of `writer`.
void writePreferences(JsonWriter& writer, const StudioPreferences& preferences);

}  // namespace corvantine
