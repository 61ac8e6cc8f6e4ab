/*
 * Compares byte arrays and text, sorts and searches string lists, and raises the error for an
 * argument that is null. Natural order rests on one walk through both texts, which reads digit
 * runs as numbers through RunToInt. The list sort uses only the sign of that walk's result.
 */
#include "foundation/utils.h"

#include "foundation/format.h"
#include "foundation/strings.h"

namespace dunel {

void RaiseNotAssigned(const QString& aContext, const QString& aArgumentName) {
    throw ENotAssigned(Format(QStringLiteral("%s: \"%s\" not assigned!"), {aContext, aArgumentName}));
}

// The first differing byte decides before length does: {1, 3} against {1, 2, 3} gives 1. Only when
// one array is a prefix of the other does the shorter come first.
int8_t CompareByteArrays(const TBytes& aLeft, const TBytes& aRight) {
    const size_t n = std::min(aLeft.size(), aRight.size());
    for (size_t i = 0; i < n; ++i)
        if (aLeft[i] != aRight[i]) return aLeft[i] < aRight[i] ? -1 : 1;
    if (aLeft.size() == aRight.size()) return 0;
    return aLeft.size() < aRight.size() ? -1 : 1;
}

namespace {

inline bool IsDigit(QChar aChar) { return aChar >= u'0' && aChar <= u'9'; }

// A run of decimal digits as a signed 32-bit value; false when it overflows.
bool RunToInt(const QString& aText, int aFrom, int aTo, int64_t& aValue) {
    aValue = 0;
    for (int k = aFrom; k < aTo; ++k) {
        aValue = aValue * 10 + (aText[k].unicode() - u'0');
        // Checked after each digit, so aValue is at most 2147483647 before the next multiplication
        // and the 64-bit sum cannot overflow however long the run.
        if (aValue > 2147483647) return false;
    }
    return true;
}

} // namespace

int32_t CompareNatural(const QString& aLeft, const QString& aRight) {
    int i = 0, j = 0;
    int result = 0;
    const int na = aLeft.size(), nb = aRight.size();
    while (i < na && j < nb && result == 0) {
        const int si = i, sj = j;
        while (i < na && IsDigit(aLeft[i])) ++i;
        while (j < nb && IsDigit(aRight[j])) ++j;
        int64_t va, vb;
        if (i > si && j > sj && RunToInt(aLeft, si, i, va) && RunToInt(aRight, sj, j, vb)) {
            if (va < vb) result = -1;
            else if (va > vb) result = 1;
        } else if (j > i) {
            result = 1;
        } else if (j < i) {
            result = -1;
        } else if (i < na && j < nb) {
            if (aLeft[i] < aRight[j]) result = -1;
            else if (aLeft[i] > aRight[j]) result = 1;
        }
        // Steps past the character just compared, or past the one after two equal numbers, which
        // is not compared at all: 1a and 1b give 0.
        ++i;
        ++j;
    }
    return result;
}

void SortNatural(QStringList& aItems) {
    std::stable_sort(aItems.begin(), aItems.end(), [](const QString& aX, const QString& aY) { return CompareNatural(aX, aY) < 0; });
}

bool CharInStr(QChar aChar, const QString& aText) { return aText.contains(aChar); }

int IndexOfStr(const QStringList& aItems, const QString& aText, bool aIgnoreCase) {
    // The lowest matching index wins, so later duplicates are not reported.
    for (int i = 0; i < aItems.size(); ++i) {
        if (aIgnoreCase && SameText(aItems[i], aText)) return i;
        if (aItems[i] == aText) return i;
    }
    return -1;
}

QString JoinStrings(const QStringList& aItems, const QString& aSeparator) { return aItems.join(aSeparator); }

} // namespace dunel
