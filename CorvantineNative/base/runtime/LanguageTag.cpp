#include "runtime/LanguageTag.h"

#include <unicode/locid.h>
#include <unicode/uloc.h>
#include <unicode/unistr.h>

#include <cctype>

namespace corvantine::language {
namespace {

bool isAsciiLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool isAsciiAlnum(char c) { return isAsciiLetter(c) || (c >= '0' && c <= '9'); }

// Canonical ICU locale for a BCP-47 tag, or a bogus locale.
icu::Locale canonical(std::string_view tag) {
    UErrorCode status = U_ZERO_ERROR;
    icu::Locale locale = icu::Locale::forLanguageTag(icu::StringPiece(tag.data(), static_cast<int32_t>(tag.size())), status);
    if (U_FAILURE(status)) {
        icu::Locale bogus;
        bogus.setToBogus();
        return bogus;
    }
    locale.canonicalize(status);
    return locale;
}

std::string toTag(const icu::Locale& locale) {
    UErrorCode status = U_ZERO_ERROR;
    std::string out = locale.toLanguageTag<std::string>(status);
    if (U_FAILURE(status)) return {};
    return out;
}

std::string transform(std::string_view tag, bool minimize) {
    if (!matchesTagPattern(tag)) return std::string(tag);
    icu::Locale locale = canonical(tag);
    if (locale.isBogus() || locale.getLanguage()[0] == '\0') return std::string(tag);
    UErrorCode status = U_ZERO_ERROR;
    if (minimize) {
        locale.minimizeSubtags(status);
    } else {
        locale.addLikelySubtags(status);
    }
    if (U_FAILURE(status)) return std::string(tag);
    std::string out = toTag(locale);
    if (out.empty() || out == "und") return std::string(tag);
    if (minimize && locale.getCountry()[0] != '\0' && locale.getScript()[0] == '\0' && locale.getVariant()[0] == '\0') {
        // Prefer the script to the region where both say the same ("zh-Hant", not "zh-TW").
        std::string full = transform(tag, false);
        icu::Locale maximal = canonical(full);
        std::string scriptTag = std::string(maximal.getLanguage()) + "-" + maximal.getScript();
        if (maximal.getScript()[0] != '\0' && transform(scriptTag, false) == full) return scriptTag;
    }
    return out;
}

}  // namespace

bool matchesTagPattern(std::string_view tag) {
    std::size_t i = 0;
    while (i < tag.size() && isAsciiLetter(tag[i])) ++i;
    if (i < 2 || i > 3) return false;
    while (i < tag.size()) {
        if (tag[i] != '-') return false;
        ++i;
        std::size_t start = i;
        while (i < tag.size() && isAsciiAlnum(tag[i])) ++i;
        std::size_t length = i - start;
        if (length < 2 || length > 8) return false;
    }
    return true;
}

std::string minimalIdentifier(std::string_view tag) { return transform(tag, true); }

std::string maximalIdentifier(std::string_view tag) { return transform(tag, false); }

bool sameLanguage(std::string_view a, std::string_view b) { return minimalIdentifier(a) == minimalIdentifier(b); }

std::string chineseDisplayName(std::string_view tag) {
    icu::Locale locale = canonical(tag);
    if (locale.isBogus() || locale.getLanguage()[0] == '\0') return {};
    static const icu::Locale chinese("zh_Hans");
    // Without a language name in the locale data ICU echoes the code: that counts as none.
    icu::UnicodeString language;
    locale.getDisplayLanguage(chinese, language);
    std::string languageText;
    language.toUTF8String(languageText);
    if (languageText.empty() || languageText == locale.getLanguage()) return {};
    icu::UnicodeString name;
    locale.getDisplayName(chinese, name);
    std::string out;
    name.toUTF8String(out);
    return out;
}

bool writtenWithoutSpaces(std::string_view tag) {
    UErrorCode status = U_ZERO_ERROR;
    icu::Locale locale =
        icu::Locale::forLanguageTag(icu::StringPiece(tag.data(), static_cast<int32_t>(tag.size())), status);
    if (U_FAILURE(status) || locale.isBogus()) return false;
    locale.canonicalize(status);
    if (U_FAILURE(status)) return false;
    std::string_view code = locale.getLanguage();
    return code == "zh" || code == "ja";
}

}  // namespace corvantine::language
