#include "runtime/Collation.h"

#include <unicode/coll.h>
#include <unicode/locid.h>

#include <memory>

namespace corvantine::collation {
namespace {
std::unique_ptr<icu::Collator> makeCollator() {
    UErrorCode status = U_ZERO_ERROR;
    // The user's locale (ICU's default, from the environment), like the rest of the desktop.
    std::unique_ptr<icu::Collator> collator(icu::Collator::createInstance(icu::Locale::getDefault(), status));
    if (U_FAILURE(status) || !collator) return nullptr;
    collator->setAttribute(UCOL_NUMERIC_COLLATION, UCOL_ON, status);
    return collator;
}
}  // namespace

int compareLocalized(std::string_view a, std::string_view b) {
    // A collator is not safe to share between threads; each thread keeps its own.
    thread_local std::unique_ptr<icu::Collator> collator = makeCollator();
    if (!collator) return a.compare(b);
    UErrorCode status = U_ZERO_ERROR;
    auto result = collator->compareUTF8(icu::StringPiece(a.data(), static_cast<int32_t>(a.size())),
                                        icu::StringPiece(b.data(), static_cast<int32_t>(b.size())), status);
    if (U_FAILURE(status)) return a.compare(b);
    return static_cast<int>(result);
}

}  // namespace corvantine::collation
