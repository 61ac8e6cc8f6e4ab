#pragma once
// The groups of a rule set: a tree of captions that sorts rules in the
// editor. One identity provider numbers every group of a set. Main thread
// only.

#include "orn/rules/ruleinterfaces.h"

#include "foundation/interfaced.h"

namespace dunel {

class TGroups : public TInterfacedList<IGroup>, public virtual IGroups {
public:
    // ENotAssigned "aIdentityProvider" without one.
    explicit TGroups(TIdentityProviderPtr aIdentityProvider);

    TIdentityProviderPtr IdentityProvider() override { return fIdentityProvider; }
    IGroupPtr NewGroup() override;
    IGroupPtr FindGroupByID(int32_t aID) override;
    IGroupPtr FindGroupByCaption(const QString& aCaption) override;
    void LoadData(const ILyxXmlNodePtr& aDataNode) override;
    void SaveData(const ILyxXmlNodePtr& aDataNode) override;

private:
    std::shared_ptr<class TGroup> MakeGroup();

    TIdentityProviderPtr fIdentityProvider;
};

class TGroup : public virtual IGroup, public TInterfacedObject {
public:
    TGroup(const std::shared_ptr<IGroups>& aOwner, TIdentityProviderPtr aIdentityProvider);

    void SetID(int32_t aValue) override { fID = aValue; }
    int32_t ID() override { return fID; }
    QString Caption() override { return fCaption; }
    void SetCaption(const QString& aValue) override { fCaption = aValue; }
    void LoadData(const ILyxXmlNodePtr& aDataNode) override;
    void SaveData(const ILyxXmlNodePtr& aDataNode) override;
    IGroupsPtr SubGroups() override { return fSubGroups; }
    void Delete() override;

private:
    std::weak_ptr<IGroups> fOwner;
    std::shared_ptr<TGroups> fSubGroups;
    int32_t fID = -1;
    QString fCaption;
};

} // namespace dunel
