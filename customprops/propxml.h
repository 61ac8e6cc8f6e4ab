#pragma once
// Small XML steps shared by the property trees and their records. Reading
// an attribute through the document model adds it when missing, so every
// optional attribute is tested first.

#include "foundation/xml/xmltypes.h"

#include <vector>

namespace dunel::propxml {

// Names of the stored formats that several units share.
inline const QString kN = QStringLiteral("n");   // a name
inline const QString kV = QStringLiteral("v");   // a value
inline const QString kT = QStringLiteral("t");   // a type or theme
inline const QString kID = QStringLiteral("id"); // an identifier
inline const QString kCC = QStringLiteral("cc"); // may be customised
inline const QString kPS = QStringLiteral("ps"); // a property sub-tree
inline const QString kRR = QStringLiteral("rr"); // a property's records

inline bool Has(const ILyxXmlNodePtr& aNode, const QString& aName) { return aNode->HasAttribute(aName); }

inline void RemoveAttr(const ILyxXmlNodePtr& aNode, const QString& aName) {
    if (aNode->HasAttribute(aName)) aNode->Attributes()->DeleteByName(aName);
}

// The first child element of that name, or null; nothing is made.
inline ILyxXmlNodePtr Child(const ILyxXmlNodePtr& aNode, const QString& aName) {
    return aNode->HasChildNode(aName) ? aNode->ChildNodes()->FindByNodeName(aName) : nullptr;
}

// The first child element of that name, made when missing.
inline ILyxXmlNodePtr ForceChild(const ILyxXmlNodePtr& aNode, const QString& aName) {
    return aNode->ChildNodes()->GetItems(aName);
}

inline void RemoveChildren(const ILyxXmlNodePtr& aNode) {
    if (aNode->HasChildNodes()) aNode->ChildNodes()->Clear();
}

// The text of an optional attribute; empty when it is missing.
inline QString AttrText(const ILyxXmlNodePtr& aNode, const QString& aName) {
    return Has(aNode, aName) ? aNode->GetAttrs(aName) : QString();
}

// The child elements of a node in order (none for a null node); texts and
// comments between them are passed over.
inline std::vector<ILyxXmlNodePtr> ElementChildren(const ILyxXmlNodePtr& aNode) {
    std::vector<ILyxXmlNodePtr> result;
    if (!aNode || !aNode->HasChildNodes()) return result;
    for (const ILyxXmlNodePtr& child : aNode->ChildNodes()->ToArray())
        if (child->NodeType() == ntElement) result.push_back(child);
    return result;
}

// Removes an element made for content that did not come.
inline void DropIfEmpty(const ILyxXmlNodePtr& aNode) {
    if (!aNode->HasChildNodes()) aNode->Delete();
}

} // namespace dunel::propxml
