#pragma once

#include <algorithm>
#include <string_view>
#include <vector>

namespace corvantine::collation {

/// Compares two UTF-8 texts the way the desktop sorts names for people: by the ICU
/// collation of the user's locale (ICU's default locale; Simplified Chinese when the
/// session has no language, as under the C locale), with numbers compared by value
/// ("声音 2" before "声音 10"). Negative, zero or positive. Any thread.
int compareLocalized(std::string_view a, std::string_view b);

/// Sorts `items` by `key(item)` with `compareLocalized`; items with equal keys keep their
/// order.
template <class T, class Key>
void stableSortLocalized(std::vector<T>& items, Key key) {
    std::stable_sort(items.begin(), items.end(),
                     [&](const T& a, const T& b) { return compareLocalized(key(a), key(b)) < 0; });
}

}  // namespace corvantine::collation
