#include "studio/TranslationJob.h"

#include "runtime/LanguageTag.h"

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/regex.h>
#include <unicode/uchar.h>
#include <unicode/uniset.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstdio>
#include <list>
#include <memory>
#include <mutex>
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

// One glossary source as it enters the expression.
struct Alternative {
    icu::UnicodeString literal;  // escaped
    bool guardBefore = false;    // starts with a letter-class character
    bool guardAfter = false;     // ends with one
};

// The terms of a job in matching order and the expression that finds them.
struct TermPlan {
    icu::UnicodeString expression;
    // Folded source → target of the first entry, in matching order, with that source.
    std::unordered_map<std::string, std::string> targetByFoldedSource;
};

// Longest source first (in user-perceived characters); equal lengths keep the user's
// order, so the first of two equal entries wins. Entries with an empty source would
// match between every two characters and are left out.
TermPlan planTerms(const std::vector<GlossaryEntry>& glossary) {
    std::vector<std::pair<std::size_t, const GlossaryEntry*>> sorted;
    sorted.reserve(glossary.size());
    for (const GlossaryEntry& entry : glossary) {
        if (!entry.source.empty()) sorted.emplace_back(text::characterCount(entry.source), &entry);
    }
    std::stable_sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.first > b.first; });

    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> characters(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    const icu::UnicodeSet& letters = letterClass();

    TermPlan plan;
    std::vector<Alternative> alternatives;
    alternatives.reserve(sorted.size());
    for (const auto& [length, entry] : sorted) {
        icu::UnicodeString term = fromUtf8(entry->source);
        auto [first, last] = edgeCharacters(term, characters.get());
        Alternative alternative;
        appendLiteral(alternative.literal, term);
        alternative.guardBefore = letters.contains(first);
        alternative.guardAfter = letters.contains(last);
        alternatives.push_back(std::move(alternative));
        plan.targetByFoldedSource.try_emplace(text::foldCase(entry->source), entry->target);
    }

    // The expression is the alternation, in order, of each source with a look-behind
    // for the letter class in front when it starts with a letter and a look-ahead behind
    // when it ends with one. Neighbouring alternatives that share a guard share one copy
    // of it, "(?<!L)(?:(?:a|b)(?!L)|c)" for "(?<!L)a(?!L)|(?<!L)b(?!L)|(?<!L)c": the
    // engine tries the same sources in the same order with the same guards, but each
    // class costs the compiler a tenth of a millisecond, and a glossary has hundreds.
    icu::UnicodeString& pattern = plan.expression;
    std::size_t i = 0;
    while (i < alternatives.size()) {
        if (i > 0) pattern.append(u'|');
        const bool before = alternatives[i].guardBefore;
        if (before) pattern.append(u"(?<!").append(kLetterClass).append(u')');
        pattern.append(u"(?:");
        bool firstInRun = true;
        while (i < alternatives.size() && alternatives[i].guardBefore == before) {
            if (!firstInRun) pattern.append(u'|');
            firstInRun = false;
            const bool after = alternatives[i].guardAfter;
            pattern.append(u"(?:");
            bool firstInGroup = true;
            while (i < alternatives.size() && alternatives[i].guardBefore == before &&
                   alternatives[i].guardAfter == after) {
                if (!firstInGroup) pattern.append(u'|');
                firstInGroup = false;
                pattern.append(alternatives[i].literal);
                ++i;
            }
            pattern.append(u')');
            if (after) pattern.append(u"(?!").append(kLetterClass).append(u')');
        }
        pattern.append(u')');
    }
    return plan;
}

using Expression = std::shared_ptr<const icu::RegexPattern>;

// Compiled expressions of the last few glossaries (the studio's and the listener's turn
// around the same one), so that only the first line after a glossary change pays for
// compiling. Keyed by the expression's own text, which the compiled form depends on
// alone. Any thread.
class ExpressionCache {
public:
    static ExpressionCache& shared() {
        static ExpressionCache cache;
        return cache;
    }

    Expression find(const icu::UnicodeString& pattern) {
        std::lock_guard lock(mutex_);
        for (auto it = entries_.begin(); it != entries_.end(); ++it) {
            if (it->first == pattern) {
                entries_.splice(entries_.begin(), entries_, it);
                return it->second;
            }
        }
        return nullptr;
    }

    void insert(const icu::UnicodeString& pattern, Expression expression) {
        // Oversized glossaries (only unvalidated ones can be) are not kept.
        if (pattern.length() > kMaxCachedPatternLength) return;
        std::lock_guard lock(mutex_);
        entries_.emplace_front(pattern, std::move(expression));
        if (entries_.size() > kCapacity) entries_.pop_back();
    }

private:
    static constexpr std::size_t kCapacity = 8;
    static constexpr int32_t kMaxCachedPatternLength = 1 << 16;
    std::mutex mutex_;
    std::list<std::pair<icu::UnicodeString, Expression>> entries_;
};

// Compiles case-insensitively. Pure CPU work; any thread.
Result<Expression> compileExpression(const icu::UnicodeString& pattern) {
    UErrorCode status = U_ZERO_ERROR;
    UParseError where{};
    std::shared_ptr<icu::RegexPattern> expression(
        icu::RegexPattern::compile(pattern, UREGEX_CASE_INSENSITIVE, where, status));
    if (U_FAILURE(status) || !expression) return fail(compileFailure(status));
    ExpressionCache::shared().insert(pattern, expression);
    return Expression(std::move(expression));
}

// Cuts `source` into plain and term segments. An empty list means no term was found.
Result<std::vector<Segment>> segment(const std::string& source, const icu::RegexPattern& expression,
                                     const TermPlan& plan) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::UnicodeString text = fromUtf8(source);
    std::unique_ptr<icu::RegexMatcher> matcher(expression.matcher(text, status));
    if (U_FAILURE(status) || !matcher) return fail(compileFailure(status));

    std::vector<Segment> segments;
    int32_t cursor = 0;  // UTF-16 code units
    while (matcher->find(status)) {
        const int32_t start = matcher->start(status);
        const int32_t end = matcher->end(status);
        if (U_FAILURE(status)) break;
        // The expression folds case the way its compiler does; an entry must also be
        // equal under full case folding, else the match is left as plain text.
        auto found = plan.targetByFoldedSource.find(text::foldCase(toUtf8(text.tempSubStringBetween(start, end))));
        if (found == plan.targetByFoldedSource.end()) continue;
        if (cursor < start) segments.push_back({toUtf8(text.tempSubStringBetween(cursor, start)), false});
        segments.push_back({found->second, true});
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


}  // namespace

Task<Result<std::string>> render(TranslationJob job, TranslateFunction translate) {
    std::vector<Segment> segments;
    TermPlan plan = planTerms(job.glossary);
    if (!plan.targetByFoldedSource.empty()) {
        Expression expression = ExpressionCache::shared().find(plan.expression);
        if (!expression) {
            // Compiling a full glossary takes milliseconds: not on the main thread. The
            // awaiter is built outside the co_await expression because GCC 12 destroys a
            // capturing lambda that is a temporary of that expression twice.
            auto compiling = onWorker([pattern = plan.expression] { return compileExpression(pattern); });
            Result<Expression> compiled = co_await compiling;
            if (!compiled) co_return fail(compiled.error());
            expression = std::move(*compiled);
        }
        auto cut = segment(job.source, *expression, plan);
        if (!cut) co_return fail(cut.error());
        segments = std::move(*cut);
    }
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
    const std::string separator = language::writtenWithoutSpaces(job.targetLanguage) ? "" : " ";
    std::string joined;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        if (i > 0) joined += separator;
        joined += pieces[i];
    }
    co_return joined;
}

}  // namespace corvantine
