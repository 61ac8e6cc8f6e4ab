/*
 * Keeps a tree of captioned groups in which each group holds its own sub-list, and loads, saves
 * and searches it by recursion between list and group. Lists own their groups while a group refers
 * back to its list weakly, so the two do not keep each other alive. One identity provider is
 * handed down the whole tree.
 */
#include "orn/rules/groups.h"
#include "orn/rules/xmlnames.h"

#include "customprops/propxml.h"
#include "foundation/utils.h"
#include "foundation/xml/xmlnodes.h"

namespace dunel {

namespace {
const QString kGs = QStringLiteral("gs");
} // namespace

TGroups::TGroups(TIdentityProviderPtr aIdentityProvider)
    : TInterfacedList<IGroup>(dupAccept), fIdentityProvider(std::move(aIdentityProvider)) {
    // Checks the member because the parameter has already been moved from.
    CheckAssigned(fIdentityProvider, QStringLiteral("TGroups"), QStringLiteral("aIdentityProvider"));
}

// The group is neither added nor given an ID here: NewGroup draws a fresh one, LoadData takes it
// from the node.
std::shared_ptr<TGroup> TGroups::MakeGroup() { return std::make_shared<TGroup>(SelfAs<IGroups>(), fIdentityProvider); }

IGroupPtr TGroups::NewGroup() {
    auto group = MakeGroup();
    group->SetID(fIdentityProvider->GetID());
    Add(group);
    return group;
}

// Searches depth first, so a group's descendants come before its next sibling, and with duplicate
// IDs the first in that order wins.
IGroupPtr TGroups::FindGroupByID(int32_t aID) {
    for (const IGroupPtr& g : ToArray()) {
        if (g->ID() == aID) return g;
        if (IGroupPtr found = g->SubGroups()->FindGroupByID(aID)) return found;
    }
    return nullptr;
}

IGroupPtr TGroups::FindGroupByCaption(const QString& aCaption) {
    for (const IGroupPtr& g : ToArray()) {
        if (g->Caption() == aCaption) return g;
        if (IGroupPtr found = g->SubGroups()->FindGroupByCaption(aCaption)) return found;
    }
    return nullptr;
}

void TGroups::LoadData(const ILyxXmlNodePtr& aDataNode) {
    Clear();
    for (const ILyxXmlNodePtr& child : aDataNode->ChildNodes()->ToArray()) {
        // Skips text and comments; any element is read as a group, whatever its name.
        if (child->NodeType() != ntElement) continue;
        auto group = MakeGroup();
        group->LoadData(child);
        Add(group);
    }
}

void TGroups::SaveData(const ILyxXmlNodePtr& aDataNode) {
    propxml::RemoveChildren(aDataNode);
    for (const IGroupPtr& g : ToArray()) g->SaveData(aDataNode->AddElement(QStringLiteral("g")));
}

TGroup::TGroup(const std::shared_ptr<IGroups>& aOwner, TIdentityProviderPtr aIdentityProvider)
    : fOwner(aOwner), fSubGroups(std::make_shared<TGroups>(std::move(aIdentityProvider))) {}

void TGroup::LoadData(const ILyxXmlNodePtr& aDataNode) {
    // A missing ID loads as 0, so several groups may share it.
    fID = propxml::Has(aDataNode, propxml::kID) ? aDataNode->GetAttrInt(propxml::kID) : 0;
    fCaption = propxml::Has(aDataNode, kRulesXmlC) ? aDataNode->GetAttrs(kRulesXmlC) : QString();
    if (const ILyxXmlNodePtr gs = propxml::Child(aDataNode, kGs)) fSubGroups->LoadData(gs);
}

void TGroup::SaveData(const ILyxXmlNodePtr& aDataNode) {
    aDataNode->SetAttrInt(propxml::kID, fID);
    aDataNode->SetAttrs(kRulesXmlC, fCaption);
    // The container element is written only when there are sub-groups.
    if (fSubGroups->Count() > 0) fSubGroups->SaveData(propxml::ForceChild(aDataNode, kGs));
}

void TGroup::Delete() {
    // Does nothing once the owning list is gone.
    if (const IGroupsPtr owner = fOwner.lock()) owner->Remove(SelfAs<IGroup>());
}

} // namespace dunel
