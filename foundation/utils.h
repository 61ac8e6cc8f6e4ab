#pragma once
// Core routines used everywhere: argument checks, text choice, byte-array
// and natural comparison, simple string-array helpers.

#include "foundation/exceptions.h"
#include "foundation/types.h"

#include <QString>
#include <QStringList>
#include <algorithm>
#include <memory>
#include <vector>

namespace dunel {

// Raises ENotAssigned "<context>: "<name>" not assigned!" when the object is null.
[[noreturn]] void RaiseNotAssigned(const QString& context, const QString& argumentName);

template <typename P>
inline void CheckAssigned(const P& object, const QString& context, const QString& argumentName) {
    if (!object) RaiseNotAssigned(context, argumentName);
}

inline QString IfThenStr(bool flag, const QString& whenSet, const QString& whenClear) {
    return flag ? whenSet : whenClear;
}

inline QString IfEmpty(const QString& value, const QString& def, const QString& emptyMarker = QString()) {
    return value == emptyMarker ? def : value;
}

int8_t CompareByteArrays(const TBytes& a, const TBytes& b);

// Digit-aware comparison for sorting names such as file2 < file10. It is not
// a strict weak ordering ('abc' = 'abc1' = 'abc2' but 'abc1' < 'abc2'), so
// sort with SortNatural / std::stable_sort only.
int32_t CompareNatural(const QString& a, const QString& b);

// Merge-based sort by CompareNatural; safe with its inconsistent order.
template <typename T, typename KeyFn>
void SortNatural(std::vector<T>& items, KeyFn key) {
    std::stable_sort(items.begin(), items.end(),
                     [&](const T& x, const T& y) { return CompareNatural(key(x), key(y)) < 0; });
}
void SortNatural(QStringList& items);

bool CharInStr(QChar c, const QString& text);
int IndexOfStr(const QStringList& items, const QString& text, bool ignoreCase);
QString JoinStrings(const QStringList& items, const QString& separator);

} // namespace dunel
