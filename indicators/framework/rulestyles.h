#pragma once
// Rule styles: an indicator's list of entries, each binding a rule of the
// tab's rule set to a style set of the tab's repository, optionally with the
// rule's outcome negated. The indicator wears the style of the first entry
// that holds, and its default style when none holds (it makes that choice
// itself). The list tells its indicator about every change of an entry,
// the change of the entry's rule outcome included, through an event that
// carries the entry.
//
// XML: the indicator's child "ris" holds one element "r" per entry with
// "r" (rule ID), "s" (style set ID) and "n" (1: negated), each left out
// when empty.
//
// The list holds its entries; an entry holds its list, rule and style set
// without a count (a style set that announces EVENT_CODE_DELETE is dropped).
//
// Threads: made, loaded, saved and edited on the main thread. A rule's
// change reaches its entries in a pool task; the entry and the list publish
// their change there, synchronously. The rule and the style of an entry are
// kept under a lock, so RuleCheckResult, RuleItem and Style may be read from
// any thread.

#include "indicators/framework/rulestylesintf.h"

#include "foundation/interfaced.h"
#include "generics/collections/sync.h"

#include <atomic>

namespace dunel {

template <typename T>
class TEvents;
template <typename T, typename D>
class TEventsWithData;

class TRuleStyleItem : public IRuleStyleItem, public TInterfacedObject {
public:
    // Use Make, which also makes the event source. No rule, no style, not negated.
    explicit TRuleStyleItem(const IRuleStylesListPtr& aOwner);
    static std::shared_ptr<TRuleStyleItem> Make(const IRuleStylesListPtr& aOwner);

    IRuleItemPtr RuleItem() override { return fRuleItem.Value().lock(); }
    void SetRuleItem(const IRuleItemPtr& aValue) override;
    IIndicatorStylesPtr Style() override { return fStyle.Value().lock(); }
    void SetStyle(const IIndicatorStylesPtr& aValue) override;
    bool NotRule() override { return fNotRule.load(); }
    void SetNotRule(bool aValue) override;
    bool RuleCheckResult() override;
    void Delete() override;
    // Rule and style are looked up in the tab's rule set and style holder
    // (EInterfaceNotFound when missing); unknown IDs give none.
    void LoadFromXMLNode(const ILyxXmlNodePtr& aXMLNode) override;
    void SaveToXMLNode(const ILyxXmlNodePtr& aXMLNode) override;
    std::shared_ptr<IEvents<IRuleStyleItem>> Events() override;
    IRuleStylesListPtr Owner() override { return fOwner.lock(); }
    int32_t Index() override;

private:
    void Changed();

    std::weak_ptr<IRuleStylesList> fOwner;
    TSync<std::weak_ptr<IRuleItem>> fRuleItem;
    TSync<std::weak_ptr<IIndicatorStyles>> fStyle;
    std::shared_ptr<TEvents<IRuleStyleItem>> fEvents;
    std::atomic<bool> fNotRule{false};
};

class TRuleStylesList : public TInterfacedList<IRuleStyleItem>, public virtual IRuleStylesList {
public:
    // Use Make, which also makes the event source. aOwner: the indicator's
    // liveness (not counted); the registry outlives the list.
    TRuleStylesList(std::weak_ptr<void> aOwner, TInterfaceContainer* aInterfaceContainer);
    static std::shared_ptr<TRuleStylesList> Make(std::weak_ptr<void> aOwner, TInterfaceContainer* aInterfaceContainer);

    IRuleStyleItemPtr FindByStyle(const IIndicatorStylesPtr& aStyle) override;
    IRuleStyleItemPtr FindByRule(const IRuleItemPtr& aRule) override;
    IRuleStyleItemPtr DetectItem() override;
    IRuleStyleItemPtr NewItem() override;
    void LoadFromXMLNode(const ILyxXmlNodePtr& aXMLNode) override;
    void SaveToXMLNode(const ILyxXmlNodePtr& aXMLNode) override;
    TInterfaceContainer& InterfaceContainer() override;
    void SetInterfaceContainer(TInterfaceContainer* aValue) override { fInterfaceContainer = aValue; }
    std::shared_ptr<IEventsWithData<IRuleStylesList, IRuleStyleItem>> Events() override;

private:
    std::weak_ptr<void> fOwner;
    TInterfaceContainer* fInterfaceContainer;
    std::shared_ptr<TEventsWithData<IRuleStylesList, IRuleStyleItem>> fEvents;
};

} // namespace dunel
