#include "foundation/utils.h"

#include "foundation/format.h"
#include "foundation/strings.h"

namespace dunel {

void RaiseNotAssigned(const QString& context, const QString& argumentName) {
    throw ENotAssigned(Format(QStringLiteral("%s: \"%s\" not assigned!"), {context, argumentName}));
}

int8_t CompareByteArrays(const TBytes& a, const TBytes& b) {
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i)
        if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
    if (a.size() == b.size()) return 0;
    return a.size() < b.size() ? -1 : 1;
}

namespace {

inline bool IsDigit(QChar c) { return c >= u'0' && c <= u'9'; }

// A run of decimal digits as a signed 32-bit value; false when it overflows.
bool RunToInt(const QString& s, int from, int to, int64_t& value) {
    value = 0;
    for (int k = from; k < to; ++k) {
        value = value * 10 + (s[k].unicode() - u'0');
        if (value > 2147483647) return false;
    }
    return true;
}

} // namespace

int32_t CompareNatural(const QString& a, const QString& b) {
    int i = 0, j = 0;
    int result = 0;
    const int na = a.size(), nb = b.size();
    while (i < na && j < nb && result == 0) {
        const int si = i, sj = j;
        while (i < na && IsDigit(a[i])) ++i;
        while (j < nb && IsDigit(b[j])) ++j;
        int64_t va, vb;
        if (i > si && j > sj && RunToInt(a, si, i, va) && RunToInt(b, sj, j, vb)) {
            if (va < vb) result = -1;
            else if (va > vb) result = 1;
        } else if (j > i) {
            result = 1;
        } else if (j < i) {
            result = -1;
        } else if (i < na && j < nb) {
            if (a[i] < b[j]) result = -1;
            else if (a[i] > b[j]) result = 1;
        }
        ++i;
        ++j;
    }
    return result;
}

void SortNatural(QStringList& items) {
    std::stable_sort(items.begin(), items.end(), [](const QString& x, const QString& y) { return CompareNatural(x, y) < 0; });
}

bool CharInStr(QChar c, const QString& text) { return text.contains(c); }

int IndexOfStr(const QStringList& items, const QString& text, bool ignoreCase) {
    for (int i = 0; i < items.size(); ++i) {
        if (ignoreCase && SameText(items[i], text)) return i;
        if (items[i] == text) return i;
    }
    return -1;
}

QString JoinStrings(const QStringList& items, const QString& separator) { return items.join(separator); }

} // namespace dunel
