#pragma once
// The rule set of a main tab (TRules), its rule lists, rules and processes,
// their XML ("groups"/"rules" under the set's element) and their evaluation.
//
// Ownership: the set owns its group list, its top-level rule list and its
// events; it keeps the tab's registry without a count. A rule list owns its
// rules; a rule owns its condition and its processes; a process owns its
// action list and its nested rule list. Links back are weak.
//
// Evaluation: a rule is executed once by the set after loading, and from
// then on by its condition whenever something the condition watches
// changes. A changed result is announced on the rule's events at once, which
// executes the rules watching it depth first in the same thread. Executions
// of rules nest at most kMaxRuleNesting deep per thread; deeper (a cycle of
// rules whose results keep changing) raises ERuleNesting naming the rule, so
// a cycle ends with an error instead of a stack overflow.
//
// Threads: structure, XML and editing on the main thread; Init, Check and
// Execute on any thread, without a lock of the set (a rule may be executed by
// two threads at once). Result fields, step indices and the set's step
// counter are atomic.

#include "orn/rules/ruleinterfaces.h"

#include "customprops/interfaces.h"
#include "foundation/interfaced.h"
#include "generics/events/eventswithdata.h"

#include <atomic>

namespace dunel {

class TRuleItemProcess;

DUNEL_DECLARE_EXCEPTION(ERuleNesting, Exception);

// How deep executions of rules may nest in one thread.
constexpr int32_t kMaxRuleNesting = 64;

class TRules : public virtual IRules, public TInterfacedObject {
public:
    // ENotAssigned "aInterfaceContainer" without a registry.
    static std::shared_ptr<TRules> Create(const std::shared_ptr<TInterfaceContainer>& aInterfaceContainer);
    TRules() = default;

    int32_t StepIndex() override { return fStepIndex.load(); }
    void IncStepIndex() override { fStepIndex.fetch_add(1); }
    void Clear() override;
    void Init() override;
    IRuleItemPtr FindRuleByID(int32_t aID) override;
    IGroupPtr FindGroupByID(int32_t aID) override;
    IGroupsPtr Groups() override { return fGroups; }
    IRuleItemsPtr RuleItems() override { return fRuleItems; }
    TInterfaceContainer& InterfaceContainer() override;
    std::weak_ptr<TInterfaceContainer> WeakInterfaceContainer() override { return fInterfaceContainer; }
    void Execute() override;
    // A load that fails leaves the set partly loaded and raises; SaveData
    // then keeps the element as it was.
    void LoadData(const ILyxXmlNodePtr& aDataNode) override;
    // Into the element of the last LoadData; nothing (a warning in the log)
    // after a failed load. Without any LoadData: EInvalidOperation.
    void SaveData() override;
    std::shared_ptr<IEvents<IRules>> Events() override { return fEvents; }
    bool Modified() override { return fModified; }
    void SetModified(bool aValue) override;

    // Keeps the text and fires EVENT_CODE_MESSAGE.
    void NotifyError(const std::shared_ptr<void>& aSender, const QString& aErrorStr);
    QString LastErrorMessage() const { return fLastErrorMessage; }
    bool LoadFailed() const { return fLoadFailed; }
    TIdentityProviderPtr GroupIdentityProvider() { return fGroupIdentity; }
    TIdentityProviderPtr RuleIdentityProvider() { return fRuleIdentity; }

private:
    std::weak_ptr<TInterfaceContainer> fInterfaceContainer;
    std::shared_ptr<TEvents<IRules>> fEvents;
    TIdentityProviderPtr fGroupIdentity;
    TIdentityProviderPtr fRuleIdentity;
    IGroupsPtr fGroups;
    IRuleItemsPtr fRuleItems;
    ILyxXmlNodePtr fDataNode;
    std::atomic<int32_t> fStepIndex{0};
    bool fModified = false;
    bool fLoadFailed = false;
    QString fLastErrorMessage;
};

class TRuleItems : public TInterfacedList<IRuleItem>, public virtual IRuleItems {
public:
    // aOwner is the rule set or a process (held without a count);
    // ENotAssigned "aRules", then "aIdentityProvider", when missing.
    static std::shared_ptr<TRuleItems> Create(const std::shared_ptr<void>& aOwner, const IRuleItemProcessPtr& aOwnerProcess,
                                              const TIdentityProviderPtr& aIdentityProvider, const IRulesPtr& aRules);
    TRuleItems() : TInterfacedList<IRuleItem>(dupError) {}

    std::shared_ptr<void> Owner() override { return fOwner.lock(); }
    IRuleItemProcessPtr OwnerProcess() override { return fOwnerProcess.lock(); }
    TIdentityProviderPtr IdentityProvider() override { return fIdentityProvider; }
    IRulesPtr Rules() override { return fRules.lock(); }
    void LoadData(const ILyxXmlNodePtr& aDataNode) override;
    void SaveData(const ILyxXmlNodePtr& aDataNode) override;
    void InitAll() override;
    void CheckAll() override;
    void ExecuteAll() override;
    IRuleItemPtr FindByID(int32_t aID) override;
    IRuleItemPtr FindNextByID(const IRuleItemPtr& aCurrentRule, int32_t aID) override;
    IRuleItemPtr CloneRuleItem(const IRuleItemPtr& aSource) override;
    IRuleItemPtr CreateRuleItem() override;
    IRuleItemPtr NewRuleItem() override;
    std::shared_ptr<IEventsWithData<IRuleItems, IRuleItem>> Events() override { return fEvents; }

private:
    std::weak_ptr<void> fOwner;
    std::weak_ptr<IRuleItemProcess> fOwnerProcess;
    std::weak_ptr<IRules> fRules;
    TIdentityProviderPtr fIdentityProvider;
    std::shared_ptr<TEventsWithData<IRuleItems, IRuleItem>> fEvents;
};

class TRuleItem : public virtual IRuleItem, public TInterfacedObject {
public:
    // A rule owned by aOwner but not in it; runs Init.
    static std::shared_ptr<TRuleItem> Create(const IRuleItemsPtr& aOwner);
    TRuleItem() = default;

    IRuleItemsPtr OwnerRuleItems() override { return fOwner.lock(); }
    void SetOwnerRuleItems(const IRuleItemsPtr& aValue) override;
    void SetID(int32_t aValue) override { fID = aValue; }
    int32_t ID() override { return fID; }
    void InitData(const ILyxXmlNodePtr& aDataNode) override;
    void LoadData() override;
    void SaveData(const ILyxXmlNodePtr& aDataNode) override;
    void Init() override;
    void Check() override;
    TCheckResult CheckResult() override { return fCheckResult.load(); }
    TCheckResult PrevCheckResult() override { return fPrevCheckResult.load(); }
    bool IsCheckResultChanged() override;
    bool IsCheckResultChangedToTrue() override;
    bool IsCheckResultChangedToFalse() override;
    bool IsChecked() override;
    void Execute() override;
    IRuleItemProcessesPtr Processes() override { return fProcesses; }
    IRuleConditionPtr Condition() override { return fCondition; }
    void SetCondition(const IRuleConditionPtr& aValue) override { fCondition = aValue; }
    IGroupPtr Group() override { return fGroup; }
    void SetGroup(const IGroupPtr& aValue) override { fGroup = aValue; }
    QString Caption() override { return fCaption; }
    void SetCaption(const QString& aValue) override { fCaption = aValue; }
    bool CanDelete(const std::vector<std::shared_ptr<void>>& aExcludeSubscribers) override;
    void Delete() override;
    QString DisplayText() override;
    std::shared_ptr<IEvents<IRuleItem>> Events() override { return fEvents; }
    int32_t Index() override;

    // The rule set's step index at the last Init or Check.
    int32_t StepIndex() const { return fStepIndex.load(); }

private:
    // Whether the condition is looked at: crTrue for a top-level rule, else
    // from the result of the rule owning the process (inverted for exit/else).
    TCheckResult Gate();
    void LogNoCondition();
    int32_t RulesStepIndex();

    std::weak_ptr<IRuleItems> fOwner;
    std::shared_ptr<TEvents<IRuleItem>> fEvents;
    IRuleItemProcessesPtr fProcesses;
    IRuleConditionPtr fCondition;
    IGroupPtr fGroup;
    ILyxXmlNodePtr fDataNode;
    int32_t fID = -1;
    QString fCaption;
    std::atomic<TCheckResult> fCheckResult{crUnknown};
    std::atomic<TCheckResult> fPrevCheckResult{crUnknown};
    std::atomic<int32_t> fStepIndex{0};
};

class TRuleItemProcesses : public TInterfacedList<IRuleItemProcess>, public virtual IRuleItemProcesses {
public:
    explicit TRuleItemProcesses(const IRuleItemPtr& aOwner) : TInterfacedList<IRuleItemProcess>(dupError), fOwner(aOwner) {}

    IRuleItemPtr OwnerRuleItem() override { return fOwner.lock(); }
    void LoadData(const ILyxXmlNodePtr& aDataNode) override;
    void SaveData(const ILyxXmlNodePtr& aDataNode) override;
    IRuleItemProcessPtr NewProcess(TRuleItemProcessType aProcessType) override;

private:
    std::weak_ptr<IRuleItem> fOwner;
};

class TRuleItemProcess : public virtual IRuleItemProcess, public TInterfacedObject {
public:
    // Appends itself to aOwner and makes its action and nested rule lists.
    static std::shared_ptr<TRuleItemProcess> Create(const IRuleItemProcessesPtr& aOwner, TRuleItemProcessType aProcessType);
    TRuleItemProcess() = default;

    IRuleItemProcessesPtr OwnerProcesses() override { return fOwner.lock(); }
    TRuleItemProcessType ProcessType() override { return fProcessType.load(); }
    void SetProcessType(TRuleItemProcessType aValue) override { fProcessType.store(aValue); }
    IRuleItemsPtr RuleItems() override { return fRuleItems; }
    IRuleActionsPtr Actions() override { return fActions; }
    void LoadData(const ILyxXmlNodePtr& aDataNode) override;
    void SaveData(const ILyxXmlNodePtr& aDataNode) override;
    QString DisplayText() override;

private:
    std::weak_ptr<IRuleItemProcesses> fOwner;
    std::atomic<TRuleItemProcessType> fProcessType{riptNone};
    IRuleActionsPtr fActions;
    IRuleItemsPtr fRuleItems;
};

// Whether the actions of a process of type aType run for the new result aR
// and the previous result aP.
bool ProcessFires(TRuleItemProcessType aType, TCheckResult aR, TCheckResult aP);

// The display text of a property that stores a rule's identifier.
class TRuleItemsDisplayTextProvider : public IDisplayTextProvider<ICustomXMLProperty>, public TInterfacedObject {
public:
    // ENotAssigned "aRules" without a rule set.
    explicit TRuleItemsDisplayTextProvider(const IRulesPtr& aRules);
    QString Get(const std::shared_ptr<ICustomXMLProperty>& aProperty) override;

private:
    std::weak_ptr<IRules> fRules;
};

} // namespace dunel
