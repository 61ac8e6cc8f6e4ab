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
[[noreturn]] void RaiseNotAssigned(const QString& aContext, const QString& aArgumentName);

template <typename P>
inline void CheckAssigned(const P& aObject, const QString& aContext, const QString& aArgumentName) {
    if (!aObject) RaiseNotAssigned(aContext, aArgumentName);
}

inline QString IfThenStr(bool aFlag, const QString& aWhenSet, const QString& aWhenClear) {
    return aFlag ? aWhenSet : aWhenClear;
}

inline QString IfEmpty(const QString& aValue, const QString& aDefault, const QString& aEmptyMarker = QString()) {
    return aValue == aEmptyMarker ? aDefault : aValue;
}

int8_t CompareByteArrays(const TBytes& aLeft, const TBytes& aRight);

// Digit-aware comparison for sorting names such as file2 < file10. It is not
// a strict weak ordering ('abc' = 'abc1' = 'abc2' but 'abc1' < 'abc2'), so
// sort with SortNatural / std::stable_sort only.
int32_t CompareNatural(const QString& aLeft, const QString& aRight);

// Merge-based sort by CompareNatural; safe with its inconsistent order.
template <typename T, typename KeyFn>
void SortNatural(std::vector<T>& aItems, KeyFn aKey) {
    std::stable_sort(aItems.begin(), aItems.end(),
                     [&](const T& aLeft, const T& aRight) { return CompareNatural(aKey(aLeft), aKey(aRight)) < 0; });
}
void SortNatural(QStringList& aItems);

bool CharInStr(QChar aChar, const QString& aText);
int IndexOfStr(const QStringList& aItems, const QString& aText, bool aIgnoreCase);
QString JoinStrings(const QStringList& aItems, const QString& aSeparator);

} // namespace dunel
