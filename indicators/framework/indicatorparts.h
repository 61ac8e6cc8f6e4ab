#pragma once
// Parts that every kind of indicator shares whatever widget it stands on:
// the indicators over TIndicatorCustomControl and the two containers that
// stand on the layout widgets (the grid panel on the grid layout panel, the
// page control on the page-control base).
//
//   - TIndicatorLife: the handle an indicator's list and events hold, the
//     liveness its subscriptions and queued steps watch, its place in the
//     tab's indicator list, and the first steps of its destruction (it
//     waits until no handler of its own runs in another thread any more);
//   - NewRuleProperty: a setting that names a condition rule by its ID,
//     chosen with the rule picker;
//   - CheckIndicatorName: the test a new name passes;
//   - ChooseStyle, RuleStyleEntryChanged: which style set an indicator
//     wears by its state and its rule styles.
//
// Threads: TIndicatorLife::InMainThread, Hold and Alive from any thread;
// everything else on the main thread.

#include "indicators/framework/indicatorintf.h"

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

namespace dunel {

template <typename T>
class IEvents;
class ISubscriberAction;

class TIndicatorLife {
public:
    // aIndicator: the indicator whose life this is (it outlives this object).
    explicit TIndicatorLife(IIndicator* aIndicator);
    TIndicatorLife(const TIndicatorLife&) = delete;
    TIndicatorLife& operator=(const TIndicatorLife&) = delete;

    // The handle the list and the events hold; it does not own the widget.
    const IIndicatorPtr& Self() const { return fSelf; }
    // aObject (a part of the indicator) as a subscriber: a subscription made
    // with it keeps the indicator whole while its handler runs and ends with
    // the indicator. Null once the indicator is destroyed.
    template <typename T>
    std::shared_ptr<T> Hold(T* aObject) const {
        if (!fAlive) return nullptr;
        return std::shared_ptr<T>(fAlive, aObject);
    }
    std::weak_ptr<void> Alive() const { return fAliveWeak; }
    bool Destroying() const { return fDestroying.load(); }
    // True the first time: the indicator is being destroyed from now on.
    bool BeginDestroy() { return !fDestroying.exchange(true); }
    // Drops the liveness and waits, serving the main thread, until no
    // handler that holds it runs any more.
    void EndDestroy();
    // Runs aStep now on the main thread, else queues it there; a queued
    // step is dropped once the indicator is being destroyed.
    void InMainThread(std::function<void()> aStep);
    // The actions offered to event tooling: "Выделить" runs aSelect while
    // the indicator lives.
    std::shared_ptr<IList<ISubscriberAction>> SelectActions(std::function<void()> aSelect) const;
    // The indicator's event source: the indicator publishes (its identity
    // stays readable while it announces its end), aCodes besides 0 to 15.
    std::shared_ptr<IEvents<IIndicator>> MakeEvents(const std::vector<int32_t>& aCodes) const;

    // ---- the tab's indicator list, joined once
    const IIndicatorsListPtr& ListOrNull() const { return fList; }
    // Exception "<aClassName>: IndicatorsList not assigned!" before joining.
    const IIndicatorsListPtr& List(const QString& aClassName) const;
    // Exception "IndicatorsList уже назначен!" the second time, ENotAssigned
    // without a list; joins aList and gives the tab's registry.
    TInterfaceContainer& Join(const IIndicatorsListPtr& aList, const QString& aClassName);
    // The tab's developer mode; false before joining.
    bool DevMode() const;
    // The end, after BeginDestroy: out of the list, EVENT_CODE_DESTROY on
    // aEvents (a failure of either is logged), then EndDestroy.
    void Finish(IEvents<IIndicator>& aEvents);

private:
    std::shared_ptr<void> fAlive;
    std::weak_ptr<void> fAliveWeak;
    IIndicatorPtr fSelf;
    std::atomic<bool> fDestroying{false};
    IIndicatorsListPtr fList;
};

// Adds to aGroup a property that holds the ID of a condition rule. Its
// display text is the rule's own ("Выбрать..." without one); its dialog is
// the rule picker of the global registry on aRegistry with aCurrent()
// preselected: a confirmed choice (none included) goes to aChosen, which
// binds the rule and stores its ID. Nothing happens once aAlive is gone.
ICustomXMLPropertyPtr NewRuleProperty(const ICustomXMLPropertiesPtr& aGroup, const QString& aName, const QString& aXMLName,
                                      const QString& aCaption, TInterfaceContainer& aRegistry, std::weak_ptr<void> aAlive,
                                      std::function<IRuleItemPtr()> aCurrent, std::function<void(const IRuleItemPtr&)> aChosen);

// Exception "Индикатор с именем "<name>" уже существует!" when another
// indicator of aList (none: no test) has that name.
void CheckIndicatorName(const IIndicatorsListPtr& aList, const QString& aName);

// Writes what every indicator keeps in its element besides its own parts:
// "s" and "s_d" (the IDs of its default and disabled style sets, removed
// without one), its settings into "prs" (when it has any) and its rule
// styles into "ris" (removed when there are none).
void SaveIndicatorStyles(const ILyxXmlNodePtr& aNode, IIndicator& aIndicator);

// The style set an indicator wears: aDisabled while it is not enabled (when
// there is one), else the style of the first entry of aRuleStyles that
// holds and has one, else aDefault.
IIndicatorStylesPtr ChooseStyle(bool aEnabled, const IIndicatorStylesPtr& aDisabled, const IIndicatorStylesPtr& aDefault,
                                const IRuleStylesListPtr& aRuleStyles);

// A rule-style entry changed (in any thread): when it holds and has a
// style, aWear gets that style on the main thread; when it does not hold,
// aRecalc runs there; an entry that holds without a style changes nothing.
void RuleStyleEntryChanged(TIndicatorLife& aLife, const IRuleStyleItemPtr& aItem, std::function<void()> aRecalc,
                           std::function<void(const IIndicatorStylesPtr&)> aWear);

} // namespace dunel
