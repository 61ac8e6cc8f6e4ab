#pragma once
// Property sets of records that name one parameter of the tab (the entries
// of multi-parameter indicators, channels, chart series), and the pieces
// every setting naming a parameter shares:
//   - TCustomParamProps: the property "param", resolved to the parameter,
//     which it follows through rename (code 5), replacement (7) and
//     deletion (6), reporting its changes (1) to the record's owner;
//   - TCustomParamFormulaProps: the same plus a formula over parameters;
//   - SetParameterPicker: the picker dialog of a "param" property;
//   - OwningIndicator: the indicator a property tree belongs to.
//
// A set is made by its record list (PropertiesClassOf<T>), so it lives as
// long as its record; it holds its parameter without a count.
//
// Threads: made, loaded and edited on the main thread. The parameter's
// events come as pool tasks: the set changes its reference there (a
// locked value, one binding at a time) and calls OnParamChange there (an owner that touches controls
// hands the work to the main thread); what the events change in the
// properties is done on the main thread, in a step that is dropped once
// the set is gone.

#include "customprops/properties.h"
#include "formula/ornformulaintf.h"
#include "generics/collections/sync.h"
#include "generics/events/events.h"

#include <functional>
#include <memory>
#include <mutex>

namespace dunel {

class IParameter;
class TIndicatorCustomControl;

// Runs aStep on the main thread: at once when called there, else queued
// and dropped once aGuard is gone.
void RunInMainThread(const std::weak_ptr<const void>& aGuard, std::function<void()> aStep);

// Moves the subscription in aSubscription from the object aHeld names to
// aValue's events (delivered by aCallType to aHandler, aSubscriber held
// while it runs) and keeps aValue in aHeld without a count; nothing when
// aValue is the object held already.
template <typename T>
void FollowObject(TSync<std::weak_ptr<T>>& aHeld, TSync<ISubscriptionPtr<T>>& aSubscription, const std::shared_ptr<T>& aValue,
                  const TSubscriberRef& aSubscriber, TNotifyFunc<T> aHandler, TCallType aCallType) {
    const std::shared_ptr<T> old = aHeld.Value().lock();
    if (old == aValue) return;
    if (const ISubscriptionPtr<T> sub = aSubscription.Value(); old && sub) old->Events()->Unsubscribe(sub);
    aSubscription.SetValue(nullptr);
    aHeld.SetValue(aValue);
    if (aValue) aSubscription.SetValue(aValue->Events()->SubscribeFunc(aSubscriber, std::move(aHandler), {}, aCallType));
}

// Ends the subscription FollowObject made (for destructors).
template <typename T>
void UnfollowObject(TSync<std::weak_ptr<T>>& aHeld, TSync<ISubscriptionPtr<T>>& aSubscription) {
    const std::shared_ptr<T> held = aHeld.Value().lock();
    if (const ISubscriptionPtr<T> sub = aSubscription.Value(); held && sub) held->Events()->Unsubscribe(sub);
}

// The indicator whose property tree (or a record under it) aTree is, found
// in the tab's indicator list; none for a tree of anything else.
TIndicatorCustomControl* OwningIndicator(const ICustomXMLPropertiesPtr& aTree);

// The record whose tree aTree is; none for a tree that is no record's.
ICustomXMLPropertyRecordItemPtr RecordOfTree(ICustomXMLProperties* aTree);

// Gives aProperty the parameter picker of the tab: it opens with aCurrent()
// chosen; on OK aBind gets the choice (none for "no parameter") and the
// property its name (or no value); on cancel nothing changes.
void SetParameterPicker(const ICustomXMLPropertyPtr& aProperty, std::function<std::shared_ptr<IParameter>()> aCurrent,
                        std::function<void(const std::shared_ptr<IParameter>&)> aBind);

class TCustomParamProps : public TCustomXMLProperties, public virtual ISubscriberInfo {
public:
    using TCustomXMLProperties::TCustomXMLProperties;
    ~TCustomParamProps() override;

    using TParamChange = std::function<void(const ICustomXMLPropertiesPtr& aProps, const std::shared_ptr<IParameter>& aParam)>;

    std::shared_ptr<IParameter> Param() { return fParam.Value().lock(); }
    // Follows aValue's events instead of the current parameter's.
    void SetParam(const std::shared_ptr<IParameter>& aValue);
    ICustomXMLPropertyPtr ParamProperty() { return FindPropertyByName(QStringLiteral("param")); }
    // Called on the thread that publishes the change (also for changes of
    // the parameters a formula names).
    void SetOnParamChange(TParamChange aValue) { fOnParamChange.SetValue(std::move(aValue)); }

    // The record's ID and ": " (when the set is a record's), then
    // ParamDisplayText.
    QString DisplayText() override;
    virtual QString ParamDisplayText();

    // ISubscriberInfo: the owning indicator's, with the record's text.
    QString SubscriberCaption() override;
    std::shared_ptr<IList<ISubscriberAction>> SubscriberActions() override;

protected:
    void DoCreate() override;
    void DoAfterLoad() override;
    void DoParamChange(const std::shared_ptr<IParameter>& aParam);
    // Runs aStep on the main thread (at once there), unless the set is gone.
    void InMainThread(std::function<void(TCustomParamProps&)> aStep);

private:
    void ParamNotification(const IEventPtr<IParameter>& aEvent);

    std::mutex fBindLock; // one binding at a time
    TSync<std::weak_ptr<IParameter>> fParam;
    TSync<ISubscriptionPtr<IParameter>> fParamSub;
    TSync<TParamChange> fOnParamChange;
};

class TCustomParamFormulaProps : public TCustomParamProps {
public:
    using TCustomParamProps::TCustomParamProps;

    const IFormulaPtr& Formula() const { return fFormula; }
    ICustomXMLPropertyPtr FormulaProperty() { return FindPropertyByName(QStringLiteral("formula")); }
    // The formula's text when "formula" has any value.
    QString ParamDisplayText() override;

protected:
    void DoCreate() override;
    void DoAfterLoad() override;

private:
    IFormulaPtr fFormula;
};

} // namespace dunel
