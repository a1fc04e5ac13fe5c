#include "studio/Preferences.h"

#include <optional>
#include <string_view>
#include <utility>
#include <unordered_set>

#include "runtime/LanguageTag.h"
#include "runtime/Text.h"

namespace corvantine {
namespace {

constexpr const char* kLanguagesMessage = "请选择两种不同的语言。";
constexpr const char* kVoiceMessage = "音色无效，请重新选择。";
constexpr const char* kGlossarySizeMessage = "术语表最多可保存 100 条。";
constexpr const char* kGlossaryEntryMessage = "术语及译法须各为 1 至 120 个字符，两列均不能重复。";

constexpr std::size_t kMaxVoiceCharacters = 512;
constexpr std::size_t kMaxGlossaryEntries = 100;
constexpr std::size_t kMaxTermCharacters = 120;

bool hasNonEmptyRest(std::string_view text, std::string_view prefix) {
    return text.size() > prefix.size() && text.starts_with(prefix);
}

bool voicePrefixValid(std::string_view voiceId) {
    return voiceId.empty() || hasNonEmptyRest(voiceId, "system:") || hasNonEmptyRest(voiceId, "minimax:");
}

bool voiceContentValid(std::string_view voiceId) {
    // Text that is not UTF-8 cannot name a voice and could not be stored as JSON later.
    return voiceId.find('\0') == std::string_view::npos && text::isValidUtf8(voiceId) &&
           text::characterCount(voiceId) <= kMaxVoiceCharacters;
}

// The trimmed side of an entry, or none when it breaks the length rule. The set of seen
// sides takes its folded form; a repeat also breaks the rule.
std::optional<std::string> cleanSide(std::string_view side, std::unordered_set<std::string>& seen) {
    if (!text::isValidUtf8(side)) return std::nullopt;
    std::string trimmed = text::trim(side);
    std::size_t count = text::characterCount(trimmed);
    if (count < 1 || count > kMaxTermCharacters) return std::nullopt;
    if (!seen.insert(text::foldCase(trimmed)).second) return std::nullopt;
    return trimmed;
}

}  // namespace

Result<StudioPreferences> validated(const StudioPreferences& preferences) {
    if (!language::matchesTagPattern(preferences.sourceLanguage)) return fail(kLanguagesMessage);
    if (!language::matchesTagPattern(preferences.targetLanguage)) return fail(kLanguagesMessage);
    if (language::minimalIdentifier(preferences.sourceLanguage) ==
        language::minimalIdentifier(preferences.targetLanguage)) {
        return fail(kLanguagesMessage);
    }
    if (!voicePrefixValid(preferences.voiceId)) return fail(kVoiceMessage);
    if (!voiceContentValid(preferences.voiceId)) return fail(kVoiceMessage);
    if (preferences.glossary.size() > kMaxGlossaryEntries) return fail(kGlossarySizeMessage);

    StudioPreferences cleaned = preferences;
    std::unordered_set<std::string> seenSources;
    std::unordered_set<std::string> seenTargets;
    for (GlossaryEntry& entry : cleaned.glossary) {
        auto source = cleanSide(entry.source, seenSources);
        if (!source) return fail(kGlossaryEntryMessage);
        auto target = cleanSide(entry.target, seenTargets);
        if (!target) return fail(kGlossaryEntryMessage);
        entry.source = std::move(*source);
        entry.target = std::move(*target);
    }
    return cleaned;
}

StudioPreferences reversed(const StudioPreferences& preferences) {
    StudioPreferences turned = preferences;
    std::swap(turned.sourceLanguage, turned.targetLanguage);
    for (GlossaryEntry& entry : turned.glossary) std::swap(entry.source, entry.target);
    return turned;
}

}  // namespace corvantine
