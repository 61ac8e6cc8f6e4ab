/*
 * Compares one parameter of a tab with a value kept in the rule: as a whole, by a single bit, or
 * by a list of bits packed into a number. The base class creates the shared properties, resolves
 * the stored parameter name into a weak reference and subscribes to the parameter's events.
 * Loading and copying fill the properties first and bind by name afterwards. Each check goes the
 * same way: no parameter fails, the "any non-zero value" option may pass at once, and then the
 * variant's own comparison decides. The bit variants fall back to the whole-value comparison when
 * no bit is configured.
 */
#include "orn/rules/paramconditions.h"

#include "orn/rules/tabselectors.h"
#include "orn/rules/xmlnames.h"

#include "customprops/propertyeditor.h"
#include "formula/ornformula.h"
#include "foundation/dataparts.h"
#include "foundation/helpers.h"
#include "generics/collections/providers.h"
#include "generics/collections/registrylookup.h"
#include "orn/model/parameterintf.h"

#include <cmath>

namespace dunel {

namespace {
const QString kParamProp = QStringLiteral("Param");
const QString kValueExistsProp = QStringLiteral("ValueExists");
const QString kValueProp = QStringLiteral("Value");
const QString kCompareProp = QStringLiteral("Compare");
const QString kBitProp = QStringLiteral("Bit");
const QString kBitsProp = QStringLiteral("Bits");
// A text of up to 33 characters is shown whole. A longer one keeps 30 and gets three dots, so the
// result never exceeds 33.
constexpr int kParamTextMax = 33;
constexpr int kParamTextCut = 30;

// The comparison of a with b by a "Compare" index; 0 and unknown indexes: equal.
template <typename T>
bool CompareBy(int32_t aIndex, const T& aA, const T& aB) {
    // Callers pass the rule's value as aA and the parameter's as aB. Index 2 therefore asks
    // whether the rule's value is the smaller one: 10 against 12 passes, 10 against 8 does not.
    switch (aIndex) {
    case 1: return aA != aB;
    case 2: return aA < aB;
    case 3: return aA > aB;
    case 4: return aA <= aB;
    case 5: return aA >= aB;
    default: return aA == aB;
    }
}
} // namespace

// ---- TCustomParameterRuleCondition

void TCustomParameterRuleCondition::DoInitProps() {
    TCustomRuleCondition::DoInitProps();
    const ICustomXMLPropertyPtr param =
        Props()->NewProperty(kParamProp, QStringLiteral("p"), cpetCustomDialog, QStringLiteral("Выберите параметр"));
    // The two delegates hold a bare pointer to this condition and must not be called once it is
    // gone. The display one calls a virtual method, so a derived class can change the text shown
    // for the parameter.
    param->Editor()->SetDialog(std::make_shared<TDelegatedPropertyEditorDialog>(
        [this](const ICustomXMLPropertyPtr&) { return ExecuteDialog(); }));
    param->SetDisplayTextProvider(std::make_shared<TDelegatedDisplayTextProvider<ICustomXMLProperty>>(
        [this](const ICustomXMLPropertyPtr&) { return ParamGetDisplayText(); }));
    Props()->NewProperty(kValueExistsProp, QStringLiteral("ve"), cpetCheckBox, QStringLiteral("Любое не нулевое значение"));
    Props()->NewProperty(kValueProp, QStringLiteral("v"), cpetEdit, QStringLiteral("Значение для сравнения"))
        ->SetStoreType(TValueStoreType::CDataText);
    // The position of a caption is the stored index, so the order has to match CompareBy and
    // CompareIndexCaption: 0 is equal, 1 not equal, 2 less, 3 greater, 4 less or equal, 5 greater
    // or equal.
    NewIndexComboProperty(Props(), kCompareProp, QStringLiteral("c"),
                          {QStringLiteral("Равно"), QStringLiteral("Не равно"), QStringLiteral("Меньше"), QStringLiteral("Больше"),
                           QStringLiteral("Меньше или равно"), QStringLiteral("Больше или равно")},
                          QStringLiteral("Сравнение"))
        ->SetAsInt(0);
}

int32_t TCustomParameterRuleCondition::CompareIndex() { return CompareIndexProp()->AsInt(); }
void TCustomParameterRuleCondition::SetCompareIndex(int32_t aValue) { CompareIndexProp()->SetAsInt(aValue); }
ICustomXMLPropertyPtr TCustomParameterRuleCondition::CompareIndexProp() { return Props()->GetItemsByName(kCompareProp); }
ICustomXMLPropertyPtr TCustomParameterRuleCondition::CompareValue() { return Props()->GetItemsByName(kValueProp); }
ICustomXMLPropertyPtr TCustomParameterRuleCondition::CompareValueExists() { return Props()->GetItemsByName(kValueExistsProp); }
ICustomXMLPropertyPtr TCustomParameterRuleCondition::ParameterProperty() { return Props()->GetItemsByName(kParamProp); }

QString TCustomParameterRuleCondition::CompareIndexCaption() {
    switch (CompareIndex()) {
    case 1: return QStringLiteral("<>");
    case 2: return QStringLiteral("<");
    case 3: return QStringLiteral(">");
    case 4: return QStringLiteral("<=");
    case 5: return QStringLiteral(">=");
    default: return QStringLiteral("==");
    }
}

void TCustomParameterRuleCondition::SetParameter(const IParameterPtr& aValue) {
    // The handler runs while the subscription holds this condition.
    FollowEvents<IParameter>(fParameter, aValue, SelfAs<ISubscriberInfo>(),
                             [this](const IEventPtr<IParameter>& aEvent) { ParameterEvent(aEvent); });
}

void TCustomParameterRuleCondition::BindByName() {
    // A tab without a parameter list binds nothing; the name stays for a later load.
    const auto list = Find<IParametersList>(InterfaceContainer());
    // Passing null drops the current binding, so a failed lookup does not leave the condition on
    // its former parameter.
    SetParameter(list ? list->FindByName(ParameterProperty()->Value()) : nullptr);
}

void TCustomParameterRuleCondition::DoLoadData(const ILyxXmlNodePtr& aDataNode) {
    TCustomRuleCondition::DoLoadData(aDataNode);
    // Needs the name that the base load has just put into the properties.
    BindByName();
    // Data without a stored comparison leaves the property null; it is set to 0, equality.
    if (CompareIndexProp()->IsNull()) SetCompareIndex(0);
}

void TCustomParameterRuleCondition::ParameterEvent(const IEventPtr<IParameter>& aEvent) {
    const IParameterPtr parameter = aEvent->Publisher();
    // Evaluated only in the branches that write to the log. A condition without an owner rule
    // gives an empty text.
    const auto ruleText = [this] {
        const IRuleItemPtr rule = OwnerRuleItem();
        return rule ? rule->DisplayText() : QString();
    };
    switch (aEvent->Code()) {
    case EVENT_CODE_CHANGE:
        ExecuteOwnerRule();
        return;
    case EVENT_CODE_DELETE: {
        // Logged before the parameter is released, because DisplayText takes the name from it.
        // Afterwards the log would read "(параметр не задан)" instead of, say, "P == 2".
        RulesLog(TLogTypeCode::Debug, QStringLiteral("Правило \"%s\": условие \"%s\" - параметр \"%s\" удалён"),
                 {ruleText(), DisplayText(), parameter ? parameter->Name() : QString()}, {});
        SetParameter(nullptr);
        // Cleared inside an update: the deletion does not execute the rule.
        Props()->BeginUpdate();
        ParameterProperty()->ClearValue();
        Props()->EndUpdate();
        return;
    }
    case EVENT_CODE_REPLACE: {
        RulesLog(TLogTypeCode::Debug, QStringLiteral("Правило \"%s\": условие \"%s\" - замена класса параметра \"%s\""),
                 {ruleText(), DisplayText(), parameter ? parameter->Name() : QString()}, {});
        const auto replace = std::dynamic_pointer_cast<TReplaceEvent<IParameter>>(aEvent);
        // An event with this code but of another type carries no new object and leaves the
        // condition unbound.
        SetParameter(replace ? replace->NewObject() : nullptr);
        return;
    }
    default:
        return;
    }
}

bool TCustomParameterRuleCondition::ExecuteDialog() {
    // The selection starts from the current parameter. An accepted choice is bound and its name
    // goes into the property; an accepted null unbinds and clears the name, while a cancel changes
    // neither.
    return PickTabObject(InterfaceContainer(), Parameter(), [this](const IParameterPtr& aChosen) { SetParameter(aChosen); },
                         ParameterProperty());
}

QString TCustomParameterRuleCondition::ParamGetDisplayText() {
    const IParameterPtr parameter = Parameter();
    if (!parameter) return QStringLiteral("< ... >");
    const QString text = parameter->Name() + QStringLiteral(": ") + parameter->Data()->AsString();
    // "Обороты: очень длинное значение параметра" has 41 characters and becomes "Обороты: очень
    // длинное значени...".
    return text.size() > kParamTextMax ? text.left(kParamTextCut) + QStringLiteral("...") : text;
}

bool TCustomParameterRuleCondition::AnyValuePasses(const IParameterPtr& aParameter) {
    // False is not yet a failed check: the callers go on to the normal comparison. With the option
    // set and an all-zero value, a condition without a comparison value can still pass by equality
    // of empty texts.
    return CompareValueExists()->AsBool() && !aParameter->Data()->IsNull();
}

bool TCustomParameterRuleCondition::CompareText(const IParameterPtr& aParameter) {
    const int32_t index = CompareIndex();
    // Only the four ordering operators convert to numbers. A comparison value that is no number,
    // such as "abc", then raises an exception that also leaves the rule's execution.
    if (index >= 2 && index <= 5) {
        // The comparison value stands on the left; an unordered pair passes.
        const double v = CompareValue()->AsFloat();
        const double p = aParameter->Data()->AsFloat();
        // Needs its own test, since every ordering comparison with NaN is false in C++.
        if (std::isnan(v) || std::isnan(p)) return true;
        return CompareBy(index, v, p);
    }
    // Equality works on text, so "5.0" does not equal "5". An index outside 1 to 5 counts as
    // equality.
    return CompareBy(index == 1 ? 1 : 0, CompareValue()->Value(), aParameter->Data()->AsString());
}

bool TCustomParameterRuleCondition::CompareBits(uint32_t aValue) {
    // The rule's value is again on the left: value 1, index 3 and a clear bit give 1 > 0, which
    // passes. Both callers deal with a missing value beforehand, so it is not read as a number
    // here.
    return CompareBy(CompareIndex(), CompareValue()->AsCardinal(), aValue);
}

bool TCustomParameterRuleCondition::DoCheck() {
    const IParameterPtr parameter = Parameter();
    if (!parameter) return false;
    if (AnyValuePasses(parameter)) return true;
    return CompareText(parameter);
}

QString TCustomParameterRuleCondition::NameAndValueText(const QString& aName, const QString& aJoin) {
    // Without a comparison value the operator would have nothing to refer to, so the name stands
    // alone.
    if (CompareValue()->IsNull()) return aName;
    return aName + aJoin + CompareIndexCaption() + aJoin + CompareValue()->Value();
}

QString TCustomParameterRuleCondition::DoDisplayText() {
    const IParameterPtr parameter = Parameter();
    if (!parameter) return QStringLiteral("(параметр не задан)");
    if (CompareValueExists()->AsBool()) return parameter->Name() + QStringLiteral(" - любое");
    return NameAndValueText(parameter->Name(), QStringLiteral(" "));
}

void TCustomParameterRuleCondition::CopyFrom(const IRuleConditionPtr& aSource) {
    TCustomRuleCondition::CopyFrom(aSource);
    if (!aSource) return;
    // Finding this property marks the source as a formula condition; other sources skip the block.
    if (const ICustomXMLPropertyPtr formula = aSource->Props()->FindPropertyByName(kRulesFormulaProp)) {
        const auto registry = OwnerRules()->WeakInterfaceContainer().lock();
        // Parsed against the tab's registry, so that a name in the formula, such as $Speed,
        // resolves to a parameter of this tab.
        const auto parsed = TFormula::Create(registry.get(), formula->Value(), nullptr, false, {}, {}, registry);
        const TParameterDynArray parameters = parsed->Parameters();
        if (!parameters.empty()) ParameterProperty()->SetValue(parameters.front()->Name());
        // The whole formula text is taken over, not just its constant: "$Speed > 2" stays "$Speed
        // > 2".
        CompareValue()->SetValue(parsed->Formula());
    }
    // Comes last, because the parameter name may have been replaced just above.
    BindByName();
}

// ---- TParameterRuleCondition

const TRuleConditionClass& TParameterRuleCondition::Class() {
    static const TRuleConditionClass c{"TParameterRuleCondition", QStringLiteral("pm"), QStringLiteral("Проверка параметра"),
                                       [](const IRuleItemPtr& aOwner) -> IRuleConditionPtr {
                                           return Make<TParameterRuleCondition>(aOwner);
                                       }};
    return c;
}

// ---- TParameterBitRuleCondition

const TRuleConditionClass& TParameterBitRuleCondition::Class() {
    // The second field is the key under which RuleConditionClasses() finds the class: "p" is the
    // single-bit variant, "pm" the whole value and "pmb" the bit list.
    static const TRuleConditionClass c{"TParameterBitRuleCondition", QStringLiteral("p"),
                                       QStringLiteral("Проверка параметра - один бит"),
                                       [](const IRuleItemPtr& aOwner) -> IRuleConditionPtr {
                                           return Make<TParameterBitRuleCondition>(aOwner);
                                       }};
    return c;
}

void TParameterBitRuleCondition::DoInitProps() {
    TCustomParameterRuleCondition::DoInitProps();
    // Gets no default value: null means that no bit is chosen, which differs from bit 0.
    Props()->NewProperty(kBitProp, QStringLiteral("b"), cpetEdit, QStringLiteral("Бит (от 0 до 31)"));
}

int32_t TParameterBitRuleCondition::BitIndex() { return Props()->GetItemsByName(kBitProp)->AsInt(); }
void TParameterBitRuleCondition::SetBitIndex(int32_t aValue) { Props()->GetItemsByName(kBitProp)->SetAsInt(aValue); }

bool TParameterBitRuleCondition::DoCheck() {
    const IParameterPtr parameter = Parameter();
    if (!parameter) return false;
    if (AnyValuePasses(parameter)) return true;
    if (Props()->GetItemsByName(kBitProp)->IsNull()) return CompareText(parameter);
    // The bit index is taken modulo 32, so 35 tests bit 3.
    const uint32_t b = IsBitSet(parameter->Data()->AsCardinal(), BitIndex()) ? 1 : 0;
    // Without a comparison value the bit itself decides, and the comparison operator plays no
    // part.
    if (CompareValue()->IsNull()) return b == 1;
    return CompareBits(b);
}

QString TParameterBitRuleCondition::DoDisplayText() {
    const IParameterPtr parameter = Parameter();
    // Only a chosen bit without the "any" option gets the short form, such as "Обороты[3]"; other
    // states use the base text.
    if (parameter && !CompareValueExists()->AsBool() && Props()->GetItemsByName(kBitProp)->IsNotNull())
        return Format(QStringLiteral("%s[%d]"), {parameter->Name(), BitIndex()});
    return TCustomParameterRuleCondition::DoDisplayText();
}

// ---- TParameterBitsRuleCondition

const TRuleConditionClass& TParameterBitsRuleCondition::Class() {
    static const TRuleConditionClass c{"TParameterBitsRuleCondition", QStringLiteral("pmb"),
                                       QStringLiteral("Проверка параметра - биты"),
                                       [](const IRuleItemPtr& aOwner) -> IRuleConditionPtr {
                                           return Make<TParameterBitsRuleCondition>(aOwner);
                                       }};
    return c;
}

void TParameterBitsRuleCondition::DoInitProps() {
    TCustomParameterRuleCondition::DoInitProps();
    Props()->NewProperty(kBitsProp, QStringLiteral("bs"), cpetEdit, QStringLiteral("Биты (0-2,4)"));
}

QString TParameterBitsRuleCondition::CompareValueBits() { return Props()->GetItemsByName(kBitsProp)->Value(); }
void TParameterBitsRuleCondition::SetCompareValueBits(const QString& aValue) {
    Props()->GetItemsByName(kBitsProp)->SetValue(aValue);
}

QString TParameterBitsRuleCondition::ParamGetDisplayText() {
    const IParameterPtr parameter = Parameter();
    if (!parameter) return TCustomParameterRuleCondition::ParamGetDisplayText();
    // The whole value in binary, whichever bits are listed: 5 shows as "101".
    return parameter->Name() + QStringLiteral(": ") + Int64ToBaseStr(2, parameter->Data()->AsCardinal());
}

bool TParameterBitsRuleCondition::DoCheck() {
    const IParameterPtr parameter = Parameter();
    if (!parameter) return false;
    if (AnyValuePasses(parameter)) return true;
    const QString bits = CompareValueBits();
    if (bits.isEmpty()) return CompareText(parameter);
    // Four bytes hold the parameter's 32 bits, lowest byte first in the test's sense of bit
    // numbers 0 to 31.
    TBytes value(4, 0);
    WriteCardinalToBytes(value, 0, parameter->Data()->AsCardinal());
    // Bit k of b is the value's bit named by the k-th entry of the list.
    const TBytes list = RangesStrToBytes(bits);
    uint32_t b = 0;
    // The limit on k keeps the shift inside the 32-bit result, and a listed bit of 32 or more
    // leaves its place zero. Value 5 is binary 101: the list "1,2" puts bit 1 (0) in place 0 and
    // bit 2 (1) in place 1, so b is 2.
    for (size_t k = 0; k < list.size() && k < 32; ++k)
        if (list[k] < 32 && GetArrayBit(value, list[k])) b |= 1u << k;
    // Without a comparison value, one set bit among those listed is enough.
    if (CompareValue()->IsNull()) return b > 0;
    return CompareBits(b);
}

QString TParameterBitsRuleCondition::DoDisplayText() {
    const IParameterPtr parameter = Parameter();
    if (!parameter || CompareValueExists()->AsBool()) return TCustomParameterRuleCondition::DoDisplayText();
    const QString bits = CompareValueBits();
    const QString name = bits.isEmpty() ? parameter->Name() : parameter->Name() + u'[' + bits + u']';
    // Joined without spaces, as in "Обороты[0-2]<>5".
    return NameAndValueText(name, QString());
}

void TParameterBitsRuleCondition::CopyFrom(const IRuleConditionPtr& aSource) {
    TCustomParameterRuleCondition::CopyFrom(aSource);
    // The base method returns early on null, but that does not end this one, so the test is
    // repeated.
    if (!aSource) return;
    // A single bit number is also a valid list with one entry, so "4" can be taken over as text.
    if (const ICustomXMLPropertyPtr bit = aSource->Props()->FindPropertyByName(kBitProp)) SetCompareValueBits(bit->Value());
}

} // namespace dunel
