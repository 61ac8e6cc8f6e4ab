/*
 * Passes a rule when one firmware variable holds an expected text. Loading data and changing a
 * property both end in Bind, which turns the stored identifier into a weak reference plus a
 * subscription; a change event from that variable then executes the owning rule. The check and the
 * display text take the variable from the weak reference at each call, so both have a branch for a
 * missing one.
 */
#include "orn/rules/ornvarcondition.h"

#include "foundation/xml/xmlnodes.h"
#include "generics/collections/registrylookup.h"
#include "orn/model/ornvars.h"

namespace dunel {

namespace {
const QString kOrnVarProp = QStringLiteral("OrnVar");
const QString kOrnVarValueProp = QStringLiteral("Value");
} // namespace

// The descriptor is built on the first call, and each call returns that same object, so the
// reference stays valid until the program ends.
const TRuleConditionClass& TOrnVarRuleCondition::Class() {
    static const TRuleConditionClass c{"TOrnVarRuleCondition", QStringLiteral("evr"),
                                       QStringLiteral("Проверка переменных прошивки"),
                                       [](const IRuleItemPtr& aOwner) -> IRuleConditionPtr {
                                           return Make<TOrnVarRuleCondition>(aOwner);
                                       }};
    return c;
}

void TOrnVarRuleCondition::DoInitProps() {
    TCustomRuleCondition::DoInitProps();
    const ICustomXMLPropertyPtr var =
        Props()->NewProperty(kOrnVarProp, QStringLiteral("ev"), cpetComboBox, QStringLiteral("Название переменной"));
    // The drop-down shows the names and stores the identifier; variables
    // added later are offered once the condition is made again.
    const ILyxXmlNodePtr editor = var->Editor()->XML();
    editor->SetAttrInt(QStringLiteral("use_item_attr"), 1);
    editor->SetAttrs(QStringLiteral("attr_name"), QStringLiteral("code"));
    const ILyxXmlNodePtr items = editor->ChildNodes()->GetItems(QStringLiteral("items"));
    for (const IOrnVarPtr& item : Get<IOrnVars>(InterfaceContainer())->ToArray()) {
        const ILyxXmlNodePtr node = items->AddElement(QStringLiteral("item"));
        node->SetAttrInt(QStringLiteral("code"), item->ID());
        node->SetText(item->Name());
    }
    Props()->NewProperty(kOrnVarValueProp, QStringLiteral("v"), cpetEdit, QStringLiteral("Значение для сравнения"))
        ->SetStoreType(TValueStoreType::CDataText);
}

int32_t TOrnVarRuleCondition::OrnVarID() { return Props()->GetItemsByName(kOrnVarProp)->AsInt(); }
void TOrnVarRuleCondition::SetOrnVarID(int32_t aValue) { Props()->GetItemsByName(kOrnVarProp)->SetAsInt(aValue); }
ICustomXMLPropertyPtr TOrnVarRuleCondition::CompareValue() { return Props()->GetItemsByName(kOrnVarValueProp); }

void TOrnVarRuleCondition::SetOrnVar(const IOrnVarPtr& aValue) {
    // The handler runs while the subscription holds this condition.
    FollowEvents<IOrnVar>(fOrnVar, aValue, SelfAs<ISubscriberInfo>(), [this](const IEventPtr<IOrnVar>& aEvent) {
        if (aEvent->Code() == EVENT_CODE_CHANGE) ExecuteOwnerRule();
    });
}

// A null result from VarByID leaves the condition unbound; the stored identifier is untouched, so
// the display text can still name it.
void TOrnVarRuleCondition::Bind() { SetOrnVar(Get<IOrnVars>(InterfaceContainer())->VarByID(OrnVarID())); }

void TOrnVarRuleCondition::DoLoadData(const ILyxXmlNodePtr& aDataNode) {
    TCustomRuleCondition::DoLoadData(aDataNode);
    // Must follow the base load, since Bind reads the identifier from the properties.
    Bind();
}

void TOrnVarRuleCondition::DoPropChanged(const ICustomXMLPropertyPtr& aProperty) {
    TCustomRuleCondition::DoPropChanged(aProperty);
    // Runs for every property, so editing the comparison value binds the same variable again.
    Bind();
}

bool TOrnVarRuleCondition::DoCheck() {
    const IOrnVarPtr var = OrnVar();
    // An exact text comparison: "1" and "01" differ. Without a variable the check fails.
    return var && var->Value() == CompareValue()->Value();
}

QString TOrnVarRuleCondition::DoDisplayText() {
    const IOrnVarPtr var = OrnVar();
    // The text goes to the rule log; a secret's comparison value is the secret.
    const bool secret = var && var->IsSecret();
    const QString tail = QStringLiteral(" == ") + (secret ? QStringLiteral("***") : CompareValue()->Value());
    if (var) return var->Name() + tail;
    // With identifier 7 unresolved and "01" to compare, this gives "! Var[7] == 01".
    return QStringLiteral("! Var[") + Props()->GetItemsByName(kOrnVarProp)->Value() + u']' + tail;
}

} // namespace dunel
