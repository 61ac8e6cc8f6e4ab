#pragma once
// The interfaces of a rule set: the set itself (IRules), rule lists and
// rules, processes, groups, conditions and actions.
//
// A rule set keeps a firmware package's rules: groups that sort them in the
// editor, and rules, each with one condition and an ordered list of
// processes. A process holds an action list and a nested rule list. Every
// owning link holds a count; every link back (to an owner, a list, the rule
// set, a watched object) is weak and reads as none once the target is gone.
//
// Threads: loading, saving, editing and the structural operations run on the
// main thread. Evaluation (Init, Check, Execute) may run on any thread; the
// result fields of rules and conditions are atomic, so they may be read and
// written from several threads at once.

#include "foundation/interfacecontainer.h"
#include "foundation/lockers.h"
#include "foundation/xml/xmltypes.h"
#include "generics/collections/interfacedlist.h"

#include <QString>
#include <cstdint>
#include <memory>
#include <vector>

namespace dunel {

template <typename T>
class IEvents;
template <typename T, typename D>
class IEventsWithData;
class ICustomXMLProperties;
class ITask;

enum class TCheckResult : uint8_t { crUnknown = 0, crFalse = 1, crTrue = 2, crError = 3 };
using enum TCheckResult;

// Held as one byte; any byte value is kept, only 0 to 4 have a meaning.
enum class TRuleItemProcessType : uint8_t { riptNone = 0, riptEnter = 1, riptExit = 2, riptThen = 3, riptElse = 4 };
using enum TRuleItemProcessType;

class IRules;
class IRuleItems;
class IRuleItem;
class IRuleItemProcesses;
class IRuleItemProcess;
class IGroups;
class IGroup;
class IRuleCondition;
class IRuleActions;
class IRuleAction;

using IRulesPtr = std::shared_ptr<IRules>;
using IRuleItemsPtr = std::shared_ptr<IRuleItems>;
using IRuleItemPtr = std::shared_ptr<IRuleItem>;
using IRuleItemProcessesPtr = std::shared_ptr<IRuleItemProcesses>;
using IRuleItemProcessPtr = std::shared_ptr<IRuleItemProcess>;
using IGroupsPtr = std::shared_ptr<IGroups>;
using IGroupPtr = std::shared_ptr<IGroup>;
using IRuleConditionPtr = std::shared_ptr<IRuleCondition>;
using IRuleActionsPtr = std::shared_ptr<IRuleActions>;
using IRuleActionPtr = std::shared_ptr<IRuleAction>;
using TIdentityProviderPtr = std::shared_ptr<TDefaultIntegerIdentityProvider>;

class IRules {
public:
    static constexpr const char* InterfaceName = "IRules";
    virtual ~IRules() = default;

    // The number of Execute calls since the last Init.
    virtual int32_t StepIndex() = 0;
    virtual void IncStepIndex() = 0;
    virtual void Clear() = 0;
    virtual void Init() = 0;
    virtual IRuleItemPtr FindRuleByID(int32_t aID) = 0;
    virtual IGroupPtr FindGroupByID(int32_t aID) = 0;
    virtual IGroupsPtr Groups() = 0;
    virtual IRuleItemsPtr RuleItems() = 0;
    // The tab's service registry; raises once the registry is gone.
    virtual TInterfaceContainer& InterfaceContainer() = 0;
    // The registry without a count, for work that may outlive the tab.
    virtual std::weak_ptr<TInterfaceContainer> WeakInterfaceContainer() = 0;
    virtual void Execute() = 0;
    virtual void LoadData(const ILyxXmlNodePtr& aDataNode) = 0;
    virtual void SaveData() = 0;
    virtual std::shared_ptr<IEvents<IRules>> Events() = 0;
    virtual bool Modified() = 0;
    virtual void SetModified(bool aValue) = 0;
};

class IRuleItems : public virtual IList<IRuleItem> {
public:
    // The rule set for the top-level list, the process for a nested one.
    virtual std::shared_ptr<void> Owner() = 0;
    // The owning process; none for the top-level list.
    virtual IRuleItemProcessPtr OwnerProcess() = 0;
    virtual TIdentityProviderPtr IdentityProvider() = 0;
    virtual IRulesPtr Rules() = 0;
    virtual void LoadData(const ILyxXmlNodePtr& aDataNode) = 0;
    virtual void SaveData(const ILyxXmlNodePtr& aDataNode) = 0;
    virtual void InitAll() = 0;
    virtual void CheckAll() = 0;
    virtual void ExecuteAll() = 0;
    virtual IRuleItemPtr FindByID(int32_t aID) = 0;
    virtual IRuleItemPtr FindNextByID(const IRuleItemPtr& aCurrentRule, int32_t aID) = 0;
    virtual IRuleItemPtr CloneRuleItem(const IRuleItemPtr& aSource) = 0;
    virtual IRuleItemPtr CreateRuleItem() = 0;
    virtual IRuleItemPtr NewRuleItem() = 0;
    // EVENT_CODE_CHANGE with the rule as data whenever one of the list's rules fires it.
    virtual std::shared_ptr<IEventsWithData<IRuleItems, IRuleItem>> Events() = 0;
};

class IRuleItem {
public:
    virtual ~IRuleItem() = default;
    virtual IRuleItemsPtr OwnerRuleItems() = 0;
    // Moves the rule: out of its list, appended to aValue.
    virtual void SetOwnerRuleItems(const IRuleItemsPtr& aValue) = 0;
    virtual void SetID(int32_t aValue) = 0;
    virtual int32_t ID() = 0;
    virtual void InitData(const ILyxXmlNodePtr& aDataNode) = 0;
    virtual void LoadData() = 0;
    virtual void SaveData(const ILyxXmlNodePtr& aDataNode) = 0;
    virtual void Init() = 0;
    virtual void Check() = 0;
    virtual TCheckResult CheckResult() = 0;
    virtual TCheckResult PrevCheckResult() = 0;
    virtual bool IsCheckResultChanged() = 0;
    virtual bool IsCheckResultChangedToTrue() = 0;
    virtual bool IsCheckResultChangedToFalse() = 0;
    virtual bool IsChecked() = 0;
    virtual void Execute() = 0;
    virtual IRuleItemProcessesPtr Processes() = 0;
    virtual IRuleConditionPtr Condition() = 0;
    virtual void SetCondition(const IRuleConditionPtr& aValue) = 0;
    virtual IGroupPtr Group() = 0;
    virtual void SetGroup(const IGroupPtr& aValue) = 0;
    virtual QString Caption() = 0;
    virtual void SetCaption(const QString& aValue) = 0;
    virtual bool CanDelete(const std::vector<std::shared_ptr<void>>& aExcludeSubscribers) = 0;
    virtual void Delete() = 0;
    virtual QString DisplayText() = 0;
    virtual std::shared_ptr<IEvents<IRuleItem>> Events() = 0;
    virtual int32_t Index() = 0;
};

class IRuleItemProcesses : public virtual IList<IRuleItemProcess> {
public:
    virtual IRuleItemPtr OwnerRuleItem() = 0;
    virtual void LoadData(const ILyxXmlNodePtr& aDataNode) = 0;
    virtual void SaveData(const ILyxXmlNodePtr& aDataNode) = 0;
    virtual IRuleItemProcessPtr NewProcess(TRuleItemProcessType aProcessType) = 0;
};

class IRuleItemProcess {
public:
    virtual ~IRuleItemProcess() = default;
    virtual IRuleItemProcessesPtr OwnerProcesses() = 0;
    virtual TRuleItemProcessType ProcessType() = 0;
    virtual void SetProcessType(TRuleItemProcessType aValue) = 0;
    virtual IRuleItemsPtr RuleItems() = 0;
    virtual IRuleActionsPtr Actions() = 0;
    virtual void LoadData(const ILyxXmlNodePtr& aDataNode) = 0;
    virtual void SaveData(const ILyxXmlNodePtr& aDataNode) = 0;
    virtual QString DisplayText() = 0;
};

class IGroups : public virtual IList<IGroup> {
public:
    virtual TIdentityProviderPtr IdentityProvider() = 0;
    virtual IGroupPtr NewGroup() = 0;
    virtual IGroupPtr FindGroupByID(int32_t aID) = 0;
    virtual IGroupPtr FindGroupByCaption(const QString& aCaption) = 0;
    virtual void LoadData(const ILyxXmlNodePtr& aDataNode) = 0;
    virtual void SaveData(const ILyxXmlNodePtr& aDataNode) = 0;
};

class IGroup {
public:
    virtual ~IGroup() = default;
    virtual void SetID(int32_t aValue) = 0;
    virtual int32_t ID() = 0;
    virtual QString Caption() = 0;
    virtual void SetCaption(const QString& aValue) = 0;
    virtual void LoadData(const ILyxXmlNodePtr& aDataNode) = 0;
    virtual void SaveData(const ILyxXmlNodePtr& aDataNode) = 0;
    virtual IGroupsPtr SubGroups() = 0;
    virtual void Delete() = 0;
};

class IRuleCondition {
public:
    virtual ~IRuleCondition() = default;
    virtual IRuleItemPtr OwnerRuleItem() = 0;
    virtual std::shared_ptr<ICustomXMLProperties> Props() = 0;
    virtual void Init() = 0;
    // The test, inverted by the NOT flag; records LastCheckResult.
    virtual bool Check() = 0;
    virtual TCheckResult LastCheckResult() = 0;
    virtual void SetLastCheckResult(TCheckResult aValue) = 0;
    virtual void LoadData(const ILyxXmlNodePtr& aDataNode) = 0;
    virtual void SaveData(const ILyxXmlNodePtr& aDataNode) = 0;
    virtual QString DisplayText() = 0;
    virtual void CopyFrom(const IRuleConditionPtr& aSource) = 0;
    virtual std::shared_ptr<IEvents<IRuleCondition>> OnChange() = 0;
};

class IRuleActions : public virtual IList<IRuleAction> {
public:
    virtual IRuleItemProcessPtr OwnerProcess() = 0;
    // Starts every action; returns their tasks, which nobody has to wait for.
    virtual std::vector<std::shared_ptr<ITask>> ExecuteAll() = 0;
    virtual void LoadData(const ILyxXmlNodePtr& aDataNode) = 0;
    virtual void SaveData(const ILyxXmlNodePtr& aDataNode) = 0;
    virtual bool Confirmation() = 0;
    virtual QString ConfirmMessage() = 0;
    virtual void SetConfirmation(bool aValue) = 0;
    virtual void SetConfirmMessage(const QString& aValue) = 0;
};

class IRuleAction {
public:
    virtual ~IRuleAction() = default;
    virtual IRuleActionsPtr OwnerRuleActions() = 0;
    virtual QString DisplayText() = 0;
    virtual void LoadData(const ILyxXmlNodePtr& aDataNode) = 0;
    virtual void SaveData(const ILyxXmlNodePtr& aDataNode) = 0;
    // Starts the action's body as a pool task and returns at once.
    virtual std::shared_ptr<ITask> Execute() = 0;
    virtual std::shared_ptr<IEvents<IRuleAction>> OnChange() = 0;
};

} // namespace dunel
