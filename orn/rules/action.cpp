/*
 * Runs, stores and describes the actions that a rule's process starts. The list either starts its
 * actions at once, one pool task each, or, when flagged and holding an action that writes to the
 * controller, starts one task that asks the user first. Owners are held by weak links, so the way
 * from an action up to its rule set is walked anew on each call and may end in null. Tasks keep
 * their actions alive but take the registry weakly. Loading goes through the class registry, which
 * maps the stored class name to a factory.
 */
#include "orn/rules/action.h"

#include "orn/rules/condition.h"
#include "orn/rules/rulepart.h"
#include "orn/rules/xmlnames.h"

#include "customprops/propxml.h"
#include "foundation/mainthread.h"
#include "foundation/utils.h"
#include "foundation/xml/xmlnodes.h"
#include "generics/collections/registrylookup.h"

namespace dunel {

namespace {
// Each text serves both as the property's name for lookups and as its name in the stored XML.
const QString kQ = QStringLiteral("q");
const QString kM = QStringLiteral("m");

// The registry of the rule set, or ENotAssigned naming the broken link.
TInterfaceContainer& RegistryOf(const IRulesPtr& aRules, const char* aClassName) {
    // The check raises before the dereference below, so callers get a reference and need no null
    // test.
    CheckAssigned(aRules, QString::fromLatin1(aClassName), QStringLiteral("Rules"));
    return aRules->InterfaceContainer();
}
} // namespace

TRuleActionClasses& RuleActionClasses() {
    // Built on the first call, so code that runs during the static initialisation of another file
    // already finds a constructed registry.
    static TRuleActionClasses classes;
    return classes;
}

// Walks process, process list, rule, rule list and rule set; a link that is gone makes the rest
// null instead of raising. Callers that need the rule set check the result, as RegistryOf does.
IRulesPtr RulesOfProcess(const IRuleItemProcessPtr& aProcess) {
    if (!aProcess) return nullptr;
    const IRuleItemProcessesPtr processes = aProcess->OwnerProcesses();
    const IRuleItemPtr rule = processes ? processes->OwnerRuleItem() : nullptr;
    const IRuleItemsPtr list = rule ? rule->OwnerRuleItems() : nullptr;
    return list ? list->Rules() : nullptr;
}

// ---- TRuleActions

std::shared_ptr<TRuleActions> TRuleActions::Create(const IRuleItemProcessPtr& aOwner) {
    CheckAssigned(aOwner, QStringLiteral("TRuleActions"), QStringLiteral("aOwner"));
    // The list is made first and filled afterwards, because its property set is given a pointer to
    // the list itself. The owner must be valid at this point: its rule set supplies the registry.
    auto list = std::make_shared<TRuleActions>();
    list->fOwner = aOwner;
    list->fProps = TCustomXMLProperties::Make(&RegistryOf(RulesOfProcess(aOwner), "TRuleActions"),
                                              list->SelfAs<IRuleActions>());
    // The default is No, so a list without stored settings starts its actions without asking.
    list->fProps->NewProperty(kQ, kQ, cpetCheckBox, QStringLiteral("Запрашивать подтверждение"))->SetAsBool(false);
    list->fProps->NewProperty(kM, kM, cpetMemo, QStringLiteral("Тест сообщения"));
    return list;
}

std::vector<ITaskPtr> TRuleActions::ExecuteAll() {
    // The returned vector then holds the asking task alone, not one task per action.
    if (NeedsConfirmation()) return {ExecuteConfirmed(ToArray())};
    std::vector<ITaskPtr> tasks;
    for (const IRuleActionPtr& action : ToArray()) tasks.push_back(action->Execute());
    return tasks;
}

// True only when both hold: the flag is set and at least one action writes to the controller. An
// action not derived from TCustomRuleAction cannot tell and counts as not writing.
bool TRuleActions::NeedsConfirmation() {
    if (!Confirmation()) return false;
    for (const IRuleActionPtr& action : ToArray()) {
        const auto custom = std::dynamic_pointer_cast<TCustomRuleAction>(action);
        if (custom && custom->WritesToController()) return true;
    }
    return false;
}

// Question, log names and actions are gathered on the caller's thread before the task starts, so
// later edits of the list or its question do not change what this run asks or starts.
ITaskPtr TRuleActions::ExecuteConfirmed(std::vector<IRuleActionPtr> aActions) {
    const IRulesPtr rules = RulesOfProcess(OwnerProcess());
    std::weak_ptr<TInterfaceContainer> registry = rules ? rules->WeakInterfaceContainer() : std::weak_ptr<TInterfaceContainer>();
    const QString question = ConfirmMessage();
    // Every action of the list names the same rule.
    QStringList moduleNames;
    for (const IRuleActionPtr& action : aActions)
        if (const auto custom = std::dynamic_pointer_cast<TCustomRuleAction>(action)) {
            // The first action that can give the names settles them; without one the log lines
            // carry no module names.
            moduleNames = custom->LogModuleNames();
            break;
        }
    // The question waits for the user on the main thread; the evaluation that
    // started the list does not.
    return TTask::Run([actions = std::move(aActions), registry = std::move(registry), question, moduleNames] {
        // No question is put for a tab that is already gone. If the tab goes while the user is
        // deciding, each action finds that out for itself in Execute.
        if (registry.expired()) return;
        bool confirmed = false;
        try {
            MainThread().Synchronize([&] {
                if (const auto asker = dunel::Find<IRuleActionConfirmation>(GlobalInterfaceContainer()))
                    confirmed = asker->Confirm(question);
            });
        } catch (const std::exception& e) {
            // A question that could not be asked counts as No.
            RulesLog(TLogTypeCode::Error, QStringLiteral("подтверждение записи в блок: %s"), {ExceptionMessage(e)}, moduleNames);
        }
        // Reached by a No, by a missing asker and by a question that failed; in each case
        // confirmed is still false and no action starts.
        if (!confirmed) {
            RulesLog(TLogTypeCode::Info, QStringLiteral("запись в блок не подтверждена, действия не выполнены"), {},
                     moduleNames);
            return;
        }
        std::vector<ITaskPtr> tasks;
        for (const IRuleActionPtr& action : actions) tasks.push_back(action->Execute());
        TTask::WaitForAll(tasks);
    });
}

// Nothing is cleared first, so loading into a list that holds actions appends to them. A missing
// "ps" leaves the settings as they are.
void TRuleActions::LoadData(const ILyxXmlNodePtr& aDataNode) {
    if (const ILyxXmlNodePtr ps = propxml::Child(aDataNode, propxml::kPS)) fProps->LoadFromXMLNode(ps);
    for (const ILyxXmlNodePtr& child : aDataNode->ChildNodes()->ToArray()) {
        if (child->NodeType() != ntElement) continue;
        // The attribute is tested before it is read, because GetAttrs would add it to the source
        // node.
        const QString cn = propxml::Has(child, kRulesXmlCn) ? child->GetAttrs(kRulesXmlCn) : QString();
        // An unknown class (and the "ps" child, which has none) is passed over.
        if (const TRuleActionClass* actionClass = RuleActionClasses().Find(cn)) NewAction(*actionClass)->LoadData(child);
    }
}

void TRuleActions::SaveData(const ILyxXmlNodePtr& aDataNode) {
    // Old children go first, so saving twice into one node replaces the content instead of
    // doubling the actions.
    propxml::RemoveChildren(aDataNode);
    // Made before the actions so that it comes first in the node, and dropped again when the
    // settings wrote nothing into it, as with both at their defaults.
    const ILyxXmlNodePtr ps = propxml::ForceChild(aDataNode, propxml::kPS);
    fProps->SaveToXMLNode(ps);
    propxml::DropIfEmpty(ps);
    for (const IRuleActionPtr& action : ToArray()) action->SaveData(aDataNode->AddElement(QStringLiteral("a")));
}

// These four accessors use the looked-up property without a null test; they rely on Create having
// made "q" and "m".
bool TRuleActions::Confirmation() { return fProps->GetItemsByName(kQ)->AsBool(); }
QString TRuleActions::ConfirmMessage() { return fProps->GetItemsByName(kM)->Value(); }
void TRuleActions::SetConfirmation(bool aValue) { fProps->GetItemsByName(kQ)->SetAsBool(aValue); }
void TRuleActions::SetConfirmMessage(const QString& aValue) { fProps->GetItemsByName(kM)->SetValue(aValue); }

// The factory's action appends itself to the list, so adding the result again would be a
// duplicate, which this list is set up to treat as an error.
IRuleActionPtr TRuleActions::NewAction(const TRuleActionClass& aClass) { return aClass.Create(SelfAs<IRuleActions>()); }

QString TRuleActions::DisplayText() {
    QStringList texts;
    for (const IRuleActionPtr& action : ToArray()) texts << action->DisplayText();
    return texts.join(QStringLiteral(", "));
}

// ---- TCustomRuleAction

void TCustomRuleAction::Create(const IRuleActionsPtr& aOwner, const TRuleActionClass& aClass) {
    // Owner and class come first because InterfaceContainer, used below for the properties, finds
    // the registry through fOwner and names fClass in its error.
    fOwner = aOwner;
    fClass = &aClass;
    aOwner->Add(SelfAs<IRuleAction>());
    // Must exist before the subscription below, whose handler calls it to pass a property change
    // on as a change of the action.
    fOnChange = std::make_shared<TEvents<IRuleAction>>(SelfAs<IRuleAction>());
    fProps = TCustomXMLProperties::Make(&InterfaceContainer(), SelfAs<IRuleAction>());
    fProps->Events()->SubscribeDataFunc(SelfAs<IRuleAction>(), [this](const auto& aEvent) {
        if (aEvent->Code() == EVENT_CODE_CHANGE) fOnChange->Call(EVENT_CODE_CHANGE);
    });
    {
        // The derived class adds its properties within one update scope; DoCreate runs after it
        // and can count on them.
        const TUpdateScope update(*fProps);
        DoInitProps();
    }
    DoCreate();
}

IRuleItemPtr TCustomRuleAction::OwnerRuleItem() {
    const IRuleActionsPtr list = fOwner.lock();
    const IRuleItemProcessPtr process = list ? list->OwnerProcess() : nullptr;
    const IRuleItemProcessesPtr processes = process ? process->OwnerProcesses() : nullptr;
    return processes ? processes->OwnerRuleItem() : nullptr;
}

IRulesPtr TCustomRuleAction::Rules() {
    const IRuleActionsPtr list = fOwner.lock();
    return RulesOfProcess(list ? list->OwnerProcess() : nullptr);
}

// Raises once the rule set is gone. Execute therefore takes the weak registry from Rules instead
// and lets the task end quietly.
TInterfaceContainer& TCustomRuleAction::InterfaceContainer() { return RegistryOf(Rules(), fClass->ClassName); }

// A rule "My rule %d" becomes "My_rule_%%d" here and appears in the log as "My_rule_%d". Without a
// rule the second name is empty.
QStringList TCustomRuleAction::LogModuleNames() {
    const IRuleItemPtr rule = OwnerRuleItem();
    QString name = rule ? rule->DisplayText() : QString();
    name.replace(QLatin1Char(' '), QLatin1Char('_'));
    // The logger formats the module names with the line: a "%" stays a "%".
    name.replace(QLatin1Char('%'), QStringLiteral("%%"));
    return {QStringLiteral("action"), name};
}

QString TCustomRuleAction::DisplayText() {
    QStringList pairs;
    for (const ICustomXMLPropertyPtr& p : fProps->ToArray()) pairs << p->Name() + QStringLiteral(": ") + p->DisplayText();
    return pairs.join(QStringLiteral("; "));
}

void TCustomRuleAction::LoadData(const ILyxXmlNodePtr& aDataNode) {
    // The class's own reading is handed over as a callback, so LoadRulePart decides when it runs
    // relative to the properties.
    LoadRulePart(*fProps, aDataNode, [&] { DoLoadData(aDataNode); });
}

void TCustomRuleAction::SaveData(const ILyxXmlNodePtr& aDataNode) {
    SaveRulePart(*fProps, XML_cn(), aDataNode);
    DoSaveData(aDataNode);
}

// Does not wait for the action. The task captures a shared pointer to the action, so removing it
// from the list meanwhile does not destroy it.
ITaskPtr TCustomRuleAction::Execute() {
    const IRulesPtr rules = Rules();
    std::weak_ptr<TInterfaceContainer> registry = rules ? rules->WeakInterfaceContainer() : std::weak_ptr<TInterfaceContainer>();
    return TTask::Run([self = SelfAs<TCustomRuleAction>(), registry = std::move(registry)] {
        // The tab is gone: nothing left to act on.
        const std::shared_ptr<TInterfaceContainer> hold = registry.lock();
        // The locked pointer stays in scope until the task ends, so the registry passed to
        // DoExecute outlives the call.
        if (!hold) return;
        try {
            self->DoExecute(*hold);
        } catch (const std::exception& e) {
            // The exception ends here as a log line, so it does not reach whoever waits for the
            // task.
            RulesLog(TLogTypeCode::Error, QStringLiteral("действие \"%s\": %s"), {self->Display_cn(), ExceptionMessage(e)},
                     self->LogModuleNames());
        }
    });
}

} // namespace dunel
