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
bool XmlEntityChar(QStringView name, char16_t& ch);
// The entity name of a character; empty text when it has none.
QString XmlEntityName(char16_t ch);

// Every character that has an entity becomes "&name;"; all others stay.
QString EscapeXmlText(const QString& text);
void AppendEscapedXml(TXmlOut& out, QStringView text);
// Named and numeric references back to characters; anything unresolvable
// is kept as written.
QString UnescapeXmlText(QStringView text);
void UnescapeXmlInPlace(QString& text);

} // namespace dunel
