/*
 * Picks which style an indicator should wear by asking an ordered list of entries, each pairing a
 * rule with a style set. A change of an entry's rule, style or negation, or of the rule's outcome,
 * makes the entry publish a change, which its list republishes with the entry attached. The list
 * is also the entry's way to the registry where loading looks up rules and style sets by ID. Those
 * must therefore be in place before the entries are loaded.
 */
#include "indicators/framework/rulestyles.h"

#include "customprops/propxml.h"
#include "generics/collections/registrylookup.h"
#include "generics/events/eventswithdata.h"
#include "indicators/framework/indicatorxml.h"

namespace dunel {

using namespace propxml;

namespace {

const QString kRuleAttr = QStringLiteral("r");
const QString kStyleAttr = QStringLiteral("s");
const QString kNotAttr = QStringLiteral("n");
const QString kRuleStyle = QStringLiteral("Стиль по правилу");

} // namespace

TRuleStyleItem::TRuleStyleItem(const IRuleStylesListPtr& aOwner) : fOwner(aOwner) {}

// The event source needs a shared pointer to the entry, which exists only after construction; the
// setters publish through it, so an entry needs this second step.
std::shared_ptr<TRuleStyleItem> TRuleStyleItem::Make(const IRuleStylesListPtr& aOwner) {
    auto item = std::make_shared<TRuleStyleItem>(aOwner);
    item->fEvents = std::make_shared<TEvents<IRuleStyleItem>>(item->SelfAs<IRuleStyleItem>());
    return item;
}

std::shared_ptr<IEvents<IRuleStyleItem>> TRuleStyleItem::Events() { return fEvents; }

void TRuleStyleItem::Changed() { fEvents->Call(EVENT_CODE_CHANGE); }

void TRuleStyleItem::SetRuleItem(const IRuleItemPtr& aValue) {
    const IRuleItemPtr old = RuleItem();
    if (old == aValue) return;
    // Serves as both the subscription's lifetime and the key for unsubscribing, so the old rule
    // must be released with the same pointer.
    const std::shared_ptr<void> self = SelfAs<IRuleStyleItem>();
    if (old) old->Events()->Unsubscribe(self);
    fRuleItem.SetValue(aValue);
    if (aValue) {
        // The rule's outcome changes in whichever thread evaluates it; the
        // entry hears it in a pool task.
        aValue->Events()->SubscribeFunc(
            self,
            [this](const auto& aEvent) {
                if (aEvent->Code() == EVENT_CODE_CHANGE) Changed();
            },
            {}, TCallType::Async);
    }
    Changed();
}

void TRuleStyleItem::SetStyle(const IIndicatorStylesPtr& aValue) {
    const IIndicatorStylesPtr old = Style();
    if (old == aValue) return;
    const std::shared_ptr<void> self = SelfAs<IRuleStyleItem>();
    if (old) old->Events()->Unsubscribe(self);
    fStyle.SetValue(aValue);
    if (aValue) {
        aValue->Events()->SubscribeFunc(self, [this](const auto& aEvent) {
            // Only the reference is dropped here; no change is published.
            if (aEvent->Code() == EVENT_CODE_DELETE) fStyle.SetValue({});
        });
    }
    Changed();
}

void TRuleStyleItem::SetNotRule(bool aValue) {
    // The exchange tests and sets in one step, so setting the present value publishes nothing.
    if (fNotRule.exchange(aValue) == aValue) return;
    Changed();
}

// An entry without a rule does not hold, even when negated. Any result but crTrue counts as not
// holding, so with negation on it yields true.
bool TRuleStyleItem::RuleCheckResult() {
    const IRuleItemPtr rule = RuleItem();
    if (!rule) return false;
    const bool holds = rule->CheckResult() == crTrue;
    return fNotRule.load() ? !holds : holds;
}

// Announced before removal, so listeners can still ask for the entry's Index.
void TRuleStyleItem::Delete() {
    fEvents->Call(EVENT_CODE_DELETE);
    if (const IRuleStylesListPtr owner = Owner()) owner->Remove(SelfAs<IRuleStyleItem>());
}

int32_t TRuleStyleItem::Index() {
    const IRuleStylesListPtr owner = Owner();
    return owner ? owner->IndexOf(SelfAs<IRuleStyleItem>()) : -1;
}

void TRuleStyleItem::LoadFromXMLNode(const ILyxXmlNodePtr& aXMLNode) {
    const IRuleStylesListPtr owner = Owner();
    CheckAssigned(owner, QStringLiteral("TRuleStyleItem.LoadFromXMLNode"), QStringLiteral("Owner"));
    int32_t id = 0;
    // An ID that is unreadable or not found leaves no rule, and the ID itself is not kept, so the
    // next save has none to write.
    if (Has(aXMLNode, kRuleAttr)) {
        const IRulesPtr rules = Get<IRules>(owner->InterfaceContainer());
        SetRuleItem(TryReadIntAttr(aXMLNode, kRuleAttr, id, kRuleStyle) && rules ? rules->FindRuleByID(id) : nullptr);
    } else {
        SetRuleItem(nullptr);
    }
    if (Has(aXMLNode, kStyleAttr)) {
        const IIndicatorStylesHolderPtr holder = Get<IIndicatorStylesHolder>(owner->InterfaceContainer());
        SetStyle(TryReadIntAttr(aXMLNode, kStyleAttr, id, kRuleStyle) && holder ? holder->Styles()->FindByID(id) : nullptr);
    } else {
        SetStyle(nullptr);
    }
    // Stored directly, without a change event; a missing attribute or any text but "1" means not
    // negated.
    fNotRule.store(AttrText(aXMLNode, kNotAttr) == QStringLiteral("1"));
}

void TRuleStyleItem::SaveToXMLNode(const ILyxXmlNodePtr& aXMLNode) {
    const IRuleItemPtr rule = RuleItem();
    WriteIntAttr(aXMLNode, kRuleAttr, rule ? rule->ID() : 0, rule != nullptr);
    const IIndicatorStylesPtr style = Style();
    WriteIntAttr(aXMLNode, kStyleAttr, style ? style->ID() : 0, style != nullptr);
    WriteIntAttr(aXMLNode, kNotAttr, 1, fNotRule.load());
}

TRuleStylesList::TRuleStylesList(std::weak_ptr<void> aOwner, TInterfaceContainer* aInterfaceContainer)
    : TInterfacedList<IRuleStyleItem>(dupAccept), fOwner(std::move(aOwner)), fInterfaceContainer(aInterfaceContainer) {}

std::shared_ptr<TRuleStylesList> TRuleStylesList::Make(std::weak_ptr<void> aOwner, TInterfaceContainer* aInterfaceContainer) {
    auto list = std::make_shared<TRuleStylesList>(std::move(aOwner), aInterfaceContainer);
    list->fEvents = std::make_shared<TEventsWithData<IRuleStylesList, IRuleStyleItem>>(list->SelfAs<IRuleStylesList>());
    return list;
}

std::shared_ptr<IEventsWithData<IRuleStylesList, IRuleStyleItem>> TRuleStylesList::Events() { return fEvents; }

TInterfaceContainer& TRuleStylesList::InterfaceContainer() {
    if (!fInterfaceContainer) throw Exception(QStringLiteral("TRuleStylesList: InterfaceContainer not assigned!"));
    return *fInterfaceContainer;
}

// A null style finds the first entry that has none.
IRuleStyleItemPtr TRuleStylesList::FindByStyle(const IIndicatorStylesPtr& aStyle) {
    return FindItemBy([&](const IRuleStyleItemPtr& aItem) { return aItem->Style() == aStyle; });
}

IRuleStyleItemPtr TRuleStylesList::FindByRule(const IRuleItemPtr& aRule) {
    return FindItemBy([&](const IRuleStyleItemPtr& aItem) { return aItem->RuleItem() == aRule; });
}

// List order is priority: if the second and third entries both hold, the second is returned. Only
// the rule is asked, so the entry's style may be null.
IRuleStyleItemPtr TRuleStylesList::DetectItem() {
    return FindItemBy([](const IRuleStyleItemPtr& aItem) { return aItem->RuleCheckResult(); });
}

IRuleStyleItemPtr TRuleStylesList::NewItem() {
    const std::shared_ptr<TRuleStyleItem> item = TRuleStyleItem::Make(SelfAs<IRuleStylesList>());
    // Subscribed before the entry is added, so every later change of it is passed on; its delete
    // event is not.
    item->Events()->SubscribeFunc(SelfAs<IRuleStylesList>(), [this](const auto& aEvent) {
        if (aEvent->Code() != EVENT_CODE_CHANGE) return;
        if (const IRuleStyleItemPtr changed = aEvent->Publisher()) fEvents->CallWith(EVENT_CODE_CHANGE, changed);
    });
    Add(item);
    return item;
}

void TRuleStylesList::LoadFromXMLNode(const ILyxXmlNodePtr& aXMLNode) {
    Clear();
    // Each entry joins the list before it is read, so one whose rule and style are both found
    // publishes two changes while loading.
    for (const ILyxXmlNodePtr& child : ElementChildren(aXMLNode)) NewItem()->LoadFromXMLNode(child);
}

void TRuleStylesList::SaveToXMLNode(const ILyxXmlNodePtr& aXMLNode) {
    // Old elements go first, otherwise each save would append the entries again.
    RemoveChildren(aXMLNode);
    // The element shares its name "r" with the rule attribute; writing in list order preserves
    // priority.
    for (const IRuleStyleItemPtr& item : ToArray()) item->SaveToXMLNode(aXMLNode->AddElement(kRuleAttr));
}

} // namespace dunel
