#pragma once
// TCustomParamIndicator: the base of the indicators that show or edit one
// parameter of the tab (the simple display, the edit box, the check box
// and the labeled kinds). It binds the parameter named by its setting
// "param", turns the parameter's value into a value text (directly,
// through the display formula "formula", or through the first conditional
// text that holds) and draws it as a number, a time or text
// (paramvaluetext.h). The class is not registered; its descendants are.
//
// TConditionTextProps: one record of the conditional-text list "conds": a
// rule, or a check formula when no rule is set, selects the record; its
// formula (or plain text) is shown while it is the first that holds.
//
// Keeping the value current: every change of a parameter the indicator
// follows marks that parameter changed and asks for a redraw
// (QueueRedraw: at most one queued per indicator, the last value always
// drawn). The drawing first hands each changed parameter to
// DoParamChanged (where descendants read the new value into their state),
// then chooses the conditional text and draws. While the indicator is
// hidden from the user nothing is drawn and the marks stay; they are
// taken when it comes into view. A parameter deleted from the list
// unbinds itself on the main thread.
//
// A "param" that names no parameter of the package leaves the indicator
// unbound, showing its error paint with the name; the rest of the
// dashboard loads as usual.
//
// Threads: main thread, except the parameters' events (pool tasks) and
// the rule events of conditional texts (the rule's thread): they only set
// marks under fMarksLock and call QueueRedraw, or queue their step through
// InMainThread. Each subscription holds the indicator whole while its
// handler runs.

#include "customprops/properties.h"
#include "formula/ornformulaintf.h"
#include "generics/collections/sync.h"
#include "indicators/framework/indicatorcontrol.h"
#include "indicators/library/paramvaluetext.h"
#include "orn/rules/ruleinterfaces.h"

#include <atomic>
#include <functional>
#include <mutex>
#include <vector>

namespace dunel {

class IParameter;
using IParameterPtr = std::shared_ptr<IParameter>;

class TConditionTextProps : public TCustomXMLProperties {
public:
    using TCustomXMLProperties::TCustomXMLProperties;
    ~TConditionTextProps() override;

    using TSelected = std::function<void()>;

    // The tab's rules; none when the tab has no rule set.
    IRulesPtr Rules();
    const IFormulaPtr& Formula() const { return fFormula; }
    const IFormulaPtr& CheckFormula() const { return fCheckFormula; }
    IRuleItemPtr Rule() { return fRule.Value().lock(); }
    // Follows aValue's events (in the rule's thread) instead of the old rule's.
    void SetRule(const IRuleItemPtr& aValue);
    // The record's own idea of being selected, kept from the rule's and the
    // check formula's changes.
    bool Selected() const { return fSelected; }
    // Called, in the thread of the change, when the rule's result or a
    // parameter the check formula names changed.
    void SetOnSelected(TSelected aValue) { fOnSelected.SetValue(std::move(aValue)); }
    // The subscriber information of the two formulas (the owning indicator).
    void SetSubscriberInfoOwner(const std::shared_ptr<ISubscriberInfo>& aOwner);

    // The rule's (or else the check formula's) text, "(нет)" for none, then
    // " - " and the text formula.
    QString DisplayText() override;

protected:
    void DoCreate() override;
    void DoAfterLoad() override;
    void DoBeforeSave() override;

private:
    void RuleNotification(const IEventPtr<IRuleItem>& aEvent);
    void CallSelected();

    std::atomic<bool> fDestroying{false};
    TSync<std::weak_ptr<IRuleItem>> fRule;
    TSync<ISubscriptionPtr<IRuleItem>> fRuleSub;
    TSync<TSelected> fOnSelected;
    IFormulaPtr fCheckFormula;
    IFormulaPtr fFormula;
    std::atomic<bool> fSelected{false};
};

class TCustomParamIndicator : public TIndicatorCustomControl {
public:
    explicit TCustomParamIndicator(QWidget* aOwner);
    ~TCustomParamIndicator() override;

    IParameterPtr Parameter() const { return fParameter.lock(); }
    // Binds aValue (none unbinds): its changes are followed from then on,
    // and it counts as changed, so the next drawing reads its value.
    void SetParameter(const IParameterPtr& aValue);
    ICustomXMLPropertyRecordItemPtr RuleRecordItem() const { return fRuleRecordItem.lock(); }
    // Stores the record and redraws when it differs.
    void SetRuleRecordItem(const ICustomXMLPropertyRecordItemPtr& aValue);

    // The current value text and its display kind (0 number, 1 time, else
    // text); empty without a parameter.
    std::pair<int, QString> GetValueText();
    // The settings of the group AsNum.
    TNumberFormat NumberFormat();
    // The bound parameter's size in bytes (a number's: the width of its
    // part); 0 without one.
    int ParamDataSize();
    // Whether the bound parameter is a PIN: its value goes into no log
    // line, hint or pop-up.
    bool IsSecretParameter();
    // The name in "param" when no parameter of that name exists; empty
    // otherwise.
    QString MissingParameterName();
    // Chooses the active conditional text: the first record whose rule
    // holds, or, without a rule, whose check formula gives a positive
    // number for the bound parameter. True when the choice changed.
    bool SelectConditionText();

    // Any thread, in a handler of a subscription made with Subscriber():
    // marks aParam changed and asks for a redraw.
    void QueueParameterChange(const IParameterPtr& aParam);
    // Main thread: the same, taken by a drawing at once (for a further
    // parameter a descendant follows by itself).
    void ApplyParamChange(const IParameterPtr& aParam);
    // Any thread: DoParamRemoved on the main thread.
    void QueueParameterRemove(IParameter* aParam);
    // Whether aParam changed and the indicator has not taken it yet.
    bool GetParamChanged(IParameter* aParam);

    bool IsRuleUsed(const IRuleItemPtr& aRule) override;

protected:
    // The name when the indicator has one; else the base's text with the
    // parameter's name in parentheses.
    QString GetDisplayText() override;
    // The base's hint, else the parameter's; module constants replaced.
    QString GetIndicatorHint() override;
    // Asked, on the main thread, whether a change of aParam must be shown;
    // here: aNeedRedraw when aParam is the bound parameter. Descendants
    // that follow further parameters add their own test after this one.
    virtual void DoParamChanged(const IParameterPtr& aParam, bool& aNeedRedraw);
    // aParam was deleted from the list: when it is the bound one, the
    // indicator unbinds it and clears "param".
    virtual void DoParamRemoved(IParameter* aParam);

    // A formula over the tab's parameters (after joining the list) whose
    // text, when it rewrites itself (a parameter it names was renamed or
    // deleted), goes into aProp without a change handled; with
    // aRedrawOnChange a change of a parameter it names asks for a redraw.
    IFormulaPtr NewPropertyFormula(const ICustomXMLPropertyPtr& aProp, bool aRedrawOnChange);
    // Follows aParam's events (pool tasks); the handle unsubscribes again.
    ISubscriptionPtr<IParameter> SubscribeParameter(const IParameterPtr& aParam);
    // Hands every parameter marked changed to DoParamChanged, clearing its
    // mark first; true when one of them needs a redraw.
    bool ApplyParameterChanges();

    // The current value text into aRect with the Qt text flags aFlags.
    void DrawContent(QPainter& aCanvas, const QRect& aRect, int aFlags);
    void DrawContent(QPainter& aCanvas, const QRect& aRect, int aDataType, const QString& aValue, int aFlags);

    void DoInitProps() override;
    void DoCreate() override;
    void DoLoad() override;
    void DoPropValueChanged(const ICustomXMLPropertyPtr& aProp, bool& aRedraw) override;
    void DoVisibledForUser() override;
    // The changes, the conditional text, then the base's frame; raises with
    // the name when "param" names no parameter (the error paint shows it).
    void DrawBackground(QPainter& aCanvas) override;

    ICustomXMLPropertyPtr Prop(const QString& aFullName) { return Props()->FindPropertyByFullName(aFullName); }

private:
    void ParameterNotification(const IEventPtr<IParameter>& aEvent);
    void MarkChanged(const IParameterPtr& aParam);
    ICustomXMLPropertyRecordsPtr ConditionRecords();
    void ConditionRecordEvent(const ICustomXMLPropertyRecordItemPtr& aItem);

    // The settings of this class, looked up once (drawings read them often).
    struct TOwnProps {
        ICustomXMLPropertyPtr Param, Formula, As, Base, Count, ShiftBefore, ShiftAfter, Conds;
    };

    struct TChangeMark {
        IParameter* Raw;
        std::weak_ptr<IParameter> Parameter;
    };

    // An integer setting that every drawing reads: parsed again only when
    // its text changed (equal texts read alike).
    struct TKeptInt {
        QString Text;
        int32_t Value = 0;
        bool Valid = false;
    };
    static int32_t KeptAsInt(const ICustomXMLPropertyPtr& aProp, TKeptInt& aKept);

    std::weak_ptr<IParameter> fParameter;
    IParameter* fParameterRaw = nullptr; // identity, also once it is gone
    ISubscriptionPtr<IParameter> fParameterSub;
    std::weak_ptr<ICustomXMLPropertyRecordItem> fRuleRecordItem;
    IFormulaPtr fFormula;
    TOwnProps fOwn;
    TKeptInt fKeptAs, fKeptBase, fKeptCount, fKeptShiftBefore, fKeptShiftAfter;
    std::mutex fMarksLock; // fChanged
    std::vector<TChangeMark> fChanged;
};

} // namespace dunel
