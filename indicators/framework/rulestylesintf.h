#pragma once
// The interfaces of rule styles: an indicator's list of entries that each
// bind a rule of the tab's rule set to a style set of the tab's repository,
// optionally with the rule's outcome negated. The indicator wears the style
// of the first entry whose rule holds (rulestyles.h).
//
// The list holds its entries; an entry holds its list, its rule and its
// style set without a count.

#include "generics/collections/interfacedlist.h"
#include "indicators/framework/stylesintf.h"
#include "orn/rules/ruleinterfaces.h"

namespace dunel {

template <typename T, typename D>
class IEventsWithData;

class IRuleStyleItem;
class IRuleStylesList;
using IRuleStyleItemPtr = std::shared_ptr<IRuleStyleItem>;
using IRuleStylesListPtr = std::shared_ptr<IRuleStylesList>;

class IRuleStyleItem {
public:
    virtual ~IRuleStyleItem() = default;

    virtual IRuleItemPtr RuleItem() = 0;
    virtual void SetRuleItem(const IRuleItemPtr& aValue) = 0;
    virtual IIndicatorStylesPtr Style() = 0;
    virtual void SetStyle(const IIndicatorStylesPtr& aValue) = 0;
    virtual bool NotRule() = 0;
    virtual void SetNotRule(bool aValue) = 0;
    // Whether the entry holds: never without a rule; else the rule's state
    // is crTrue, or with NotRule anything but crTrue.
    virtual bool RuleCheckResult() = 0;
    // Announces EVENT_CODE_DELETE, then leaves its list.
    virtual void Delete() = 0;
    virtual void LoadFromXMLNode(const ILyxXmlNodePtr& aXMLNode) = 0;
    virtual void SaveToXMLNode(const ILyxXmlNodePtr& aXMLNode) = 0;
    // Publisher: the entry; EVENT_CODE_CHANGE after any change, also of the
    // rule's outcome (then in the rule's delivery task).
    virtual std::shared_ptr<IEvents<IRuleStyleItem>> Events() = 0;
    virtual IRuleStylesListPtr Owner() = 0;
    virtual int32_t Index() = 0;
};

class IRuleStylesList : public virtual IList<IRuleStyleItem> {
public:
    virtual IRuleStyleItemPtr FindByStyle(const IIndicatorStylesPtr& aStyle) = 0;
    virtual IRuleStyleItemPtr FindByRule(const IRuleItemPtr& aRule) = 0;
    // The first entry that holds; none when no entry holds.
    virtual IRuleStyleItemPtr DetectItem() = 0;
    virtual IRuleStyleItemPtr NewItem() = 0;
    virtual void LoadFromXMLNode(const ILyxXmlNodePtr& aXMLNode) = 0;
    virtual void SaveToXMLNode(const ILyxXmlNodePtr& aXMLNode) = 0;
    // Exception "TRuleStylesList: InterfaceContainer not assigned!" without one.
    virtual TInterfaceContainer& InterfaceContainer() = 0;
    virtual void SetInterfaceContainer(TInterfaceContainer* aValue) = 0;
    // Publisher: the list; EVENT_CODE_CHANGE with the changed entry as data.
    virtual std::shared_ptr<IEventsWithData<IRuleStylesList, IRuleStyleItem>> Events() = 0;
};

} // namespace dunel
