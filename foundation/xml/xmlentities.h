#pragma once
// Character escaping of XML text with the named entities of HTML 4.01 and
// "&apos;". The tables are built once while the program starts and are only
// read afterwards, so every routine here is safe on several threads.

#include "foundation/xml/xmlout.h"

#include <QString>
#include <QStringView>

namespace dunel {

// Number of named entities (the tables XmlEntityChars and XmlEntityNames).
int XmlEntityCount();
// The character of a named entity, name compared exactly.
bool XmlEntityChar(QStringView aName, char16_t& aChar);
// The entity name of a character; empty text when it has none.
QString XmlEntityName(char16_t aChar);

// Whether the code unit at aIndex is half of a surrogate pair standing
// alone, which no encoding of the text can hold.
inline bool IsLoneSurrogate(QStringView aText, qsizetype aIndex) {
    const char16_t c = aText[aIndex].unicode();
    if (c >= 0xD800 && c <= 0xDBFF) return aIndex + 1 == aText.size() || !aText[aIndex + 1].isLowSurrogate();
    if (c >= 0xDC00 && c <= 0xDFFF) return aIndex == 0 || !aText[aIndex - 1].isHighSurrogate();
    return false;
}

// Whether XML 1.0 allows the code unit: no control character but tab, line
// feed and carriage return, nor U+FFFE or U+FFFF. (Surrogates are judged
// in pairs: IsLoneSurrogate.)
constexpr bool IsXmlUnit(char16_t aC) { return aC >= 0x20 ? aC < 0xFFFE : aC == 0x09 || aC == 0x0A || aC == 0x0D; }
// A character XML 1.0 does not allow, not even as a reference, is read and
// written as U+FFFD, the replacement character: then what is written is
// XML for every reader, and reads back as it was written.
void ReplaceNonXmlChars(QString& aText);

// Every character that has an entity becomes "&name;"; one that XML does
// not allow becomes U+FFFD; all others stay.
QString EscapeXmlText(const QString& aText);
// The same in UTF-8, appended to the writer's output.
void AppendEscapedXml(TXmlOut& aOut, QStringView aText);
// Or written at aOut, which has room for kMaxEscapedXmlUnitBytes bytes per
// unit of the text; returns the end.
constexpr size_t kMaxEscapedXmlUnitBytes = 10; // "&thetasym;"
char* WriteEscapedXmlUtf8(char* aOut, QStringView aText);
// The text in UTF-8 as it is, but a character XML does not allow becomes
// U+FFFD.
void AppendUtf8(TXmlOut& aOut, QStringView aText);
// Or written at aOut, with room for kMaxUtf8UnitBytes per unit.
constexpr size_t kMaxUtf8UnitBytes = 3;
char* WriteXmlUtf8(char* aOut, QStringView aText);
// Named and numeric references back to characters; anything unresolvable
// is kept as written, and a reference to a character XML does not allow
// gives U+FFFD.
QString UnescapeXmlText(QStringView aText);
void UnescapeXmlInPlace(QString& aText);

} // namespace dunel
