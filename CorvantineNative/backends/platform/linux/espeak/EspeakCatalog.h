#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/SystemVoices.h"

namespace corvantine::espeak {

/// One voice as espeak-ng lists it.
struct RawVoice {
    /// The voice file's path below espeak-ng's "lang" folder ("gmw/en-US"); unique.
    std::string identifier;
    /// The display name ("English (America)").
    std::string name;
    /// espeak-ng language names with their priority (lower is preferred), the voice's
    /// own language first: ("en-us", 2), ("en", 3).
    std::vector<std::pair<std::string, int>> languages;
};

/// The BCP-47 tag for an espeak-ng language name: case fixed, subtags in their proper
/// order, unknown subtags moved to private use, codes canonicalized ("en-us" → "en-US",
/// "cmn" → "zh", "chr-US-Qaaa-x-west" → "chr-Qaaa-US-x-west", "en-us-nyc" →
/// "en-US-x-nyc"). None when the name has no language code of two or three letters.
std::optional<std::string> languageTag(std::string_view espeakLanguage);

/// The voices offered to the user and the choice of a default voice per language, made
/// once from espeak-ng's list. Pure: no call into espeak-ng.
class Catalog {
public:
    Catalog() = default;
    explicit Catalog(const std::vector<RawVoice>& listed);

    /// The offered voices in espeak-ng's order: every listed voice whose own language
    /// has a tag, except those that cannot speak their language's text (plain "cmn"
    /// turns Han characters into tone-numbered pinyin and reads that as English).
    const std::vector<SystemVoice>& voices() const { return voices_; }

    /// espeak-ng's preferred voice for `language`: the voice tagged exactly so; else the
    /// voice that lists the tag (then its language code) among its languages with the
    /// best priority; else the first voice that fits by the voice–language rule; else
    /// null. Ties keep espeak-ng's order.
    const SystemVoice* defaultVoice(std::string_view language) const;

private:
    std::vector<SystemVoice> voices_;
    std::vector<RawVoice> raw_;  // parallel to voices_
};

}  // namespace corvantine::espeak
