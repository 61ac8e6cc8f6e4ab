/*
 * Reads, writes and clears optional integer attributes, so that a bad number costs a log warning
 * and not a failed load, and finds or makes the child element of one customisation variant.
 */
#include "indicators/framework/indicatorxml.h"

#include "customprops/propxml.h"
#include "foundation/formatsettings.h"
#include "foundation/logger.h"

namespace dunel {

// aValue is written only on success, so what the caller preset survives both a missing attribute
// and an unreadable text.
bool TryReadIntAttr(const ILyxXmlNodePtr& aNode, const QString& aName, int32_t& aValue, const QString& aWhat) {
    if (!aNode->HasAttribute(aName)) return false;
    const QString text = aNode->GetAttrs(aName);
    int32_t value = 0;
    if (!TryStrToInt(text, value)) {
        GetLogger()->Warn(QStringLiteral("%s: атрибут \"%s\" не является числом (\"%s\"), он пропущен"), {aWhat, aName, text}, {});
        return false;
    }
    aValue = value;
    return true;
}

int32_t ReadIntAttr(const ILyxXmlNodePtr& aNode, const QString& aName, int32_t aDefault, const QString& aWhat) {
    int32_t value = aDefault;
    return TryReadIntAttr(aNode, aName, value, aWhat) ? value : aDefault;
}

void WriteIntAttr(const ILyxXmlNodePtr& aNode, const QString& aName, int32_t aValue, bool aWrite) {
    if (aWrite) aNode->SetAttrInt(aName, aValue);
    else propxml::RemoveAttr(aNode, aName);
}

ILyxXmlNodePtr CustomizeVariantNode(const ILyxXmlNodePtr& aCustomizeNode, const QString& aAddName) {
    if (!aCustomizeNode) return nullptr;
    for (const ILyxXmlNodePtr& child : propxml::ElementChildren(aCustomizeNode))
        if (propxml::AttrText(child, propxml::kN) == aAddName) return child;
    // A lookup can therefore change the document: an unknown name leaves a new child behind, and a
    // later call with that name returns it.
    const ILyxXmlNodePtr variant = aCustomizeNode->AddElement(QStringLiteral("a"));
    if (!aAddName.isEmpty()) variant->SetAttrs(propxml::kN, aAddName);
    return variant;
}

} // namespace dunel
