#pragma once
// Text helpers with the two case foldings the program needs:
//   UpperCase/LowerCase/SameText/CompareText fold the letters a–z only;
//   AnsiUpperCase/AnsiLowerCase/AnsiSameText/AnsiCompareText fold every
//   Unicode letter (Cyrillic included).
// Positions and lengths are in UTF-16 code units, as QString counts them.

#include <QString>
#include <QStringList>

namespace dunel {

QString UpperCase(const QString& s);
QString LowerCase(const QString& s);
bool SameText(const QString& a, const QString& b);
int CompareText(const QString& a, const QString& b); // <0, 0, >0; ordinal after folding a–z
int CompareStr(const QString& a, const QString& b);  // <0, 0, >0; ordinal

QString AnsiUpperCase(const QString& s);
QString AnsiLowerCase(const QString& s);
bool AnsiSameText(const QString& a, const QString& b);
int AnsiCompareText(const QString& a, const QString& b);
int AnsiCompareStr(const QString& a, const QString& b);

// Case-insensitive (a–z) search helpers.
bool StartsText(const QString& prefix, const QString& text);
bool EndsText(const QString& suffix, const QString& text);
bool ContainsText(const QString& text, const QString& sub);

// Delphi-style positions: 1-based, 0 when not found.
int Pos(const QString& sub, const QString& s, int offset = 1);
QString Copy(const QString& s, int index1, int count);

QString Trim(const QString& s);       // removes characters <= ' ' at both ends
QString TrimLeft(const QString& s);
QString TrimRight(const QString& s);

QString StringOfChar(QChar c, int count);
QString StringReplaceAll(const QString& s, const QString& from, const QString& to, bool ignoreCase = false);

} // namespace dunel
