/*
 * Ties an indicator's list membership, events and queued steps to one shared liveness object, and
 * supplies the steps for rules, names and styles that indicators have in common. Handlers hold the
 * liveness while they work, delegates watch it weakly, and destruction drops it and waits for the
 * last holder. An indicator joins its list once; at the end it leaves the list and announces its
 * destruction before that wait starts. The style functions save an indicator's style sets and pick
 * the one to wear, moving the change to the main thread when a rule reports from another.
 */
#include "indicators/framework/indicatorparts.h"

#include "customprops/propertyeditor.h"
#include "customprops/propxml.h"
#include "indicators/framework/indicatorxml.h"
#include "foundation/format.h"
#include "foundation/guard.h"
#include "foundation/mainthread.h"
#include "foundation/utils.h"
#include "generics/events/events.h"
#include "orn/model/tabstate.h"
#include "generics/collections/registrylookup.h"
#include "orn/rules/defaultconditions.h"
#include "orn/rules/rules.h"

namespace dunel {

// The empty deleter makes fSelf a mere handle: releasing its last copy destroys nothing, as the
// widget is owned elsewhere. fAliveWeak is built from fAlive, so fAlive has to stay declared
// before it.
TIndicatorLife::TIndicatorLife(IIndicator* aIndicator)
    : fAlive(std::make_shared<char>(0)), fAliveWeak(fAlive), fSelf(aIndicator, [](IIndicator*) {}) {}

void TIndicatorLife::EndDestroy() {
    // A handler of ours that runs in another thread holds the liveness;
    // once it is gone no delivery can start and none runs any more.
    fAlive.reset();
    // Pointers from Hold share fAlive's count, so the weak one expires only when the last of them
    // is released. With none left the wait is skipped.
    if (!fAliveWeak.expired()) MainThread().WaitServing([this] { return fAliveWeak.expired(); });
}

void TIndicatorLife::InMainThread(std::function<void()> aStep) {
    if (fDestroying) return;
    TMainThreadService& main = MainThread();
    if (main.IsMainThread()) {
        aStep();
        return;
    }
    main.Queue(
        [this, step = std::move(aStep)] {
            // Tested again because destruction may begin between queueing the step and running it.
            if (!fDestroying) step();
        },
        fAliveWeak);
}

std::shared_ptr<IList<ISubscriberAction>> TIndicatorLife::SelectActions(std::function<void()> aSelect) const {
    auto actions = std::make_shared<TInterfacedList<ISubscriberAction>>(dupAccept);
    actions->Add(std::make_shared<TDelegatedSubscriberAction>(
        QStringLiteral("Выделить"), [this, alive = fAliveWeak, select = std::move(aSelect)](const std::shared_ptr<void>&) {
            // The liveness is locked before fDestroying is read, since that read goes through
            // this, which may no longer exist.
            if (alive.lock() && !fDestroying) select();
        }));
    return actions;
}

std::shared_ptr<IEvents<IIndicator>> TIndicatorLife::MakeEvents(const std::vector<int32_t>& aCodes) const {
    TUncounted<IIndicator> publisher;
    publisher.Raw = fSelf.get();
    publisher.Weak = fSelf;
    return std::make_shared<TEvents<IIndicator>>(publisher, aCodes);
}

const IIndicatorsListPtr& TIndicatorLife::List(const QString& aClassName) const {
    if (!fList) throw Exception(aClassName + QStringLiteral(": IndicatorsList not assigned!"));
    return fList;
}

TInterfaceContainer& TIndicatorLife::Join(const IIndicatorsListPtr& aList, const QString& aClassName) {
    // Both tests come before fList is set, so a refused call leaves the earlier state untouched.
    if (fList) throw Exception(QStringLiteral("IndicatorsList уже назначен!"));
    if (!aList) RaiseNotAssigned(aClassName, QStringLiteral("IndicatorsList"));
    fList = aList;
    aList->Add(fSelf);
    return aList->InterfaceContainer();
}

bool TIndicatorLife::DevMode() const {
    if (!fList) return false;
    // Looked up on each call, so a changed mode shows the next time; a registry without IDevMode
    // counts as off.
    const auto devMode = Find<IDevMode>(fList->InterfaceContainer());
    return devMode && devMode->Value();
}

void TIndicatorLife::Finish(IEvents<IIndicator>& aEvents) {
    // Removal and announcement are guarded separately, so a failing removal does not suppress
    // EVENT_CODE_DESTROY. The liveness goes last: Hold still works for handlers of that event.
    RunLogged([this] {
        if (fList && fList->IndexOf(fSelf) >= 0) fList->Remove(fSelf);
    });
    RunLogged([&] { aEvents.Call(EVENT_CODE_DESTROY); });
    EndDestroy();
}

ICustomXMLPropertyPtr NewRuleProperty(const ICustomXMLPropertiesPtr& aGroup, const QString& aName, const QString& aXMLName,
                                      const QString& aCaption, TInterfaceContainer& aRegistry, std::weak_ptr<void> aAlive,
                                      std::function<IRuleItemPtr()> aCurrent, std::function<void(const IRuleItemPtr&)> aChosen) {
    const ICustomXMLPropertyPtr prop = aGroup->NewProperty(aName, aXMLName, cpetCustomDialog, aCaption);
    if (const IRulesPtr rules = Find<IRules>(aRegistry))
        prop->SetDisplayTextProvider(std::make_shared<TRuleItemsDisplayTextProvider>(rules));
    // The rules editor as the picker; the chosen rule is bound at once.
    prop->Editor()->SetDialog(std::make_shared<TDelegatedPropertyEditorDialog>(
        [registry = &aRegistry, alive = std::move(aAlive), current = std::move(aCurrent),
         chosen = std::move(aChosen)](const ICustomXMLPropertyPtr&) {
            // Kept until the lambda returns, so the liveness lasts while the picker is open and
            // chosen runs. The registry is captured as a plain pointer and must outlive the
            // dialog.
            const auto hold = alive.lock();
            const auto selector = Find<IRuleItemSelector>(GlobalInterfaceContainer());
            if (!hold || !selector) return false;
            IRuleItemPtr rule = current();
            if (!selector->SelectRuleItem(*registry, rule)) return false;
            chosen(rule);
            return true;
        }));
    return prop;
}

// The test does not know who asks: an indicator already in aList is refused its own current name
// too, so callers skip the test when the name is unchanged.
void CheckIndicatorName(const IIndicatorsListPtr& aList, const QString& aName) {
    if (aList && aList->FindByName(aName))
        throw Exception(Format(QStringLiteral("Индикатор с именем \"%s\" уже существует!"), {aName}));
}

void SaveIndicatorStyles(const ILyxXmlNodePtr& aNode, IIndicator& aIndicator) {
    const IIndicatorStylesPtr def = aIndicator.DefStyle();
    // The 0 is only a filler; the last argument decides whether the attribute is kept, so a style
    // set whose ID is 0 is still written.
    WriteIntAttr(aNode, QStringLiteral("s"), def ? def->ID() : 0, def != nullptr);
    const IIndicatorStylesPtr disabled = aIndicator.DisabledStyle();
    WriteIntAttr(aNode, QStringLiteral("s_d"), disabled ? disabled->ID() : 0, disabled != nullptr);
    if (const ICustomXMLPropertiesPtr props = aIndicator.Props(); props->Count() > 0)
        props->SaveToXMLNode(propxml::ForceChild(aNode, QStringLiteral("prs")));
    const IRuleStylesListPtr ruleStyles = aIndicator.RuleStylesList();
    if (ruleStyles->Count() == 0) {
        if (const ILyxXmlNodePtr ris = propxml::Child(aNode, QStringLiteral("ris"))) ris->Delete();
        return;
    }
    const ILyxXmlNodePtr ris = propxml::ForceChild(aNode, QStringLiteral("ris"));
    ruleStyles->SaveToXMLNode(ris);
    // ForceChild creates the element before anything is saved, so it is dropped again if the
    // entries wrote nothing.
    propxml::DropIfEmpty(ris);
}

IIndicatorStylesPtr ChooseStyle(bool aEnabled, const IIndicatorStylesPtr& aDisabled, const IIndicatorStylesPtr& aDefault,
                                const IRuleStylesListPtr& aRuleStyles) {
    // A disabled indicator without a disabled style falls through to the rules. Example: if entry
    // 1 holds but has no style, entry 2 has one but does not hold, and entry 3 has both, entry 3's
    // style is worn.
    if (!aEnabled && aDisabled) return aDisabled;
    if (aRuleStyles)
        for (const IRuleStyleItemPtr& item : aRuleStyles->ToArray())
            if (const IIndicatorStylesPtr style = item->Style(); style && item->RuleCheckResult()) return style;
    return aDefault;
}

void RuleStyleEntryChanged(TIndicatorLife& aLife, const IRuleStyleItemPtr& aItem, std::function<void()> aRecalc,
                           std::function<void(const IIndicatorStylesPtr&)> aWear) {
    if (!aItem) return;
    // Once this entry no longer holds, another entry or the default may apply, so the whole choice
    // is made anew.
    if (!aItem->RuleCheckResult()) {
        aLife.InMainThread(std::move(aRecalc));
        return;
    }
    // The rule is checked in the calling thread and only the wearing moves over. The weak
    // reference does not keep the style alive while the step waits; if it is gone by then, nothing
    // is worn.
    if (const IIndicatorStylesPtr style = aItem->Style())
        aLife.InMainThread([weakStyle = std::weak_ptr<IIndicatorStyles>(style), wear = std::move(aWear)] {
            if (const IIndicatorStylesPtr held = weakStyle.lock()) wear(held);
        });
}

} // namespace dunel
