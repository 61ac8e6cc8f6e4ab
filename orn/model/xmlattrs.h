#pragma once
// Reading the model's stored XML: an attribute's text without adding it.

#include "foundation/xml/xmltypes.h"

#include <QString>

namespace dunel {

// The attribute's text, or "" when the node has none of that name (GetAttrs
// would add it).
inline QString AttrText(const ILyxXmlNodePtr& aNode, const QString& aName) {
    return aNode->HasAttribute(aName) ? aNode->GetAttrs(aName) : QString();
}

} // namespace dunel
