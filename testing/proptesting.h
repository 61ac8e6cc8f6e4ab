#pragma once
// For the tests of the custom properties: XML elements written on one line
// and read back from text, and a constants provider as the firmware keeps
// one.

#include "formula/imodconsts.h"
#include "foundation/interfaced.h"
#include "foundation/xml/xmlnodes.h"
#include "foundation/xml/xmltext.h"

namespace dunel {

inline QString OneLine(const ILyxXmlNodePtr& aNode) { return NodeToXmlText(aNode, -1, QString(), QString()); }

inline ILyxXmlNodePtr Parse(const QString& aText) {
    auto node = std::make_shared<TLyxXmlNode>(QStringLiteral("x"));
    LoadNodeFromXmlText(node, aText, true);
    return node;
}

// Groups are the children of an element "cs"; a group is found by its "n".
class TTestConstsProvider : public IConstsProvider, public TInterfacedObject {
public:
    ILyxXmlNodePtr root = std::make_shared<TLyxXmlNode>(QStringLiteral("cs"));
    int32_t GetCount() override { return root->ChildNodes()->Count(); }
    ILyxXmlNodePtr GetXMLNodeByIndex(int32_t aIndex) override { return root->ChildNodes()->Get(aIndex); }
    ILyxXmlNodePtr GetXMLNodeByName(const QString& aName) override {
        for (const auto& child : root->ChildNodes()->ToArray())
            if (child->NodeType() == ntElement && child->HasAttribute("n") && child->GetAttrs("n") == aName) return child;
        return nullptr;
    }
    void CopyFrom(const ILyxXmlNodePtr& aXML) override { root->Assign(aXML); }
    ILyxXmlNodePtr GetRoot() override { return root; }
};

} // namespace dunel
