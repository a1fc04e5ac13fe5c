#pragma once

#include <string>
#include <string_view>

namespace corvantine::language {

/// True when `tag` matches the whole pattern [A-Za-z]{2,3}(-[A-Za-z0-9]{2,8})*.
bool matchesTagPattern(std::string_view tag);

/// The shortest tag that still names the same language, by ICU's likely subtags after
/// canonicalization: "zh-Hans" → "zh", "en-US" → "en", "cmn" → "zh", "zh-Hant" →
/// "zh-Hant". Tags ICU cannot read come back unchanged.
std::string minimalIdentifier(std::string_view tag);

/// The fullest form with likely script and region: "zh" → "zh-Hans-CN", "en" →
/// "en-Latn-US". Tags ICU cannot read come back unchanged.
std::string maximalIdentifier(std::string_view tag);

/// True when both tags have the same minimal identifier.
bool sameLanguage(std::string_view a, std::string_view b);

/// The display name of `tag` in Simplified Chinese ("en" → "英语"); empty when ICU has no
/// name for the tag's language.
std::string chineseDisplayName(std::string_view tag);

/// True for languages written without spaces between words (Chinese, Japanese; "cmn"
/// counts as Chinese).
bool writtenWithoutSpaces(std::string_view tag);

}  // namespace corvantine::language
