#pragma once
// Rule actions: the action list of a process, the base of actions and their
// class registry.
//
// When a process fires, every action of its list is started as a task of
// the shared pool and not waited for. A task holds its action alive until it
// ends, and holds the tab's registry only weakly: once the tab is gone it
// does nothing. An action that fails logs an error with its names (module
// names "action" and its rule's name) and disturbs nothing else.
//
// Actions are made with TCustomRuleAction::Make<T>(list); the action appends
// itself to the list. Loading, saving and editing run on the main thread;
// Execute may be called from any thread, DoExecute runs on a pool thread.
//
// A list flagged "q" that holds an action writing to the controller asks
// first: one pool task puts the list's question to the user on the main
// thread (IRuleActionConfirmation) and starts the actions only on Yes.

#include "orn/rules/ruleclasses.h"
#include "orn/rules/ruleinterfaces.h"

#include "customprops/properties.h"
#include "foundation/interfaced.h"
#include "foundation/threadpool.h"
#include "generics/events/eventswithdata.h"

#include <QStringList>
#include <functional>
#include <mutex>

namespace dunel {

// Asks the user whether a rule may write to the controller; the program
// registers one in the global registry. Without one nothing is confirmed.
// Main thread only.
class IRuleActionConfirmation {
public:
    static constexpr const char* InterfaceName = "IRuleActionConfirmation";
    virtual ~IRuleActionConfirmation() = default;
    // True for Yes; aText is the action list's question.
    virtual bool Confirm(const QString& aText) = 0;
};

struct TRuleActionClass {
    const char* ClassName = "";
    // NOLINTBEGIN(readability-identifier-naming): the names rule kinds are
    // known by in packages and in the editor.
    QString XML_cn;
    QString Display_cn;
    // NOLINTEND(readability-identifier-naming)
    // Makes an action that has appended itself to aOwner.
    std::function<IRuleActionPtr(const IRuleActionsPtr& aOwner)> Create;
};

// The registered action classes in registration order; lookups may come
// from any thread.
using TRuleActionClasses = TRuleClasses<TRuleActionClass>;

TRuleActionClasses& RuleActionClasses();

// The rule set a process belongs to, or none when a link is gone.
IRulesPtr RulesOfProcess(const IRuleItemProcessPtr& aProcess);

class TRuleActions : public TInterfacedList<IRuleAction>, public virtual IRuleActions {
public:
    // ENotAssigned "aOwner" without a process.
    static std::shared_ptr<TRuleActions> Create(const IRuleItemProcessPtr& aOwner);
    TRuleActions() : TInterfacedList<IRuleAction>(dupError) {}

    IRuleItemProcessPtr OwnerProcess() override { return fOwner.lock(); }
    // The actions' tasks; with a question to ask, the one task that asks and
    // then runs them (it ends when they have ended).
    std::vector<ITaskPtr> ExecuteAll() override;
    void LoadData(const ILyxXmlNodePtr& aDataNode) override;
    void SaveData(const ILyxXmlNodePtr& aDataNode) override;
    bool Confirmation() override;
    QString ConfirmMessage() override;
    void SetConfirmation(bool aValue) override;
    void SetConfirmMessage(const QString& aValue) override;

    IRuleActionPtr NewAction(const TRuleActionClass& aClass);
    // The actions' texts joined with ", ".
    QString DisplayText();
    std::shared_ptr<ICustomXMLProperties> Props() { return fProps; }

private:
    bool NeedsConfirmation();
    ITaskPtr ExecuteConfirmed(std::vector<IRuleActionPtr> aActions);

    std::weak_ptr<IRuleItemProcess> fOwner;
    std::shared_ptr<TCustomXMLProperties> fProps;
};

class TCustomRuleAction : public virtual IRuleAction, public TInterfacedObject {
public:
    // Makes an action of class T appended to aOwner; ENotAssigned without one.
    template <typename T>
    static std::shared_ptr<T> Make(const IRuleActionsPtr& aOwner) {
        if (!aOwner) RaiseNotAssigned(QString::fromLatin1(T::Class().ClassName), QStringLiteral("aOwner"));
        auto action = std::make_shared<T>();
        static_cast<TCustomRuleAction&>(*action).Create(aOwner, T::Class());
        return action;
    }

    IRuleActionsPtr OwnerRuleActions() override { return fOwner.lock(); }
    QString DisplayText() override;
    void LoadData(const ILyxXmlNodePtr& aDataNode) override;
    void SaveData(const ILyxXmlNodePtr& aDataNode) override;
    ITaskPtr Execute() override;
    std::shared_ptr<IEvents<IRuleAction>> OnChange() override { return fOnChange; }

    const TRuleActionClass& Class() const { return *fClass; }
    QString XML_cn() const { return fClass->XML_cn; }
    QString Display_cn() const { return fClass->Display_cn; }
    std::shared_ptr<ICustomXMLProperties> Props() { return fProps; }
    // The rule owning the process owning the list, its rule set and registry;
    // none (the registry: EInterfaceNotFound-like failure) once a link is gone.
    IRuleItemPtr OwnerRuleItem();
    IRulesPtr Rules();
    TInterfaceContainer& InterfaceContainer();
    // "action" and the owning rule's name with blanks as "_".
    QStringList LogModuleNames();
    // Whether running it writes to the controller (a confirmed list asks first).
    virtual bool WritesToController() { return false; }

protected:
    TCustomRuleAction() = default;

    // The body, on a pool thread, with the tab's registry held for the call.
    virtual void DoExecute(TInterfaceContainer& aInterfaceContainer) { (void)aInterfaceContainer; }
    virtual void DoLoadData(const ILyxXmlNodePtr& aDataNode) { (void)aDataNode; }
    virtual void DoSaveData(const ILyxXmlNodePtr& aDataNode) { (void)aDataNode; }
    virtual void DoInitProps() {}
    virtual void DoCreate() {}

private:
    void Create(const IRuleActionsPtr& aOwner, const TRuleActionClass& aClass);

    std::weak_ptr<IRuleActions> fOwner;
    const TRuleActionClass* fClass = nullptr;
    std::shared_ptr<TCustomXMLProperties> fProps;
    std::shared_ptr<TEvents<IRuleAction>> fOnChange;
};

} // namespace dunel
