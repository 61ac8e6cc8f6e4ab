#pragma once
// The base of rule conditions and their class registry.
//
// A condition is a typed test of one rule, with its settings in a property
// tree. It re-executes its rule whenever one of its settings or something it
// watches changes; a failure of such a re-execution is logged and goes no
// further, so it never breaks the delivery that carried the change.
//
// Conditions are made with TCustomRuleCondition::Make<T>(rule), which runs
// the creation steps that need a counted reference to the new object. The
// rule has to belong to a rule list of a rule set (the tree takes the set's
// registry). Check and LastCheckResult may run on any thread; the rest on the
// main thread.

#include "orn/rules/ruleclasses.h"
#include "orn/rules/ruleinterfaces.h"

#include "customprops/properties.h"
#include "foundation/interfaced.h"
#include "foundation/logger.h"
#include "generics/events/eventswithdata.h"

#include <QStringList>
#include <atomic>
#include <functional>
#include <mutex>

namespace dunel {

class TCustomRuleCondition;

// A condition kind: its class name, its XML and display names, and how to make one.
struct TRuleConditionClass {
    const char* ClassName = "";
    // NOLINTBEGIN(readability-identifier-naming): the names rule kinds are
    // known by in packages and in the editor.
    QString XML_cn;
    QString Display_cn;
    // NOLINTEND(readability-identifier-naming)
    std::function<IRuleConditionPtr(const IRuleItemPtr& aOwner)> Create;
};

// The registered condition classes in registration order (the editor lists
// them in it). Filled by RegisterRuleClasses at start-up; lookups may come
// from any thread.
class TRuleConditionClasses : public TRuleClasses<TRuleConditionClass> {
public:
    const TRuleConditionClass* GetItems(const QString& aXmlCn) const { return Find(aXmlCn); }
};

TRuleConditionClasses& RuleConditionClasses();

class TCustomRuleCondition : public virtual IRuleCondition, public virtual ISubscriberInfo, public TInterfacedObject {
public:
    // Makes a condition of class T for aOwner; ENotAssigned without one.
    template <typename T>
    static std::shared_ptr<T> Make(const IRuleItemPtr& aOwner) {
        if (!aOwner) RaiseNotAssigned(QString::fromLatin1(T::Class().ClassName), QStringLiteral("aOwner: IRuleItem"));
        auto condition = std::make_shared<T>();
        static_cast<TCustomRuleCondition&>(*condition).Create(aOwner, T::Class());
        return condition;
    }

    IRuleItemPtr OwnerRuleItem() override { return fOwner.lock(); }
    std::shared_ptr<ICustomXMLProperties> Props() override { return fProps; }
    void Init() override;
    bool Check() override;
    TCheckResult LastCheckResult() override { return fLastCheckResult.load(); }
    void SetLastCheckResult(TCheckResult aValue) override { fLastCheckResult.store(aValue); }
    void LoadData(const ILyxXmlNodePtr& aDataNode) override;
    void SaveData(const ILyxXmlNodePtr& aDataNode) override;
    QString DisplayText() override;
    void CopyFrom(const IRuleConditionPtr& aSource) override;
    std::shared_ptr<IEvents<IRuleCondition>> OnChange() override { return fOnChange; }

    QString SubscriberCaption() override;
    std::shared_ptr<IList<ISubscriberAction>> SubscriberActions() override { return fSubscriberActions; }

    const TRuleConditionClass& Class() const { return *fClass; }
    QString XML_cn() const { return fClass->XML_cn; }
    QString Display_cn() const { return fClass->Display_cn; }
    // The owning rule's rule set, and its registry.
    IRulesPtr OwnerRules();
    TInterfaceContainer& InterfaceContainer();
    bool bNot();
    void SetbNot(bool aValue);
    // Executes the owning rule; a failure is logged with the rule's name.
    void ExecuteOwnerRule();

protected:
    TCustomRuleCondition() = default;

    virtual bool DoCheck() = 0;
    virtual void DoPropChanged(const ICustomXMLPropertyPtr& aProperty) { (void)aProperty; }
    virtual void DoLoadData(const ILyxXmlNodePtr& aDataNode) { (void)aDataNode; }
    virtual void DoSaveData(const ILyxXmlNodePtr& aDataNode) { (void)aDataNode; }
    virtual void DoInitProps();
    virtual void DoInit() {}
    virtual QString DoDisplayText() { return QStringLiteral("???"); }
    virtual void DoCreate() {}

    // Fires aCode on the owning rule's events (when the rule still lives).
    void NotifyOwnerRule(int32_t aCode);

private:
    void Create(const IRuleItemPtr& aOwner, const TRuleConditionClass& aClass);
    void PropsChanged(const std::shared_ptr<IEventWithData<ICustomXMLProperties, ICustomXMLProperty>>& aEvent);

    std::weak_ptr<IRuleItem> fOwner;
    const TRuleConditionClass* fClass = nullptr;
    std::shared_ptr<TCustomXMLProperties> fProps;
    std::shared_ptr<TEvents<IRuleCondition>> fOnChange;
    std::atomic<TCheckResult> fLastCheckResult{crUnknown};
    std::shared_ptr<TInterfacedList<ISubscriberAction>> fSubscriberActions;
};

// Moves aSubscriber's subscription from the object aHeld names to aValue's
// events (synchronous delivery to aHandler) and keeps aValue in aHeld, held
// without a count; nothing when aValue is the object held already.
template <typename T>
void FollowEvents(std::weak_ptr<T>& aHeld, const std::shared_ptr<T>& aValue, const std::shared_ptr<void>& aSubscriber,
                  TNotifyFunc<T> aHandler) {
    const std::shared_ptr<T> old = aHeld.lock();
    if (old == aValue) return;
    if (old) old->Events()->Unsubscribe(aSubscriber);
    aHeld = aValue;
    if (aValue) aValue->Events()->SubscribeFunc(aSubscriber, std::move(aHandler));
}

// Logs a rule engine line, also when no logger is installed (then it goes to
// the diagnostic channel), so that evaluation never fails for want of a log.
void RulesLog(TLogTypeCode aCode, const QString& aText, FormatArgs aArgs, const QStringList& aModuleNames);

} // namespace dunel
