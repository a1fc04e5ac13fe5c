#include "runtime/Collation.h"

#include <unicode/coll.h>
#include <unicode/locid.h>

#include <memory>
#include <string>

namespace corvantine::collation {
namespace {

// The user's locale (ICU's default, from the environment), like the rest of the desktop.
// A session without a language of its own (the C or POSIX locale of a bare session or a
// service) sorts as the program's own language reads, Simplified Chinese.
icu::Locale sortingLocale() {
    const icu::Locale& locale = icu::Locale::getDefault();
    const std::string name = locale.getName();
    if (locale.getLanguage()[0] == '\0' || name == "en_US_POSIX" || name == "c" || name == "C") {
        return icu::Locale("zh_Hans");
    }
    return locale;
}

struct CachedCollator {
    std::string localeName;
    std::unique_ptr<icu::Collator> collator;
};

icu::Collator* collatorForThisThread() {
    // A collator is not safe to share between threads; each thread keeps its own, made
    // again when the default locale changes.
    thread_local CachedCollator cached;
    const icu::Locale locale = sortingLocale();
    if (cached.collator && cached.localeName == locale.getName()) return cached.collator.get();
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::Collator> collator(icu::Collator::createInstance(locale, status));
    if (U_FAILURE(status) || !collator) {
        status = U_ZERO_ERROR;
        collator.reset(icu::Collator::createInstance(icu::Locale::getRoot(), status));
    }
    if (U_FAILURE(status) || !collator) return nullptr;
    collator->setAttribute(UCOL_NUMERIC_COLLATION, UCOL_ON, status);
    cached.localeName = locale.getName();
    cached.collator = std::move(collator);
    return cached.collator.get();
}

}  // namespace

int compareLocalized(std::string_view a, std::string_view b) {
    icu::Collator* collator = collatorForThisThread();
    if (!collator) return a.compare(b);
    UErrorCode status = U_ZERO_ERROR;
    auto result = collator->compareUTF8(icu::StringPiece(a.data(), static_cast<int32_t>(a.size())),
                                        icu::StringPiece(b.data(), static_cast<int32_t>(b.size())), status);
    if (U_FAILURE(status)) return a.compare(b);
    return static_cast<int>(result);
}

}  // namespace corvantine::collation
