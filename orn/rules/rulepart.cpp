/*
 * Moves a rule part's settings between its property set and its XML element, leaving the part's
 * own data to the caller.
 */
#include "orn/rules/rulepart.h"

#include "foundation/lockers.h"
#include "foundation/xml/xmltypes.h"
#include "orn/rules/xmlnames.h"

namespace dunel {

void LoadRulePart(ICustomXMLProperties& aProps, const ILyxXmlNodePtr& aNode, const std::function<void()>& aLoadOwn) {
    // Declared first, so it is destroyed last, after aLoadOwn.
    const TUpdateScope update(aProps);
    aProps.LoadFromXMLNode(aNode);
    aLoadOwn();
}

void SaveRulePart(ICustomXMLProperties& aProps, const QString& aXmlCn, const ILyxXmlNodePtr& aNode) {
    aNode->SetAttrs(kRulesXmlCn, aXmlCn);
    aProps.SaveToXMLNode(aNode);
}

} // namespace dunel
