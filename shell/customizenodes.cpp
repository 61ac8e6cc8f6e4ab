/*
 * Finds the node for a package, user, configuration or indicator below the customisation root, and
 * makes what is missing on the way, so even a lookup can change the document. CustomizeConfigNode
 * gives the node that the indicator functions start from. Callers get nodes of the document
 * itself, not copies.
 */
#include "shell/customizenodes.h"

#include "customprops/propxml.h"
#include "foundation/exceptions.h"

namespace dunel {

using namespace propxml;

namespace {

const QString kUser = QStringLiteral("user");
const QString kCfg = QStringLiteral("cfg");
const QString kCs = QStringLiteral("cs");
const QString kC = QStringLiteral("c");

// The first element child whose "n" is aName (a child without "n" counts as
// unnamed when aUnnamedMatchesEmpty).
ILyxXmlNodePtr FindNamed(const ILyxXmlNodePtr& aNode, const QString& aName, bool aUnnamedMatchesEmpty) {
    // Only "n" is compared, not the element's name. For an empty aName, <cfg n="day"/> is passed
    // over and a following <cfg/> matches.
    for (const ILyxXmlNodePtr& child : ElementChildren(aNode)) {
        if (Has(child, kN)) {
            if (child->GetAttrs(kN) == aName) return child;
        } else if (aUnnamedMatchesEmpty && aName.isEmpty()) {
            return child;
        }
    }
    return nullptr;
}

} // namespace

ILyxXmlNodePtr CustomizeFirmwareNode(const ILyxXmlNodePtr& aRoot, const QString& aFirmwareID) {
    const QString name = QStringLiteral("m") + aFirmwareID;
    if (const ILyxXmlNodePtr node = Child(aRoot, name)) return node;
    const ILyxXmlNodePtr node = aRoot->AddElement(name);
    if (const ILyxXmlNodePtr def = Child(aRoot, kCustomizeDefaultNode)) {
        node->Assign(def);
        // The name is set after the copy, so the node cannot be left as "__def" and missed by the
        // next lookup.
        node->SetNodeName(name);
    }
    return node;
}

ILyxXmlNodePtr CustomizeConfigNode(const ILyxXmlNodePtr& aRoot, const QString& aFirmwareID, const QString& aUserName,
                                   const QString& aUserConfigName) {
    // Checked before anything is made; an empty ID would otherwise give a node named just "m".
    if (aFirmwareID.isEmpty()) throw Exception(QStringLiteral("Firmware not assigned!"));
    const ILyxXmlNodePtr firmware = CustomizeFirmwareNode(aRoot, aFirmwareID);
    // A user node gets its "n" even when the name is empty, so a child without one is no match.
    ILyxXmlNodePtr user = FindNamed(firmware, aUserName, false);
    if (!user) {
        user = firmware->AddElement(kUser);
        user->SetAttrs(kN, aUserName);
    }
    if (const ILyxXmlNodePtr config = FindNamed(user, aUserConfigName, true)) return config;
    const ILyxXmlNodePtr config = user->AddElement(kCfg);
    if (!aUserConfigName.isEmpty()) config->SetAttrs(kN, aUserConfigName);
    return config;
}

ILyxXmlNodePtr CustomizeIndicatorsNode(const ILyxXmlNodePtr& aConfigNode) {
    // Collected first, so the children are not changed while they are being walked.
    std::vector<ILyxXmlNodePtr> older;
    for (const ILyxXmlNodePtr& child : ElementChildren(aConfigNode))
        if (child->NodeName() == kC) older.push_back(child);
    const ILyxXmlNodePtr cs = ForceChild(aConfigNode, kCs);
    for (const ILyxXmlNodePtr& child : older) {
        const ILyxXmlNodePtr moved = cs->AddElement(kC);
        moved->Assign(child);
        moved->SetNodeName(kC);
    }
    // Deleted only once all copies exist, and from the last to the first, so a removal does not
    // shift those still to go.
    for (auto it = older.rbegin(); it != older.rend(); ++it) (*it)->Delete();
    return cs;
}

ILyxXmlNodePtr IndicatorCustomizeNode(const ILyxXmlNodePtr& aConfigNode, const QString& aName) {
    if (aName.isEmpty()) return nullptr;
    // Indexes the whole "cs" for one lookup; for many names keep one TIndicatorCustomizeNodes.
    return TIndicatorCustomizeNodes(aConfigNode).Node(aName);
}

TIndicatorCustomizeNodes::TIndicatorCustomizeNodes(const ILyxXmlNodePtr& aConfigNode) : fCs(CustomizeIndicatorsNode(aConfigNode)) {
    for (const ILyxXmlNodePtr& child : ElementChildren(fCs)) {
        if (child->NodeName() != kC) continue;
        // Two indicators of one name share the first node of that name.
        const QString name = AttrText(child, kN);
        if (!fByName.contains(name)) fByName.insert(name, child);
    }
}

ILyxXmlNodePtr TIndicatorCustomizeNodes::Node(const QString& aName) {
    if (aName.isEmpty()) return nullptr;
    if (const auto found = fByName.constFind(aName); found != fByName.constEnd()) return found.value();
    const ILyxXmlNodePtr node = fCs->AddElement(kC);
    node->SetAttrs(kN, aName);
    // Without this, asking for the name again would append a second node.
    fByName.insert(aName, node);
    return node;
}

void SaveDefaultCustomize(const ILyxXmlNodePtr& aRoot, const QString& aFirmwareID) {
    // A package without a node gets one here first, itself started from the old "__def".
    const ILyxXmlNodePtr firmware = CustomizeFirmwareNode(aRoot, aFirmwareID);
    const ILyxXmlNodePtr def = ForceChild(aRoot, kCustomizeDefaultNode);
    def->Assign(firmware);
    def->SetNodeName(kCustomizeDefaultNode);
}

} // namespace dunel
