/*
 * Compares, searches, trims and replaces text, with one group of functions folding only ASCII
 * letters and another leaving the folding to Qt. The ASCII group rests on UpAscii and LowAscii,
 * which change one code unit into one code unit, so lengths and indexes stay the same after
 * folding; StringReplaceAll depends on that. The functions share no state and return new strings
 * or plain values.
 */
#include "foundation/strings.h"

namespace dunel {

namespace {
inline char16_t UpAscii(char16_t aChar) { return (aChar >= u'a' && aChar <= u'z') ? char16_t(aChar - 32) : aChar; }
inline char16_t LowAscii(char16_t aChar) { return (aChar >= u'A' && aChar <= u'Z') ? char16_t(aChar + 32) : aChar; }
// Reduces any difference to -1, 0 or 1, so callers may compare the results with these values.
inline int Sign(int aValue) { return (aValue > 0) - (aValue < 0); }
} // namespace

QString UpperCase(const QString& aText) {
    QString r = aText;
    for (QChar& c : r) c = QChar(UpAscii(c.unicode()));
    return r;
}

QString LowerCase(const QString& aText) {
    QString r = aText;
    for (QChar& c : r) c = QChar(LowAscii(c.unicode()));
    return r;
}

// The first differing unit decides, and after an equal common part the shorter text comes first:
// "ab" against "ABC" gives -1. Folding goes to upper case, so "_" (95) sorts after all letters a-z
// (65 to 90 once folded).
int CompareText(const QString& aLeft, const QString& aRight) {
    const int n = std::min(aLeft.size(), aRight.size());
    for (int i = 0; i < n; ++i) {
        const char16_t x = UpAscii(aLeft[i].unicode());
        const char16_t y = UpAscii(aRight[i].unicode());
        if (x != y) return x < y ? -1 : 1;
    }
    return Sign(aLeft.size() - aRight.size());
}

// Folding never changes the length, so texts of different sizes are ruled out without comparing
// them.
bool SameText(const QString& aLeft, const QString& aRight) { return aLeft.size() == aRight.size() && CompareText(aLeft, aRight) == 0; }

int CompareStr(const QString& aLeft, const QString& aRight) { return Sign(QString::compare(aLeft, aRight, Qt::CaseSensitive)); }

QString AnsiUpperCase(const QString& aText) { return aText.toUpper(); }
QString AnsiLowerCase(const QString& aText) { return aText.toLower(); }
bool AnsiSameText(const QString& aLeft, const QString& aRight) { return QString::compare(aLeft, aRight, Qt::CaseInsensitive) == 0; }

QString AnsiSameTextKey(const QString& aText) {
    // The comparison folds each character by itself: so does this, one
    // code unit at a time, leaving pairs of surrogates to Qt.
    QString key(aText.size(), Qt::Uninitialized);
    QChar* out = key.data();
    for (const QChar unit : aText) {
        const char16_t u = unit.unicode();
        if (u < 0x80) {
            *out++ = QChar(u >= u'A' && u <= u'Z' ? char16_t(u + 0x20) : u);
        } else if (unit.isSurrogate()) {
            // A surrogate pair folds as one character, so the key begun so far is dropped and Qt
            // folds the whole text.
            return aText.toCaseFolded();
        } else {
            *out++ = unit.toCaseFolded();
        }
    }
    return key;
}
int AnsiCompareText(const QString& aLeft, const QString& aRight) { return Sign(QString::compare(aLeft, aRight, Qt::CaseInsensitive)); }
// Ordinal, the same as CompareStr: no locale's sort order is applied.
int AnsiCompareStr(const QString& aLeft, const QString& aRight) { return Sign(QString::compare(aLeft, aRight, Qt::CaseSensitive)); }

bool StartsText(const QString& aPrefix, const QString& aText) {
    return aText.size() >= aPrefix.size() && SameText(aText.left(aPrefix.size()), aPrefix);
}

bool EndsText(const QString& aSuffix, const QString& aText) {
    return aText.size() >= aSuffix.size() && SameText(aText.right(aSuffix.size()), aSuffix);
}

bool ContainsText(const QString& aText, const QString& aSub) { return UpperCase(aText).contains(UpperCase(aSub)); }

int Pos(const QString& aSub, const QString& aText, int aOffset) {
    if (aSub.isEmpty() || aOffset < 1) return 0;
    // Converts to Qt's 0-based index and back; a failed search gives -1 + 1 = 0. Pos("b", "abcb",
    // 3) searches from index 2, finds 3 and returns 4.
    return aText.indexOf(aSub, aOffset - 1) + 1;
}

QString Copy(const QString& aText, int aIndex1, int aCount) {
    // A start before the text moves to 1 without shortening the count: Copy("abcd", -1, 2) gives
    // "ab".
    if (aIndex1 < 1) aIndex1 = 1;
    if (aCount <= 0 || aIndex1 > aText.size()) return QString();
    return aText.mid(aIndex1 - 1, aCount);
}

QString TrimLeft(const QString& aText) {
    int i = 0;
    while (i < aText.size() && aText[i].unicode() <= u' ') ++i;
    return aText.mid(i);
}

QString TrimRight(const QString& aText) {
    int j = aText.size();
    while (j > 0 && aText[j - 1].unicode() <= u' ') --j;
    return aText.left(j);
}

QString Trim(const QString& aText) { return TrimRight(TrimLeft(aText)); }

QString StringOfChar(QChar aChar, int aCount) { return aCount > 0 ? QString(aCount, aChar) : QString(); }

QString StringReplaceAll(const QString& aText, const QString& aFrom, const QString& aTo, bool aIgnoreCase) {
    // An empty aFrom would match at every step of the loop below without moving i, and the loop
    // would not end.
    if (aFrom.isEmpty()) return aText;
    if (!aIgnoreCase) {
        QString r = aText;
        return r.replace(aFrom, aTo, Qt::CaseSensitive);
    }
    // The search runs on folded copies, while the output is cut from aText at the same indexes, so
    // the text between matches keeps its case.
    const QString us = UpperCase(aText);
    const QString uf = UpperCase(aFrom);
    QString out;
    int i = 0;
    for (;;) {
        const int k = us.indexOf(uf, i);
        if (k < 0) break;
        out += QStringView(aText).mid(i, k - i);
        out += aTo;
        // Going on behind the match keeps matches from overlapping and leaves aTo unsearched:
        // replacing "aa" by "b" in "aaa" gives "ba".
        i = k + aFrom.size();
    }
    out += QStringView(aText).mid(i);
    return out;
}

int DigitValue(QChar aChar, int aBase) {
    const char16_t u = aChar.unicode();
    int value = -1;
    if (u >= u'0' && u <= u'9') value = u - u'0';
    else if (u >= u'a' && u <= u'z') value = u - u'a' + 10;
    else if (u >= u'A' && u <= u'Z') value = u - u'A' + 10;
    // Also passes on the -1 of a character that is no digit. In base 16, "f" gives 15, while "g"
    // gives 16 and is refused.
    return value < aBase ? value : -1;
}

} // namespace dunel
