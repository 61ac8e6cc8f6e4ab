/*
 * Implements the group, formula and rule conditions and the member list of a group. A condition is
 * made through its class descriptor, whose Create function builds it for an owning rule. Loading
 * takes the same path: the class attribute of an XML element picks a descriptor from the registry,
 * so RegisterRuleClasses must have run before LoadData can find these classes. A check runs
 * downwards, with a group asking its members in list order, while changes run upwards, as the
 * formula and rule conditions execute the rule that owns them.
 */
#include "orn/rules/defaultconditions.h"

#include "orn/rules/defaultactions.h"
#include "orn/rules/ornvarcondition.h"
#include "orn/rules/paramconditions.h"
#include "orn/rules/rules.h"
#include "orn/rules/xmlnames.h"

#include "customprops/propertyeditor.h"
#include "formula/ornformula.h"
#include "orn/model/parameterintf.h"
#include "customprops/propxml.h"
#include "foundation/utils.h"
#include "foundation/xml/xmlnodes.h"
#include "generics/collections/registrylookup.h"

namespace dunel {

namespace {
// Name of the child element that holds a group's members, as in <c cn="g"><cs><c
// cn="tc"/></cs></c>. Changing it would cut stored groups off from their members.
const QString kCs = QStringLiteral("cs");
const QString kUnionType = QStringLiteral("UnionType");
const QString kRule = QStringLiteral("Rule");
const QString kCondf = QStringLiteral("condf");

template <typename T>
IRuleConditionPtr MakeCondition(const IRuleItemPtr& aOwner) {
    // Wrapped as a plain function so that its address fits the Create slot of a
    // TRuleConditionClass; each class descriptor below stores one instantiation.
    return TCustomRuleCondition::Make<T>(aOwner);
}
} // namespace

// ---- TRuleConditions

TRuleConditions::TRuleConditions(const IRuleItemPtr& aOwner) : TInterfacedList<IRuleCondition>(dupAccept), fOwner(aOwner) {
    CheckAssigned(aOwner, QStringLiteral("TRuleConditions"), QStringLiteral("aOwner"));
}

IRuleConditionPtr TRuleConditions::NewCondition(const TRuleConditionClass& aClass) {
    // The owner is held weakly, because the rule owns its condition and, through a group, this
    // list; a strong pointer back would keep the whole ring alive.
    IRuleConditionPtr condition = aClass.Create(fOwner.lock());
    Add(condition);
    return condition;
}

IRuleConditionPtr TRuleConditions::ReplaceCondition(const IRuleConditionPtr& aCondition, const TRuleConditionClass& aClass) {
    // The place is looked up before anything is created, so a condition from elsewhere costs
    // nothing and leaves the list as it was.
    const int32_t index = IndexOf(aCondition);
    if (index < 0) return aCondition;
    IRuleConditionPtr condition = aClass.Create(fOwner.lock());
    // The values are copied before the new condition enters the list, so the list does not hold it
    // half filled.
    condition->CopyFrom(aCondition);
    SetItems(index, condition);
    return condition;
}

void TRuleConditions::LoadData(const ILyxXmlNodePtr& aDataNode) {
    for (const ILyxXmlNodePtr& child : aDataNode->ChildNodes()->ToArray()) {
        // Text and comment nodes between the elements are skipped. An element without the class
        // attribute is looked up under an empty class name, and no match means it is passed over.
        if (child->NodeType() != ntElement) continue;
        const QString cn = propxml::Has(child, kRulesXmlCn) ? child->GetAttrs(kRulesXmlCn) : QString();
        if (const TRuleConditionClass* conditionClass = RuleConditionClasses().GetItems(cn))
            NewCondition(*conditionClass)->LoadData(child);
    }
}

void TRuleConditions::SaveData(const ILyxXmlNodePtr& aDataNode) {
    // Old children go first; otherwise saving twice into the same node would store the members
    // twice.
    propxml::RemoveChildren(aDataNode);
    for (const IRuleConditionPtr& member : ToArray()) member->SaveData(aDataNode->AddElement(QStringLiteral("c")));
}

// ---- TGroupRuleCondition

const TRuleConditionClass& TGroupRuleCondition::Class() {
    // The short name "g" is what a stored element carries in its class attribute, so it has to
    // stay stable for saved rules to load. The static object also gives the class one fixed
    // address, by which the registry and the editor identify it.
    static const TRuleConditionClass c{"TGroupRuleCondition", QStringLiteral("g"), QStringLiteral("Группа условий (скобки)"),
                                       &MakeCondition<TGroupRuleCondition>};
    return c;
}

void TGroupRuleCondition::DoInitProps() {
    TCustomRuleCondition::DoInitProps();
    // The property stores the index of the chosen entry, so OR must stay first and AND second to
    // match the 0 and 1 that DoCheck and DoDisplayText test for.
    NewIndexComboProperty(Props(), kUnionType, QStringLiteral("ut"), {QStringLiteral("OR"), QStringLiteral("AND")},
                          QStringLiteral("Правило объединения"));
}

void TGroupRuleCondition::DoCreate() {
    TCustomRuleCondition::DoCreate();
    // Members are created for the rule that owns the group, not for the group, so a nested member
    // reaches that rule without passing through its parents.
    fMembers = std::make_shared<TRuleConditions>(OwnerRuleItem());
}

int32_t TGroupRuleCondition::UnionType() { return Props()->GetItemsByName(kUnionType)->AsInt(); }

void TGroupRuleCondition::SetUnionType(int32_t aValue) { Props()->GetItemsByName(kUnionType)->SetAsInt(aValue); }

void TGroupRuleCondition::DoInit() {
    TCustomRuleCondition::DoInit();
    for (const IRuleConditionPtr& member : fMembers->ToArray()) member->Init();
}

void TGroupRuleCondition::DoLoadData(const ILyxXmlNodePtr& aDataNode) {
    TCustomRuleCondition::DoLoadData(aDataNode);
    fMembers->LoadData(propxml::ForceChild(aDataNode, kCs));
}

void TGroupRuleCondition::DoSaveData(const ILyxXmlNodePtr& aDataNode) {
    TCustomRuleCondition::DoSaveData(aDataNode);
    fMembers->SaveData(propxml::ForceChild(aDataNode, kCs));
}

bool TGroupRuleCondition::DoCheck() {
    // The local vector holds the members for the whole check, even if the list is changed
    // meanwhile. Only the low byte of the union type counts: 0 and 0x100 both mean OR, while 1 and
    // any other low byte take the AND path below.
    const std::vector<IRuleConditionPtr> members = fMembers->ToArray();
    // Members after the one that decides are not checked.
    if (static_cast<uint8_t>(UnionType()) == 0) {
        for (const IRuleConditionPtr& member : members)
            if (member->Check()) return true;
        // Reached with no passing member, so an empty OR group fails, whereas an empty AND group
        // passes at the end of the method.
        return false;
    }
    for (const IRuleConditionPtr& member : members)
        if (!member->Check()) return false;
    return true;
}

QString TGroupRuleCondition::DoDisplayText() {
    const uint8_t unionType = static_cast<uint8_t>(UnionType());
    // Unlike the check, the text tells unknown types apart: 7 is evaluated like AND but shown with
    // a question mark. A single member is shown without a separator, and an empty group shows the
    // separator alone.
    const QString separator = unionType == 0 ? QStringLiteral(" OR ") : unionType == 1 ? QStringLiteral(" AND ") : QStringLiteral(" ? ");
    const std::vector<IRuleConditionPtr> members = fMembers->ToArray();
    if (members.empty()) return separator;
    QStringList texts;
    for (const IRuleConditionPtr& member : members) texts << member->DisplayText();
    return texts.join(separator);
}

// ---- TFormulaRuleCondition

const TRuleConditionClass& TFormulaRuleCondition::Class() {
    static const TRuleConditionClass c{"TFormulaRuleCondition", QStringLiteral("f"), QStringLiteral("Вычисление формулы"),
                                       &MakeCondition<TFormulaRuleCondition>};
    return c;
}

void TFormulaRuleCondition::DoInitProps() {
    TCustomRuleCondition::DoInitProps();
    Props()->NewProperty(kRulesFormulaProp, QStringLiteral("f"), cpetEdit, QStringLiteral("Формула"));
    Props()->NewProperty(kCondf, QStringLiteral("cdf"), cpetCheckBox, QStringLiteral("Условие в формуле"));
}

void TFormulaRuleCondition::DoCreate() {
    TCustomRuleCondition::DoCreate();
    // The formula belongs to this condition and keeps both callbacks, so they capture it weakly; a
    // strong capture would form a cycle that is never released. The first callback answers a
    // changed parameter by executing the rule.
    const std::weak_ptr<TFormulaRuleCondition> self = SelfAs<TFormulaRuleCondition>();
    const std::shared_ptr<TInterfaceContainer> registry = OwnerRules()->WeakInterfaceContainer().lock();
    fFormula = TFormula::Create(
        registry.get(), QString(), SelfAs<ISubscriberInfo>(), true,
        [self](const IFormulaPtr&, const IParameterPtr&) {
            if (const auto condition = self.lock()) condition->ExecuteOwnerRule();
        },
        [self](const IFormulaPtr& aFormula) {
            const auto condition = self.lock();
            if (!condition) return;
            // A renamed parameter: the stored text follows, without executing the rule.
            const std::shared_ptr<ICustomXMLProperties> props = condition->Props();
            {
                const TUpdateScope update(*props);
                props->GetItemsByName(kRulesFormulaProp)->SetValue(aFormula->Formula());
            }
            condition->NotifyOwnerRule(EVENT_CODE_MODIFY);
        },
        registry);
}

void TFormulaRuleCondition::DoLoadData(const ILyxXmlNodePtr& aDataNode) {
    TCustomRuleCondition::DoLoadData(aDataNode);
    // The base class fills the properties; the formula object keeps its own text and has to be
    // given the loaded one.
    fFormula->SetFormula(Props()->GetItemsByName(kRulesFormulaProp)->Value());
}

void TFormulaRuleCondition::DoPropChanged(const ICustomXMLPropertyPtr& aProperty) {
    TCustomRuleCondition::DoPropChanged(aProperty);
    // Keeps the formula object in step with edits of its text. The null test comes first because
    // the notification may arrive without a property.
    if (aProperty && aProperty->Name() == kRulesFormulaProp) fFormula->SetFormula(aProperty->Value());
}

bool TFormulaRuleCondition::DoCheck() {
    try {
        // This mode compares texts, not numbers: a result of "0.0" differs from "0" and so passes.
        if (Props()->GetItemsByName(kCondf)->AsBool()) return fFormula->Compute(QStringLiteral("0")) != QStringLiteral("0");
        const double value = fFormula->ComputeN(QStringLiteral("0"));
        // Do not rewrite this as value > 0. Comparisons with NaN are false, so the negated form
        // passes for NaN while the direct one would fail. A result of 0.5 passes, 0 and -1 fail.
        return !(value <= 0);
    } catch (const std::exception& e) {
        throw Exception(Format(QStringLiteral("Ошибка в формуле \"%s\": %s"), {fFormula->Formula(), ExceptionMessage(e)}));
    }
}

QString TFormulaRuleCondition::DoDisplayText() {
    if (Props()->GetItemsByName(kRulesFormulaProp)->IsNull()) return QStringLiteral("(формула не задана)");
    return fFormula->Formula();
}

// ---- TRuleRuleCondition

const TRuleConditionClass& TRuleRuleCondition::Class() {
    static const TRuleConditionClass c{"TRuleRuleCondition", QStringLiteral("r"), QStringLiteral("Проверка другого правила"),
                                       &MakeCondition<TRuleRuleCondition>};
    return c;
}

void TRuleRuleCondition::DoInitProps() {
    TCustomRuleCondition::DoInitProps();
    const ICustomXMLPropertyPtr rule = Props()->NewProperty(kRule, QStringLiteral("r"), cpetCustomDialog, QStringLiteral("Выберите правило"));
    // The delegate captures a plain pointer, so the property editor must not be run after the
    // condition is gone.
    rule->Editor()->SetDialog(std::make_shared<TDelegatedPropertyEditorDialog>(
        [this](const ICustomXMLPropertyPtr& aProperty) { return ExecuteDialog(aProperty); }));
    rule->SetDisplayTextProvider(std::make_shared<TRuleItemsDisplayTextProvider>(OwnerRules()));
}

bool TRuleRuleCondition::ExecuteDialog(const ICustomXMLPropertyPtr& aProperty) {
    (void)aProperty;
    const std::shared_ptr<IRuleItemSelector> selector = Find<IRuleItemSelector>(GlobalInterfaceContainer());
    if (!selector) return false;
    // Starts from the present rule so that the selector can show it as chosen. A cancelled dialog
    // returns before the binding or the property is touched.
    IRuleItemPtr chosen = Rule();
    if (!selector->SelectRuleItem(InterfaceContainer(), chosen)) return false;
    SetRule(chosen);
    const ICustomXMLPropertyPtr property = Props()->GetItemsByName(kRule);
    // The binding serves the running program, the identifier is what gets stored. No choice clears
    // the value instead of writing 0, since 0 is a usable identifier.
    if (chosen) property->SetAsInt(chosen->ID());
    else property->ClearValue();
    return true;
}

void TRuleRuleCondition::SetRule(const IRuleItemPtr& aValue) {
    // The handler runs while the subscription holds this condition.
    FollowEvents<IRuleItem>(fRule, aValue, SelfAs<ISubscriberInfo>(), [this](const IEventPtr<IRuleItem>& aEvent) {
        // Other events of the followed rule, such as an edited setting, do not execute the owner.
        if (aEvent->Code() == EVENT_CODE_CHANGE) ExecuteOwnerRule();
    });
}

void TRuleRuleCondition::DoLoadData(const ILyxXmlNodePtr& aDataNode) {
    TCustomRuleCondition::DoLoadData(aDataNode);
    const ICustomXMLPropertyPtr property = Props()->GetItemsByName(kRule);
    // Without a stored identifier nothing is bound (not the rule with identifier 0).
    SetRule(property->IsNotNull() ? OwnerRules()->FindRuleByID(property->AsInt()) : nullptr);
}

bool TRuleRuleCondition::DoCheck() {
    const IRuleItemPtr rule = Rule();
    // Reads the stored result and does not execute the other rule. A missing rule, an unknown
    // result and an error all count as failed.
    return rule && rule->CheckResult() == crTrue;
}

QString TRuleRuleCondition::DoDisplayText() {
    const IRuleItemPtr rule = Rule();
    return rule ? QStringLiteral(">> ") + rule->DisplayText() : QStringLiteral("(правило не задано)");
}

// ---- registration

namespace {
std::vector<const TRuleConditionClass*> DefaultConditionClasses() {
    // These pointers go to function-level statics, so they stay valid for the registries after the
    // vector is gone. Registration and removal share this list, which keeps the two in step.
    return {&TGroupRuleCondition::Class(),        &TFormulaRuleCondition::Class(),      &TRuleRuleCondition::Class(),
            &TOrnVarRuleCondition::Class(),       &TParameterRuleCondition::Class(),    &TParameterBitRuleCondition::Class(),
            &TParameterBitsRuleCondition::Class()};
}
std::vector<const TRuleActionClass*> DefaultActionClasses() {
    return {&TShowEventRuleAction::Class(), &TSendCmdRuleAction::Class(), &TMaskedCmdAction::Class()};
}
} // namespace

void RegisterRuleClasses() {
    for (const TRuleConditionClass* c : DefaultConditionClasses())
        if (!RuleConditionClasses().GetItems(c->XML_cn)) RuleConditionClasses().Add(c);
    for (const TRuleActionClass* c : DefaultActionClasses())
        if (!RuleActionClasses().Find(c->XML_cn)) RuleActionClasses().Add(c);
}

void UnregisterRuleClasses() {
    for (const TRuleConditionClass* c : DefaultConditionClasses()) RuleConditionClasses().Remove(c);
    for (const TRuleActionClass* c : DefaultActionClasses()) RuleActionClasses().Remove(c);
}

} // namespace dunel
