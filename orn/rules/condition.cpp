/*
 * Evaluates a rule's condition, keeps its last result and lets property changes drive the owning
 * rule. A change event reaches PropsChanged, which informs the derived class, executes the rule
 * and then reports the modification. Check wraps the derived test with the optional negation. The
 * rule is held weakly, so notifications do nothing once it is gone, while OwnerRules raises.
 * RulesLog also serves the rule actions.
 */
#include "orn/rules/condition.h"

#include "orn/rules/rulepart.h"

#include "foundation/diag.h"
#include "foundation/guard.h"
#include "foundation/utils.h"

#include <algorithm>

namespace dunel {

namespace {
const QString kNot = QStringLiteral("Not");
} // namespace

TRuleConditionClasses& RuleConditionClasses() {
    static TRuleConditionClasses classes;
    return classes;
}

// With a logger the text and its arguments go on unformatted; without one the line is formatted
// here and reported as a diagnostic, so messages are not lost.
void RulesLog(TLogTypeCode aCode, const QString& aText, FormatArgs aArgs, const QStringList& aModuleNames) {
    const std::shared_ptr<ILyxLogger> logger = FindLogger();
    if (logger) {
        logger->Add(aText, aArgs, aCode, aModuleNames);
        return;
    }
    // Codes other than Error and Warning, Info among them, are reported at Debug level.
    const TDiagLevel level = aCode == TLogTypeCode::Error     ? TDiagLevel::Error
                             : aCode == TLogTypeCode::Warning ? TDiagLevel::Warning
                                                              : TDiagLevel::Debug;
    ReportDiag(level, aModuleNames.join(QLatin1Char(' ')), Format(aText, aArgs));
}

void TCustomRuleCondition::Create(const IRuleItemPtr& aOwner, const TRuleConditionClass& aClass) {
    // Owner and class are set first because InterfaceContainer below reaches the registry through
    // the owner and names the class if a link is missing.
    fOwner = aOwner;
    fClass = &aClass;
    fOnChange = std::make_shared<TEvents<IRuleCondition>>(SelfAs<IRuleCondition>());
    fLastCheckResult.store(crUnknown);
    fProps = TCustomXMLProperties::Make(&InterfaceContainer(), SelfAs<ISubscriberInfo>());
    // The handler runs while the subscription holds this condition.
    fProps->Events()->SubscribeDataFunc(SelfAs<ISubscriberInfo>(), [this](const auto& aEvent) { PropsChanged(aEvent); });
    {
        const TUpdateScope update(*fProps);
        DoInitProps();
    }
    fSubscriberActions = std::make_shared<TInterfacedList<ISubscriberAction>>(dupAccept);
    // The menu action captures only a weak link to the rule, so it keeps neither rule nor
    // condition alive and does nothing after the rule is gone.
    std::weak_ptr<IRuleItem> owner = fOwner;
    fSubscriberActions->Add(std::make_shared<TDelegatedSubscriberAction>(
        QStringLiteral("Показать"), [owner](const std::shared_ptr<void>&) {
            if (auto rule = owner.lock()) rule->Events()->Call(EVENT_CODE_SELECT);
        }));
    DoCreate();
}

// Check, DisplayText, bNot and SetbNot use this property without a null test, so it must be made
// before any of them runs.
void TCustomRuleCondition::DoInitProps() {
    fProps->NewProperty(kNot, QStringLiteral("n"), cpetCheckBox, QStringLiteral("NOT"))->SetAsBool(false);
}

// Each link is checked by itself, so the exception names the one that is broken. RulesOfProcess,
// by contrast, answers a broken link with null.
IRulesPtr TCustomRuleCondition::OwnerRules() {
    const IRuleItemPtr owner = fOwner.lock();
    CheckAssigned(owner, QString::fromLatin1(fClass->ClassName), QStringLiteral("OwnerRuleItem"));
    const IRuleItemsPtr list = owner->OwnerRuleItems();
    CheckAssigned(list, QString::fromLatin1(fClass->ClassName), QStringLiteral("OwnerRuleItems"));
    IRulesPtr rules = list->Rules();
    CheckAssigned(rules, QString::fromLatin1(fClass->ClassName), QStringLiteral("Rules"));
    return rules;
}

TInterfaceContainer& TCustomRuleCondition::InterfaceContainer() { return OwnerRules()->InterfaceContainer(); }

bool TCustomRuleCondition::bNot() { return fProps->GetItemsByName(kNot)->AsBool(); }

void TCustomRuleCondition::SetbNot(bool aValue) { fProps->GetItemsByName(kNot)->SetAsBool(aValue); }

void TCustomRuleCondition::Init() {
    // Forgets the earlier result before the derived class prepares itself, so the state reads as
    // unknown until the next Check.
    fLastCheckResult.store(crUnknown);
    DoInit();
}

bool TCustomRuleCondition::Check() {
    bool r = DoCheck();
    // Negation comes before storing, so the kept result is the one the rule sees: a false test
    // under NOT is stored as crTrue. If DoCheck throws, the previous result stays.
    if (bNot()) r = !r;
    fLastCheckResult.store(r ? crTrue : crFalse);
    return r;
}

void TCustomRuleCondition::LoadData(const ILyxXmlNodePtr& aDataNode) {
    LoadRulePart(*fProps, aDataNode, [&] { DoLoadData(aDataNode); });
}

void TCustomRuleCondition::SaveData(const ILyxXmlNodePtr& aDataNode) {
    SaveRulePart(*fProps, XML_cn(), aDataNode);
    DoSaveData(aDataNode);
}

QString TCustomRuleCondition::DisplayText() {
    const QString text = DoDisplayText();
    return bNot() ? QStringLiteral("NOT ") + text : text;
}

// Takes over property values only; owner, class and last result remain this condition's own. A
// null source changes nothing.
void TCustomRuleCondition::CopyFrom(const IRuleConditionPtr& aSource) {
    if (!aSource) return;
    fProps->CopyValuesFrom(aSource->Props());
}

QString TCustomRuleCondition::SubscriberCaption() {
    const IRuleItemPtr owner = fOwner.lock();
    return QStringLiteral("Правило: ") + (owner ? owner->DisplayText() : QString());
}

void TCustomRuleCondition::NotifyOwnerRule(int32_t aCode) {
    if (const IRuleItemPtr owner = fOwner.lock()) owner->Events()->Call(aCode);
}

// The local pointer keeps the rule alive while it executes, even if its list lets go of it
// meanwhile.
void TCustomRuleCondition::ExecuteOwnerRule() {
    const IRuleItemPtr owner = fOwner.lock();
    if (!owner) return;
    try {
        owner->Execute();
    } catch (const std::exception& e) {
        // A change event carried this execution: its delivery goes on.
        RulesLog(TLogTypeCode::Error, QStringLiteral("Правило \"%s\": %s"), {owner->DisplayText(), ExceptionMessage(e)},
                 {QStringLiteral("rule")});
    }
}

// Other event codes are ignored. On a change the derived class hears first, so the rule executes
// with its state up to date; the modify event comes last and is still sent when the execution
// fails, because ExecuteOwnerRule logs the exception. Switching NOT takes this path too.
void TCustomRuleCondition::PropsChanged(
    const std::shared_ptr<IEventWithData<ICustomXMLProperties, ICustomXMLProperty>>& aEvent) {
    if (aEvent->Code() != EVENT_CODE_CHANGE) return;
    // An event may come without data, so DoPropChanged has to accept a null property.
    const ICustomXMLPropertyPtr property = aEvent->Data() ? aEvent->Data()->Value() : nullptr;
    DoPropChanged(property);
    ExecuteOwnerRule();
    NotifyOwnerRule(EVENT_CODE_MODIFY);
}

} // namespace dunel
