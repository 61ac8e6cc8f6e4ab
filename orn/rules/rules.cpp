/*
 * Loads a tree of rules from XML, evaluates it and writes it back. Groups are read before rules,
 * since a rule looks up its group by identifier while loading, and each rule list creates its
 * rules in one pass and fills them in a second. Execution runs down the tree: a rule tests its
 * condition if the rule above allows it, runs the nested rules of each process, then that
 * process's actions when ProcessFires agrees, and at the end announces a changed result.
 */
#include "orn/rules/rules.h"

#include "orn/rules/action.h"
#include "orn/rules/condition.h"
#include "orn/rules/groups.h"
#include "orn/rules/xmlnames.h"

#include "customprops/propxml.h"
#include "foundation/utils.h"
#include "foundation/xml/xmlnodes.h"

namespace dunel {

namespace {
const QString kGroups = QStringLiteral("groups");
const QString kRules = QStringLiteral("rules");
const QString kG = QStringLiteral("g");
const QString kPs = QStringLiteral("ps");
const QString kT = QStringLiteral("t");
const QString kAs = QStringLiteral("as");
const QString kRs = QStringLiteral("rs");
const QStringList kRuleModule{QStringLiteral("rule")};

// Compares control blocks, not addresses: pointers to different bases of one object can differ in
// value and still share ownership. Two empty pointers count as the same.
bool SameOwner(const std::shared_ptr<void>& aA, const std::shared_ptr<void>& aB) {
    return !aA.owner_before(aB) && !aB.owner_before(aA);
}

void RemoveChild(const ILyxXmlNodePtr& aNode, const QString& aName) {
    if (const ILyxXmlNodePtr child = propxml::Child(aNode, aName)) child->Delete();
}

// Executions of rules nested in the calling thread.
thread_local int32_t tRuleNesting = 0;

// Counts one execution in this thread while it lives. At 63 the constructor still passes and makes
// it 64; the next one throws. The test comes before the increment because a constructor that
// throws gets no destructor call to take the count back.
class TRuleNestingGuard {
public:
    explicit TRuleNestingGuard(IRuleItem& aRule) {
        if (tRuleNesting >= kMaxRuleNesting)
            throw ERuleNesting(Format(QStringLiteral("Правило \"%s\": превышена глубина вложенного выполнения правил (%d)"),
                                      {aRule.DisplayText(), kMaxRuleNesting}));
        ++tRuleNesting;
    }
    ~TRuleNestingGuard() { --tRuleNesting; }
    TRuleNestingGuard(const TRuleNestingGuard&) = delete;
    TRuleNestingGuard& operator=(const TRuleNestingGuard&) = delete;
};

// The largest identifier among a list's items, or -1 without items.
template <typename L>
int32_t LargestID(const std::shared_ptr<L>& aList) {
    int32_t result = -1;
    for (const auto& item : aList->ToArray()) result = std::max(result, item->ID());
    return result;
}

// A stored number wins over the largest one found: with 9 stored and 7 the highest rule left, 9 is
// restored, so the numbers of deleted rules are not forgotten.
void RestoreLastID(const ILyxXmlNodePtr& aNode, TDefaultIntegerIdentityProvider& aProvider, int32_t aFallback) {
    aProvider.SetLastID(propxml::Has(aNode, propxml::kID) ? aNode->GetAttrInt(propxml::kID) : aFallback);
}
} // namespace

// Enter and exit need a changed result; then and else fire on each execution. All results but
// crTrue count as not true, so a first execution going from crUnknown to crFalse fires exit and
// else, while crTrue after crTrue fires then alone. riptNone and bytes above 4 fire nothing.
bool ProcessFires(TRuleItemProcessType aType, TCheckResult aR, TCheckResult aP) {
    switch (aType) {
    case riptEnter: return aR == crTrue && aR != aP;
    case riptThen: return aR == crTrue;
    case riptExit: return aR != crTrue && aR != aP;
    case riptElse: return aR != crTrue;
    default: return false;
    }
}

// ---- TRules

std::shared_ptr<TRules> TRules::Create(const std::shared_ptr<TInterfaceContainer>& aInterfaceContainer) {
    CheckAssigned(aInterfaceContainer, QStringLiteral("TRules"), QStringLiteral("aInterfaceContainer"));
    auto rules = std::make_shared<TRules>();
    rules->fInterfaceContainer = aInterfaceContainer;
    rules->fEvents = std::make_shared<TEvents<IRules>>(rules->SelfAs<IRules>());
    rules->fGroupIdentity = std::make_shared<TDefaultIntegerIdentityProvider>(0);
    rules->fRuleIdentity = std::make_shared<TDefaultIntegerIdentityProvider>(0);
    rules->fGroups = std::make_shared<TGroups>(rules->fGroupIdentity);
    // No owner process marks the top-level list; Gate relies on that to let its rules through.
    rules->fRuleItems = TRuleItems::Create(rules->SelfAs<IRules>(), nullptr, rules->fRuleIdentity, rules->SelfAs<IRules>());
    return rules;
}

TInterfaceContainer& TRules::InterfaceContainer() {
    const std::shared_ptr<TInterfaceContainer> registry = fInterfaceContainer.lock();
    if (!registry) throw EInvalidOperation(QStringLiteral("Interface container is gone!"));
    return *registry;
}

void TRules::Clear() {
    fRuleItems->Clear();
    fGroups->Clear();
    fEvents->Call(EVENT_CODE_CLEAR);
}

void TRules::Init() {
    fStepIndex.store(0);
    fRuleItems->InitAll();
}

void TRules::Execute() {
    // Raised before the rules run, so they store the number of this pass: 1 for the first after
    // Init.
    IncStepIndex();
    fRuleItems->ExecuteAll();
}

IRuleItemPtr TRules::FindRuleByID(int32_t aID) { return fRuleItems->FindByID(aID); }

IGroupPtr TRules::FindGroupByID(int32_t aID) { return fGroups->FindGroupByID(aID); }

void TRules::LoadData(const ILyxXmlNodePtr& aDataNode) {
    CheckAssigned(aDataNode, QStringLiteral("TRules.LoadData"), QStringLiteral("ADataNode"));
    fDataNode = aDataNode;
    fLoadFailed = true;
    fRuleItems->Clear();
    fGroups->Clear();
    const ILyxXmlNodePtr groups = propxml::ForceChild(aDataNode, kGroups);
    fGroups->LoadData(groups);
    const ILyxXmlNodePtr rules = propxml::ForceChild(aDataNode, kRules);
    fRuleItems->LoadData(rules);
    RestoreLastID(groups, *fGroupIdentity, LargestID(fGroups));
    RestoreLastID(rules, *fRuleIdentity, LargestID(fRuleItems));
    fLoadFailed = false;
    fEvents->Call(EVENT_CODE_CHANGE);
}

void TRules::SaveData() {
    if (!fDataNode) throw EInvalidOperation(QStringLiteral("Rules were not loaded!"));
    if (fLoadFailed) {
        // What the element holds is the only whole copy of the rules.
        RulesLog(TLogTypeCode::Warning, QStringLiteral("Правила не сохранены: их загрузка завершилась ошибкой"), {}, kRuleModule);
        return;
    }
    const ILyxXmlNodePtr groups = propxml::ForceChild(fDataNode, kGroups);
    fGroups->SaveData(groups);
    const ILyxXmlNodePtr rules = propxml::ForceChild(fDataNode, kRules);
    fRuleItems->SaveData(rules);
    groups->SetAttrInt(propxml::kID, fGroupIdentity->LastID());
    rules->SetAttrInt(propxml::kID, fRuleIdentity->LastID());
}

void TRules::SetModified(bool aValue) {
    if (fModified == aValue) return;
    fModified = aValue;
    fEvents->Call(EVENT_CODE_MODIFY);
}

void TRules::NotifyError(const std::shared_ptr<void>& aSender, const QString& aErrorStr) {
    (void)aSender;
    fLastErrorMessage = aErrorStr;
    fEvents->Call(std::make_shared<TMessageEvent<IRules>>(TUncounted<IRules>::From(SelfAs<IRules>()), EVENT_CODE_MESSAGE, aErrorStr));
}

// ---- TRuleItems

std::shared_ptr<TRuleItems> TRuleItems::Create(const std::shared_ptr<void>& aOwner, const IRuleItemProcessPtr& aOwnerProcess,
                                               const TIdentityProviderPtr& aIdentityProvider, const IRulesPtr& aRules) {
    CheckAssigned(aRules, QStringLiteral("TRuleItems"), QStringLiteral("aRules"));
    CheckAssigned(aIdentityProvider, QStringLiteral("TRuleItems"), QStringLiteral("aIdentityProvider"));
    auto list = std::make_shared<TRuleItems>();
    list->fOwner = aOwner;
    list->fOwnerProcess = aOwnerProcess;
    list->fRules = aRules;
    list->fIdentityProvider = aIdentityProvider;
    list->fEvents = std::make_shared<TEventsWithData<IRuleItems, IRuleItem>>(list->SelfAs<IRuleItems>());
    return list;
}

IRuleItemPtr TRuleItems::CreateRuleItem() {
    const std::shared_ptr<TRuleItem> item = TRuleItem::Create(SelfAs<IRuleItems>());
    // The handler runs while the subscription holds this list.
    item->Events()->SubscribeFunc(
        SelfAs<IRuleItems>(),
        [this](const IEventPtr<IRuleItem>& aEvent) {
            if (aEvent->Code() == EVENT_CODE_CHANGE) fEvents->CallWith(EVENT_CODE_CHANGE, aEvent->Publisher());
        },
        {TSubscribeEvent(EVENT_CODE_CHANGE, TCallType::Sync)});
    Add(item);
    return item;
}

IRuleItemPtr TRuleItems::NewRuleItem() {
    IRuleItemPtr item = CreateRuleItem();
    item->SetID(fIdentityProvider->GetID());
    return item;
}

void TRuleItems::LoadData(const ILyxXmlNodePtr& aDataNode) {
    // Two passes, so that a condition can refer to a rule later in the list.
    std::vector<IRuleItemPtr> loaded;
    for (const ILyxXmlNodePtr& child : aDataNode->ChildNodes()->ToArray()) {
        if (child->NodeType() != ntElement) continue;
        IRuleItemPtr item = CreateRuleItem();
        item->InitData(child);
        loaded.push_back(std::move(item));
    }
    // By now every rule of this list has its identifier and can be found. Rules nested in a later
    // one cannot, as they are created by that rule's own LoadData.
    for (const IRuleItemPtr& item : loaded) item->LoadData();
}

void TRuleItems::SaveData(const ILyxXmlNodePtr& aDataNode) {
    propxml::RemoveChildren(aDataNode);
    for (const IRuleItemPtr& item : ToArray()) item->SaveData(aDataNode->AddElement(QStringLiteral("r")));
}

void TRuleItems::InitAll() {
    for (const IRuleItemPtr& item : ToArray()) item->Init();
}

void TRuleItems::CheckAll() {
    for (const IRuleItemPtr& item : ToArray()) item->Check();
}

void TRuleItems::ExecuteAll() {
    for (const IRuleItemPtr& item : ToArray()) item->Execute();
}

// Depth first: a rule, then the rules nested in it, then its next sibling. With rule 1 holding 5
// and followed by 2, the order is 1, 5, 2. The first match wins if an identifier occurs twice.
IRuleItemPtr TRuleItems::FindByID(int32_t aID) {
    for (const IRuleItemPtr& item : ToArray()) {
        if (item->ID() == aID) return item;
        for (const IRuleItemProcessPtr& process : item->Processes()->ToArray())
            if (IRuleItemPtr found = process->RuleItems()->FindByID(aID)) return found;
    }
    return nullptr;
}

// Everything up to and including aCurrentRule is passed over. In a list numbered 4, 7, 4 with the
// first 4 as current, a search for 4 returns the last rule. If aCurrentRule is not in the list,
// the result is null.
IRuleItemPtr TRuleItems::FindNextByID(const IRuleItemPtr& aCurrentRule, int32_t aID) {
    bool passed = false;
    for (const IRuleItemPtr& item : ToArray()) {
        if (!passed) {
            passed = item == aCurrentRule;
            continue;
        }
        if (item->ID() == aID) return item;
        for (const IRuleItemProcessPtr& process : item->Processes()->ToArray())
            if (IRuleItemPtr found = process->RuleItems()->FindNextByID(aCurrentRule, aID)) return found;
    }
    return nullptr;
}

// Copies through XML: the source is written to a loose element and read back as a new rule. The
// clone names this list as its owner but is not added to it; that is left to the caller.
IRuleItemPtr TRuleItems::CloneRuleItem(const IRuleItemPtr& aSource) {
    if (!aSource) return nullptr;
    auto element = std::make_shared<TLyxXmlNode>(QStringLiteral("r"));
    aSource->SaveData(element);
    const std::shared_ptr<TRuleItem> clone = TRuleItem::Create(SelfAs<IRuleItems>());
    clone->InitData(element);
    // InitData has just copied the source's identifier; it is replaced before LoadData, so the
    // condition and processes are loaded under the new one.
    clone->SetID(fIdentityProvider->GetID());
    clone->LoadData();
    return clone;
}

// ---- TRuleItem

std::shared_ptr<TRuleItem> TRuleItem::Create(const IRuleItemsPtr& aOwner) {
    auto item = std::make_shared<TRuleItem>();
    item->fOwner = aOwner;
    item->fEvents = std::make_shared<TEvents<IRuleItem>>(item->SelfAs<IRuleItem>());
    item->fProcesses = std::make_shared<TRuleItemProcesses>(item->SelfAs<IRuleItem>());
    // Comes last, because Init walks fProcesses and would otherwise meet a null pointer.
    item->Init();
    return item;
}

void TRuleItem::SetOwnerRuleItems(const IRuleItemsPtr& aValue) {
    const IRuleItemsPtr old = fOwner.lock();
    if (old == aValue) return;
    // Keeps the rule alive between the two lists, where the old list may have held the last count.
    const IRuleItemPtr self = SelfAs<IRuleItem>();
    if (old) {
        const int32_t index = old->IndexOf(self);
        if (index >= 0) old->DeleteByIndex(index);
    }
    fOwner = aValue;
    if (aValue) aValue->Add(self);
}

// First pass of loading: just what is needed to find and name this rule. The element is kept for
// LoadData. A missing identifier reads as 0.
void TRuleItem::InitData(const ILyxXmlNodePtr& aDataNode) {
    fDataNode = aDataNode;
    fID = propxml::Has(aDataNode, propxml::kID) ? aDataNode->GetAttrInt(propxml::kID) : 0;
    fCaption = propxml::Has(aDataNode, kRulesXmlC) ? aDataNode->GetAttrs(kRulesXmlC) : QString();
}

void TRuleItem::LoadData() {
    if (!fDataNode) return;
    const IRuleItemsPtr owner = fOwner.lock();
    const IRulesPtr rules = owner ? owner->Rules() : nullptr;
    fGroup = propxml::Has(fDataNode, kG) && rules ? rules->FindGroupByID(fDataNode->GetAttrInt(kG)) : nullptr;
    if (const ILyxXmlNodePtr c = propxml::Child(fDataNode, kRulesXmlC)) {
        const QString cn = propxml::Has(c, kRulesXmlCn) ? c->GetAttrs(kRulesXmlCn) : QString();
        const TRuleConditionClass* conditionClass = RuleConditionClasses().GetItems(cn);
        // The exception travels up through TRules::LoadData, which leaves fLoadFailed set, so an
        // element with an unknown condition class is not overwritten by a save.
        if (!conditionClass) throw Exception(Format(QStringLiteral("Не найден класс условия \"%s\""), {cn}));
        IRuleConditionPtr condition = conditionClass->Create(SelfAs<IRuleItem>());
        fCondition = condition;
        condition->Init();
        condition->LoadData(c);
    }
    if (const ILyxXmlNodePtr ps = propxml::Child(fDataNode, kPs)) fProcesses->LoadData(ps);
}

// kRulesXmlC serves twice, as the attribute for the caption and as the child element for the
// condition. A missing condition or an empty process list writes nothing and clears nothing, so
// the element should be new, as it is from TRuleItems::SaveData and CloneRuleItem.
void TRuleItem::SaveData(const ILyxXmlNodePtr& aDataNode) {
    aDataNode->SetAttrInt(propxml::kID, fID);
    aDataNode->SetAttrs(kRulesXmlC, fCaption);
    if (fGroup) aDataNode->SetAttrInt(kG, fGroup->ID());
    else propxml::RemoveAttr(aDataNode, kG);
    if (fCondition) fCondition->SaveData(propxml::ForceChild(aDataNode, kRulesXmlC));
    if (fProcesses->Count() > 0) fProcesses->SaveData(propxml::ForceChild(aDataNode, kPs));
}

int32_t TRuleItem::RulesStepIndex() {
    const IRuleItemsPtr owner = fOwner.lock();
    const IRulesPtr rules = owner ? owner->Rules() : nullptr;
    return rules ? rules->StepIndex() : 0;
}

// Sets the rule and the rules below it back to crUnknown. As Check stores crTrue or crFalse, the
// first execution afterwards counts as a change: it fires enter or exit and announces the result.
void TRuleItem::Init() {
    fPrevCheckResult.store(crUnknown);
    fCheckResult.store(crUnknown);
    fStepIndex.store(RulesStepIndex());
    if (const IRuleConditionPtr condition = fCondition) condition->Init();
    for (const IRuleItemProcessPtr& process : fProcesses->ToArray()) process->RuleItems()->InitAll();
}

// Reads the parent's result as it stands; in Execute it is fresh, since the parent checks itself
// before it runs its nested rules. With the parent at crFalse, a rule under exit or else gets
// crTrue and one under enter, then or none gets crFalse.
TCheckResult TRuleItem::Gate() {
    const IRuleItemsPtr owner = fOwner.lock();
    const IRuleItemProcessPtr process = owner ? owner->OwnerProcess() : nullptr;
    if (!process) return crTrue;
    const IRuleItemProcessesPtr processes = process->OwnerProcesses();
    const IRuleItemPtr parent = processes ? processes->OwnerRuleItem() : nullptr;
    if (!parent) return crTrue;
    const TCheckResult r = parent->CheckResult();
    const TRuleItemProcessType type = process->ProcessType();
    if (type == riptExit || type == riptElse) return r == crTrue ? crFalse : crTrue;
    return r;
}

void TRuleItem::LogNoCondition() {
    RulesLog(TLogTypeCode::Error, QStringLiteral("Для правила \"%s\" не задано условие"), {DisplayText()}, {});
}

void TRuleItem::Check() {
    const IRuleConditionPtr condition = fCondition;
    if (!condition) {
        LogNoCondition();
        return;
    }
    // Behind a closed gate the condition is not evaluated at all, so its LastCheckResult stays as
    // it was while the rule itself becomes crFalse.
    if (Gate() == crTrue) fCheckResult.store(condition->Check() ? crTrue : crFalse);
    else fCheckResult.store(crFalse);
    fStepIndex.store(RulesStepIndex());
}

void TRuleItem::Execute() {
    TRuleNestingGuard guard(*this);
    const IRuleConditionPtr condition = fCondition;
    if (!condition) {
        LogNoCondition();
        return;
    }
    fPrevCheckResult.store(fCheckResult.load());
    Check();
    const TCheckResult r = fCheckResult.load();
    for (const IRuleItemProcessPtr& process : fProcesses->ToArray()) {
        // Nested rules run before the actions and whether or not the process fires. When this rule
        // turns false, a rule under then finds its gate closed, drops to crFalse and can fire its
        // own exit actions.
        process->RuleItems()->ExecuteAll();
        // A nested execution of this rule may have moved the previous result.
        if (ProcessFires(process->ProcessType(), r, fPrevCheckResult.load())) process->Actions()->ExecuteAll();
    }
    const TCheckResult now = fCheckResult.load();
    if (now == fPrevCheckResult.load()) return;
    // The number logged is one less than the enum value: 0 for crFalse, 1 for crTrue.
    RulesLog(TLogTypeCode::Debug, QStringLiteral("Правило \"%s\" (усл: %s): %d"),
             {DisplayText(), condition->DisplayText(), static_cast<int32_t>(now) - 1}, kRuleModule);
    // Announced after the processes are done but still under the guard, so rules executed by the
    // handlers count as nested in this one; that is how a cycle reaches the limit.
    fEvents->Call(EVENT_CODE_CHANGE);
}

bool TRuleItem::IsCheckResultChanged() { return CheckResult() != PrevCheckResult(); }

bool TRuleItem::IsCheckResultChangedToTrue() { return CheckResult() == crTrue && PrevCheckResult() != crTrue; }

// Needs crTrue before, so crUnknown to crFalse is a change but not a change to false, though it
// fires an exit process.
bool TRuleItem::IsCheckResultChangedToFalse() { return CheckResult() != crTrue && PrevCheckResult() == crTrue; }

// Asks the condition, not the rule: a rule set to crFalse by its closed gate is not checked if its
// condition has recorded no result.
bool TRuleItem::IsChecked() {
    const IRuleConditionPtr condition = fCondition;
    return condition && condition->LastCheckResult() != crUnknown;
}

bool TRuleItem::CanDelete(const std::vector<std::shared_ptr<void>>& aExcludeSubscribers) {
    if (fProcesses->Count() > 0) return false;
    std::vector<ISubscriptionPtr<IRuleItem>> subscriptions;
    {
        auto locked = LockedList(fEvents->Subscriptions());
        subscriptions = locked->ToArray();
    }
    for (const std::shared_ptr<void>& excluded : aExcludeSubscribers) {
        for (const ISubscriptionPtr<IRuleItem>& s : subscriptions) {
            // A subscriber that is gone no longer watches the rule.
            if (!s->IsSubscriberValid()) continue;
            if (!SameOwner(s->Subscriber(), excluded)) return false;
        }
    }
    return true;
}

void TRuleItem::Delete() {
    // Out of the list first, so handlers of the delete event no longer find it there. The caller
    // must hold a count of its own, as the list's may be the last one.
    if (const IRuleItemsPtr owner = fOwner.lock()) owner->Remove(SelfAs<IRuleItem>());
    fEvents->Call(EVENT_CODE_DELETE);
}

QString TRuleItem::DisplayText() { return fCaption.isEmpty() ? QString::number(fID) : fCaption; }

int32_t TRuleItem::Index() {
    const IRuleItemsPtr owner = fOwner.lock();
    return owner ? owner->IndexOf(SelfAs<IRuleItem>()) : -1;
}

// ---- processes

void TRuleItemProcesses::LoadData(const ILyxXmlNodePtr& aDataNode) {
    for (const ILyxXmlNodePtr& child : aDataNode->ChildNodes()->ToArray()) {
        if (child->NodeType() != ntElement) continue;
        NewProcess(riptNone)->LoadData(child);
    }
}

void TRuleItemProcesses::SaveData(const ILyxXmlNodePtr& aDataNode) {
    propxml::RemoveChildren(aDataNode);
    for (const IRuleItemProcessPtr& process : ToArray()) process->SaveData(aDataNode->AddElement(QStringLiteral("p")));
}

IRuleItemProcessPtr TRuleItemProcesses::NewProcess(TRuleItemProcessType aProcessType) {
    // Create appends the process to this list itself; adding the result again would go against the
    // list's dupError setting.
    return TRuleItemProcess::Create(SelfAs<IRuleItemProcesses>(), aProcessType);
}

std::shared_ptr<TRuleItemProcess> TRuleItemProcess::Create(const IRuleItemProcessesPtr& aOwner, TRuleItemProcessType aProcessType) {
    CheckAssigned(aOwner, QStringLiteral("TRuleItemProcess"), QStringLiteral("aOwner"));
    auto process = std::make_shared<TRuleItemProcess>();
    process->fOwner = aOwner;
    aOwner->Add(process);
    process->fProcessType.store(aProcessType);
    process->fActions = TRuleActions::Create(process);
    const IRuleItemPtr rule = aOwner->OwnerRuleItem();
    const IRuleItemsPtr list = rule ? rule->OwnerRuleItems() : nullptr;
    // A process can only be made for a rule whose list is alive, because the nested list takes
    // over that list's identity provider and rule set.
    CheckAssigned(list, QStringLiteral("TRuleItemProcess"), QStringLiteral("OwnerRuleItems"));
    process->fRuleItems = TRuleItems::Create(process->SelfAs<IRuleItemProcess>(), process, list->IdentityProvider(), list->Rules());
    return process;
}

void TRuleItemProcess::LoadData(const ILyxXmlNodePtr& aDataNode) {
    const int32_t type = propxml::Has(aDataNode, kT) ? aDataNode->GetAttrInt(kT) : 0;
    // Keeps the low byte only. A stored 5 stays 5, fires nothing and is saved as 5 again; 258
    // becomes 2, riptExit.
    fProcessType.store(static_cast<TRuleItemProcessType>(static_cast<uint8_t>(type)));
    if (const ILyxXmlNodePtr as = propxml::Child(aDataNode, kAs)) fActions->LoadData(as);
    if (const ILyxXmlNodePtr rs = propxml::Child(aDataNode, kRs)) fRuleItems->LoadData(rs);
}

void TRuleItemProcess::SaveData(const ILyxXmlNodePtr& aDataNode) {
    aDataNode->SetAttrInt(kT, static_cast<int32_t>(ProcessType()));
    if (fActions->Count() > 0) fActions->SaveData(propxml::ForceChild(aDataNode, kAs));
    else RemoveChild(aDataNode, kAs);
    if (fRuleItems->Count() > 0) fRuleItems->SaveData(propxml::ForceChild(aDataNode, kRs));
    else RemoveChild(aDataNode, kRs);
}

QString TRuleItemProcess::DisplayText() {
    switch (ProcessType()) {
    case riptNone: return QStringLiteral("none");
    case riptEnter: return QStringLiteral("on enter");
    case riptExit: return QStringLiteral("on exit");
    case riptThen: return QStringLiteral("then");
    case riptElse: return QStringLiteral("else");
    default: return QString();
    }
}

// ---- display text of a rule reference

TRuleItemsDisplayTextProvider::TRuleItemsDisplayTextProvider(const IRulesPtr& aRules) : fRules(aRules) {
    CheckAssigned(aRules, QStringLiteral("TRuleItemsDisplayTextProvider"), QStringLiteral("aRules"));
}

// Gives the prompt text when the property is null, the rule set is gone or no rule has the
// identifier, as after the rule's deletion. Nested rules are found too, through FindByID.
QString TRuleItemsDisplayTextProvider::Get(const std::shared_ptr<ICustomXMLProperty>& aProperty) {
    const IRulesPtr rules = fRules.lock();
    if (aProperty && aProperty->IsNotNull() && rules)
        if (const IRuleItemPtr rule = rules->FindRuleByID(aProperty->AsInt())) return rule->DisplayText();
    return QStringLiteral("Выбрать...");
}

} // namespace dunel
