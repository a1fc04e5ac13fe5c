#include "studio/TranslationJob.h"

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/regex.h>
#include <unicode/uchar.h>
#include <unicode/uniset.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "runtime/Text.h"

namespace corvantine {
namespace {

// A word boundary is wherever a term does not touch one of these characters. Chinese
// and Japanese text has no spaces, so "OBS" between two Chinese characters must match.
constexpr const char16_t* kLetterClass = u"[\\p{Latin}\\p{Greek}\\p{Cyrillic}\\p{Nd}]";

// Two letters an engine leaves alone, followed by eight random hexadecimal digits so
// that no user text can contain a placeholder by accident.
constexpr std::string_view kMarkerLetters = "ZQ";

// A piece of the text being translated: either the user's own text, or a glossary
// target that must appear verbatim.
struct Segment {
    std::string text;
    bool term = false;
};

std::string toUtf8(const icu::UnicodeString& text) {
    std::string out;
    text.toUTF8String(out);
    return out;
}

icu::UnicodeString fromUtf8(std::string_view text) {
    return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

const icu::UnicodeSet& letterClass() {
    // Frozen sets are safe to read from any thread.
    static const icu::UnicodeSet* set = [] {
        UErrorCode status = U_ZERO_ERROR;
        auto* s = new icu::UnicodeSet(icu::UnicodeString(kLetterClass), status);
        s->freeze();
        return s;
    }();
    return *set;
}

bool isAsciiAlnum(UChar32 c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

bool isLetterMarkOrNumber(UChar32 c) {
    return (U_GET_GC_MASK(c) & (U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK)) != 0;
}

// Appends `term` so that the expression compiler reads every character as itself.
// Quoting with \Q…\E would break on a term containing "\E", so each character is
// escaped on its own: ASCII punctuation with a backslash, controls, spaces and other
// symbols by code point; letters, marks and digits stand for themselves.
void appendLiteral(icu::UnicodeString& pattern, const icu::UnicodeString& term) {
    for (int32_t i = 0; i < term.length();) {
        UChar32 c = term.char32At(i);
        i += U16_LENGTH(c);
        if (isAsciiAlnum(c) || (c >= 0x80 && isLetterMarkOrNumber(c))) {
            pattern.append(c);
        } else if (c > 0x20 && c < 0x7F) {
            pattern.append(u'\\').append(c);
        } else {
            char hex[16];
            std::snprintf(hex, sizeof hex, "\\x{%X}", static_cast<unsigned>(c));
            pattern.append(icu::UnicodeString(hex, -1, US_INV));
        }
    }
}

// The first code point of the first and of the last user-perceived character: a
// trailing combining accent belongs to the letter before it.
std::pair<UChar32, UChar32> edgeCharacters(const icu::UnicodeString& term, icu::BreakIterator* characters) {
    int32_t lastStart = term.moveIndex32(term.length(), -1);
    if (characters) {
        characters->setText(term);
        int32_t start = characters->preceding(term.length());
        if (start != icu::BreakIterator::DONE) lastStart = start;
    }
    return {term.char32At(0), term.char32At(lastStart)};
}

std::string compileFailure(UErrorCode status) { return std::string("术语表无法编译：") + u_errorName(status); }

// Cuts `source` into plain and term segments. An empty list means no term was found.
Result<std::vector<Segment>> segment(const std::string& source, const std::vector<GlossaryEntry>& glossary) {
    // Longest source first (in user-perceived characters); equal lengths keep the
    // user's order, so the first of two equal entries wins.
    std::vector<std::pair<std::size_t, const GlossaryEntry*>> sorted;
    sorted.reserve(glossary.size());
    for (const GlossaryEntry& entry : glossary) {
        if (!entry.source.empty()) sorted.emplace_back(text::characterCount(entry.source), &entry);
    }
    std::stable_sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    if (sorted.empty()) return std::vector<Segment>{};

    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> characters(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    status = U_ZERO_ERROR;

    icu::UnicodeString pattern;
    std::unordered_map<std::string, const GlossaryEntry*> byFoldedSource;
    const icu::UnicodeSet& letters = letterClass();
    for (std::size_t i = 0; i < sorted.size(); ++i) {
        const GlossaryEntry& entry = *sorted[i].second;
        icu::UnicodeString term = fromUtf8(entry.source);
        auto [first, last] = edgeCharacters(term, characters.get());
        if (i > 0) pattern.append(u'|');
        if (letters.contains(first)) pattern.append(u"(?<!").append(kLetterClass).append(u')');
        appendLiteral(pattern, term);
        if (letters.contains(last)) pattern.append(u"(?!").append(kLetterClass).append(u')');
        byFoldedSource.try_emplace(text::foldCase(entry.source), &entry);
    }

    UParseError where{};
    std::unique_ptr<icu::RegexPattern> expression(
        icu::RegexPattern::compile(pattern, UREGEX_CASE_INSENSITIVE, where, status));
    if (U_FAILURE(status) || !expression) return fail(compileFailure(status));

    const icu::UnicodeString text = fromUtf8(source);
    std::unique_ptr<icu::RegexMatcher> matcher(expression->matcher(text, status));
    if (U_FAILURE(status) || !matcher) return fail(compileFailure(status));

    std::vector<Segment> segments;
    int32_t cursor = 0;  // UTF-16 code units
    while (matcher->find(status)) {
        const int32_t start = matcher->start(status);
        const int32_t end = matcher->end(status);
        if (U_FAILURE(status)) break;
        // The expression folds case the way the compiler does; an entry must also be
        // equal under full case folding, else the match is left as plain text.
        auto found = byFoldedSource.find(text::foldCase(toUtf8(text.tempSubStringBetween(start, end))));
        if (found == byFoldedSource.end()) continue;
        if (cursor < start) segments.push_back({toUtf8(text.tempSubStringBetween(cursor, start)), false});
        segments.push_back({found->second->target, true});
        cursor = end;
    }
    if (U_FAILURE(status)) return fail(std::string("术语表无法应用：") + u_errorName(status));
    if (segments.empty()) return segments;
    if (cursor < text.length()) segments.push_back({toUtf8(text.tempSubString(cursor)), false});
    return segments;
}

std::string makeMarker() {
    return std::string(kMarkerLetters) + Uuid::make().text().substr(0, 8) + "T";
}

std::string placeholder(const std::string& marker, std::size_t index) {
    return marker + std::to_string(index) + "X";
}

// Puts the terms back in place of their placeholders, in one pass over `translated` so
// that neither a target's own text nor a placeholder whose number begins with another's
// ("…T1X" and "…T11X") can be taken for a different placeholder. None unless every
// term's placeholder occurs exactly once.
std::optional<std::string> restoreTerms(const std::string& translated, const std::string& marker,
                                        const std::vector<Segment>& segments) {
    struct Occurrence {
        std::size_t begin, end, segment;
    };
    std::vector<Occurrence> occurrences;
    std::vector<int> counts(segments.size(), 0);
    std::size_t at = translated.find(marker);
    while (at != std::string::npos) {
        std::size_t digits = at + marker.size();
        std::size_t digitsEnd = digits;
        while (digitsEnd < translated.size() && translated[digitsEnd] >= '0' && translated[digitsEnd] <= '9') ++digitsEnd;
        const std::size_t length = digitsEnd - digits;
        const bool canonical = length > 0 && length <= 9 && (length == 1 || translated[digits] != '0');
        if (canonical && digitsEnd < translated.size() && translated[digitsEnd] == 'X') {
            std::size_t index = std::stoul(translated.substr(digits, length));
            if (index < segments.size() && segments[index].term) {
                ++counts[index];
                occurrences.push_back({at, digitsEnd + 1, index});
                at = translated.find(marker, digitsEnd + 1);
                continue;
            }
        }
        at = translated.find(marker, at + 1);
    }
    for (std::size_t i = 0; i < segments.size(); ++i) {
        if (segments[i].term && counts[i] != 1) return std::nullopt;
    }
    std::string out;
    out.reserve(translated.size());
    std::size_t copied = 0;
    for (const Occurrence& occurrence : occurrences) {
        out.append(translated, copied, occurrence.begin - copied);
        out.append(segments[occurrence.segment].text);
        copied = occurrence.end;
    }
    out.append(translated, copied);
    return out;
}

bool containsAlphanumeric(std::string_view utf8) {
    const auto* s = reinterpret_cast<const uint8_t*>(utf8.data());
    const auto length = static_cast<int32_t>(utf8.size());
    for (int32_t i = 0; i < length;) {
        UChar32 c;
        U8_NEXT(s, i, length, c);
        if (c >= 0 && isLetterMarkOrNumber(c)) return true;
    }
    return false;
}

// Chinese and Japanese are written without spaces between words.
bool joinsWithoutSpace(const std::string& tag) {
    UErrorCode status = U_ZERO_ERROR;
    icu::Locale locale = icu::Locale::forLanguageTag(icu::StringPiece(tag.data(), static_cast<int32_t>(tag.size())), status);
    if (U_FAILURE(status) || locale.isBogus()) return false;
    locale.canonicalize(status);  // "cmn" is Chinese too
    if (U_FAILURE(status)) return false;
    std::string_view code = locale.getLanguage();
    return code == "zh" || code == "ja";
}

}  // namespace

Task<Result<std::string>> render(TranslationJob job, TranslateFunction translate) {
    auto cut = segment(job.source, job.glossary);
    if (!cut) co_return fail(cut.error());
    std::vector<Segment> segments = std::move(*cut);
    if (segments.empty()) {
        Result<std::string> whole = co_await translate(job.source);
        co_return whole;
    }
    if (segments.size() == 1) co_return segments.front().text;  // the whole text is one term

    const std::string marker = makeMarker();
    std::string protectedText;
    for (std::size_t i = 0; i < segments.size(); ++i) {
        protectedText += segments[i].term ? placeholder(marker, i) : segments[i].text;
    }
    Result<std::string> translated = co_await translate(std::move(protectedText));
    if (!translated) co_return translated;
    if (auto restored = restoreTerms(*translated, marker, segments)) co_return std::move(*restored);

    // The engine lost a placeholder: translate the text between the terms on its own.
    std::vector<std::string> pieces;
    for (const Segment& piece : segments) {
        std::string text = piece.text;
        if (!piece.term && containsAlphanumeric(piece.text)) {
            Result<std::string> part = co_await translate(piece.text);
            if (!part) co_return fail(part.error());
            text = std::move(*part);
        }
        text = text::trim(text);
        if (!text.empty()) pieces.push_back(std::move(text));
    }
    const std::string separator = joinsWithoutSpace(job.targetLanguage) ? "" : " ";
    std::string joined;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        if (i > 0) joined += separator;
        joined += pieces[i];
    }
    co_return joined;
}

}  // namespace corvantine
