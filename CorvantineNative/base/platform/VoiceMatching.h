#pragma once

#include <string_view>
#include <vector>

#include "platform/SystemVoices.h"

namespace corvantine::voices {

/// The voice–language rule: a voice tagged `voiceTag` fits `languageTag` when both
/// tags have the same language code and the same script, a missing code or script
/// equalling only a missing one. Regions, variants and everything after them are
/// ignored, and no likely subtags are added: "en" fits "en-GB", "zh-CN" fits "zh-TW",
/// but "zh-Hans" does not fit "zh-CN" and "zh" does not fit "zh-Hans". Subtags compare
/// without regard to case; "-" and "_" both separate them.
bool voiceMatchesLanguage(std::string_view voiceTag, std::string_view languageTag);

/// The voice list offered for `language`: the voices that fit it, as options with
/// "system:" ids, sorted by name the way the desktop sorts names (`collation`:
/// numbers by value). The sort is stable: voices with equal names keep the order of
/// `voices`.
std::vector<SystemVoices::Option> nativeVoiceList(const std::vector<SystemVoice>& voices, std::string_view language);

}  // namespace corvantine::voices
