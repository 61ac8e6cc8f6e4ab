#pragma once
// XML steps shared by indicators and style sets: optional integer
// attributes of stored dashboards and styles (outside input: a value that
// is no number takes its default with a warning in the log), and the
// variant element of a user's customisation node.

#include "foundation/xml/xmltypes.h"

#include <QString>

namespace dunel {

// The attribute's integer value (decimal, "$" or "0x" hexadecimal); aDefault
// when the node has no such attribute, and also, with a warning naming
// aWhat, when its text is no number.
int32_t ReadIntAttr(const ILyxXmlNodePtr& aNode, const QString& aName, int32_t aDefault, const QString& aWhat);
// The same with the result whether the attribute held a number.
bool TryReadIntAttr(const ILyxXmlNodePtr& aNode, const QString& aName, int32_t& aValue, const QString& aWhat);

// Writes aValue into the attribute, or removes the attribute when aWrite is false.
void WriteIntAttr(const ILyxXmlNodePtr& aNode, const QString& aName, int32_t aValue, bool aWrite);

// The element of aCustomizeNode that keeps the variant aAddName of a
// customisation: with an empty name the first element child without "n"
// (or with an empty one), else the first whose "n" equals the name. A new
// child "a" (with "n" = the name unless it is empty) when none matches;
// none without a customisation node.
ILyxXmlNodePtr CustomizeVariantNode(const ILyxXmlNodePtr& aCustomizeNode, const QString& aAddName);

} // namespace dunel
