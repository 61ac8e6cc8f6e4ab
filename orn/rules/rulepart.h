#pragma once
// The element of a rule condition or a rule action in a rule set: "cn"
// names its class, its settings are the element's children, and the part
// may keep more of its own in the element. One reading and one writing for
// both kinds of part.

#include "customprops/interfaces.h"

#include <QString>
#include <functional>

namespace dunel {

// The settings from aNode, then aLoadOwn, with the settings' change
// notices held back until both are done (also when one raises).
void LoadRulePart(ICustomXMLProperties& aProps, const ILyxXmlNodePtr& aNode, const std::function<void()>& aLoadOwn);
// "cn" = aXmlCn and the settings into aNode; the part writes its own after.
void SaveRulePart(ICustomXMLProperties& aProps, const QString& aXmlCn, const ILyxXmlNodePtr& aNode);

} // namespace dunel
