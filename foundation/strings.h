#pragma once
// Text helpers with the two case foldings the program needs:
//   UpperCase/LowerCase/SameText/CompareText fold the letters a–z only;
//   AnsiUpperCase/AnsiLowerCase/AnsiSameText/AnsiCompareText fold every
//   Unicode letter (Cyrillic included).
// Positions and lengths are in UTF-16 code units, as QString counts them.

#include <QString>
#include <QStringList>

namespace dunel {

QString UpperCase(const QString& aText);
QString LowerCase(const QString& aText);
bool SameText(const QString& aLeft, const QString& aRight);
int CompareText(const QString& aLeft, const QString& aRight); // <0, 0, >0; ordinal after folding a–z
int CompareStr(const QString& aLeft, const QString& aRight);  // <0, 0, >0; ordinal

QString AnsiUpperCase(const QString& aText);
QString AnsiLowerCase(const QString& aText);
bool AnsiSameText(const QString& aLeft, const QString& aRight);
// A key two texts share exactly when AnsiSameText takes them as the same
// (their letters folded): for indexing names by it. Quick for the letters
// of the program's texts.
QString AnsiSameTextKey(const QString& aText);
int AnsiCompareText(const QString& aLeft, const QString& aRight);
int AnsiCompareStr(const QString& aLeft, const QString& aRight);

// Case-insensitive (a–z) search helpers.
bool StartsText(const QString& aPrefix, const QString& aText);
bool EndsText(const QString& aSuffix, const QString& aText);
bool ContainsText(const QString& aText, const QString& aSub);

// Delphi-style positions: 1-based, 0 when not found.
int Pos(const QString& aSub, const QString& aText, int aOffset = 1);
QString Copy(const QString& aText, int aIndex1, int aCount);

QString Trim(const QString& aText);       // removes characters <= ' ' at both ends
QString TrimLeft(const QString& aText);
QString TrimRight(const QString& aText);

QString StringOfChar(QChar aChar, int aCount);

// The value of a digit of a number in aBase (2 to 36): 0-9, then the letters
// a-z of either case; -1 for any other character or a digit too large.
int DigitValue(QChar aChar, int aBase);
inline int HexDigitValue(QChar aChar) { return DigitValue(aChar, 16); }
QString StringReplaceAll(const QString& aText, const QString& aFrom, const QString& aTo, bool aIgnoreCase = false);

} // namespace dunel
