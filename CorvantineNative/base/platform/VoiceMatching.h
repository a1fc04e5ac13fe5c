#pragma once

#include <string_view>

namespace corvantine::voices {

/// The voice–language rule: a voice tagged `voiceTag` fits `languageTag` when both
/// tags have the same language code and the same script, a missing code or script
/// equalling only a missing one. Regions, variants and everything after them are
/// ignored, and no likely subtags are added: "en" fits "en-GB", "zh-CN" fits "zh-TW",
/// but "zh-Hans" does not fit "zh-CN" and "zh" does not fit "zh-Hans". Subtags compare
/// without regard to case; "-" and "_" both separate them.
bool voiceMatchesLanguage(std::string_view voiceTag, std::string_view languageTag);

}  // namespace corvantine::voices
