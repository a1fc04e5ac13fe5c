#include "platform/linux/espeak/EspeakCatalog.h"

#include <unicode/locid.h>

#include <algorithm>
#include <climits>

#include "platform/VoiceMatching.h"

namespace corvantine::espeak {
namespace {

bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool allOf(std::string_view s, bool (*pred)(char)) { return !s.empty() && std::all_of(s.begin(), s.end(), pred); }
bool isAlnum(char c) { return isAlpha(c) || isDigit(c); }

std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// espeak-ng language names whose BCP-47 reading would misdescribe the voice.
struct Renaming {
    std::string_view espeak;
    std::string_view tag;
};
constexpr Renaming renamings[] = {
    // Speaks Han text as Mandarin; "latn-pinyin" only says that Latin letters in the
    // text are read as pinyin. Tagged by the script it reads, it would fit no Chinese.
    {"cmn-latn-pinyin", "zh"},
};

bool isScript(std::string_view s) { return s.size() == 4 && allOf(s, isAlpha); }
bool isRegion(std::string_view s) { return (s.size() == 2 && allOf(s, isAlpha)) || (s.size() == 3 && allOf(s, isDigit)); }
bool isVariant(std::string_view s) {
    return (s.size() >= 5 && s.size() <= 8 && allOf(s, isAlnum)) || (s.size() == 4 && isDigit(s[0]) && allOf(s, isAlnum));
}
bool isPrivateSubtag(std::string_view s) { return s.size() >= 1 && s.size() <= 8 && allOf(s, isAlnum); }

}  // namespace

std::optional<std::string> languageTag(std::string_view espeakLanguage) {
    const std::string name = lower(espeakLanguage);
    for (const Renaming& r : renamings) {
        if (name == r.espeak) return std::string(r.tag);
    }

    std::vector<std::string_view> parts;
    std::string_view rest = name;
    for (;;) {
        std::size_t dash = rest.find_first_of("-_");
        parts.push_back(rest.substr(0, dash));
        if (dash == std::string_view::npos) break;
        rest = rest.substr(dash + 1);
    }
    if (parts[0].size() < 2 || parts[0].size() > 3 || !allOf(parts[0], isAlpha)) return std::nullopt;

    // Sort the subtags into their places; those that fit none become private use, so
    // that nothing espeak-ng says about the voice is lost or misread.
    std::string script, region;
    std::vector<std::string_view> variants, privateUse;
    std::size_t i = 1;
    for (; i < parts.size() && parts[i] != "x"; ++i) {
        std::string_view p = parts[i];
        if (isScript(p) && script.empty()) {
            script = std::string(p);  // also when written after the region ("chr-US-Qaaa")
        } else if (isRegion(p) && region.empty() && variants.empty()) {
            region = std::string(p);
        } else if (isVariant(p)) {
            variants.push_back(p);
        } else if (isPrivateSubtag(p)) {
            privateUse.push_back(p);
        } else {
            return std::nullopt;
        }
    }
    for (++i; i < parts.size(); ++i) {
        if (!isPrivateSubtag(parts[i])) return std::nullopt;
        privateUse.push_back(parts[i]);
    }

    std::string ordered(parts[0]);
    if (!script.empty()) ordered += "-" + script;
    if (!region.empty()) ordered += "-" + region;
    for (auto v : variants) (ordered += "-") += v;
    if (!privateUse.empty()) ordered += "-x";
    for (auto p : privateUse) (ordered += "-") += p;

    UErrorCode status = U_ZERO_ERROR;
    icu::Locale locale = icu::Locale::forLanguageTag(ordered, status);
    if (U_FAILURE(status) || locale.isBogus()) return std::nullopt;
    locale.canonicalize(status);
    if (U_FAILURE(status)) return std::nullopt;
    std::string tag = locale.toLanguageTag<std::string>(status);
    if (U_FAILURE(status) || tag.empty() || tag == "und") return std::nullopt;
    return tag;
}

Catalog::Catalog(const std::vector<RawVoice>& listed) {
    for (const RawVoice& raw : listed) {
        if (raw.languages.empty() || raw.identifier.empty()) continue;
        const std::string own = lower(raw.languages.front().first);
        // Plain Mandarin reads Han text as English-spoken pinyin; its pinyin twin is the
        // Chinese voice.
        if (own == "cmn") continue;
        std::optional<std::string> tag = languageTag(own);
        if (!tag) continue;
        std::string name = raw.name;
        while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.pop_back();
        voices_.push_back({raw.identifier, name.empty() ? raw.identifier : name, *tag});
        raw_.push_back(raw);
    }
}

const SystemVoice* Catalog::defaultVoice(std::string_view language) const {
    std::string wanted = lower(language);
    std::replace(wanted.begin(), wanted.end(), '_', '-');
    for (const SystemVoice& voice : voices_) {
        if (lower(voice.language) == wanted) return &voice;
    }

    auto best = [&](std::string_view espeakName) -> const SystemVoice* {
        const SystemVoice* chosen = nullptr;
        int chosenPriority = INT_MAX;
        for (std::size_t i = 0; i < raw_.size(); ++i) {
            for (const auto& [name, priority] : raw_[i].languages) {
                if (lower(name) == espeakName && priority < chosenPriority) {
                    chosen = &voices_[i];
                    chosenPriority = priority;
                }
            }
        }
        return chosen;
    };
    if (const SystemVoice* voice = best(wanted)) return voice;
    if (const SystemVoice* voice = best(wanted.substr(0, wanted.find('-')))) return voice;
    for (const SystemVoice& voice : voices_) {
        if (voices::voiceMatchesLanguage(voice.language, language)) return &voice;
    }
    return nullptr;
}

}  // namespace corvantine::espeak
