/*
 * Holds named property values in trees and moves them to and from XML. A property answers with its
 * customised value first, then with the value at the same path in an inherited tree, then with its
 * own. The typed accessors are readings of that one text, so they share its inheritance and
 * customising rules. Changes pass through Changed() to the owning tree and from there to the top
 * tree's events, unless an update is open. Sub-trees are made on first request and share the
 * container and the inherited tree of the tree above.
 */
#include "customprops/properties.h"

#include "customprops/colortext.h"
#include "customprops/propertyeditor.h"
#include "customprops/propxml.h"
#include "formula/imodconsts.h"
#include "foundation/formatsettings.h"
#include "foundation/helpers.h"
#include "foundation/strings.h"
#include "foundation/utils.h"
#include "foundation/xml/xmlnodes.h"
#include "generics/collections/registrylookup.h"
#include "generics/events/eventswithdata.h"

namespace dunel {

using namespace propxml;

namespace {

const QString kP = QStringLiteral("p");
const QString kUP = QStringLiteral("up");
const QString kUseML = QStringLiteral("use_ml");
const QString kUseConst = QStringLiteral("use_const");

TBooleanEx BooleanExFromInt(int32_t aValue) {
    switch (aValue) {
    case 0: return bFalse;
    case 1: return bTrue;
    // Any number other than 0 and 1 reads as undefined, which is also the state of a property made
    // without an inherited tree.
    default: return bUndefined;
    }
}

// Integer texts of property values: a last character B, D or H (any case)
// reads the rest in base 2, as a signed decimal, or in base 16; any other
// text is read whole in the integer syntax ("$" and "0x" for hexadecimal).
// Stored files rely on the trailing letters, so "$AD" is the decimal reading
// of "$A". Text that is no number reads as 0.
int64_t ReadIntegerText(const QString& aText) {
    if (aText.isEmpty()) return 0;
    const QString rest = aText.left(aText.size() - 1);
    int64_t value = 0;
    // "101B" gives 5, "1FH" gives 31 and "12D" gives 12. The base 2 and base 16 readings return
    // directly, so if they raise, the catch below makes the result 0, as in the other branches.
    try {
        switch (aText.back().toUpper().unicode()) {
        case u'B': return BaseStrToInt64(rest, 2);
        case u'H': return BaseStrToInt64(rest, 16);
        case u'D': return TryStrToInt64(rest, value) ? value : 0;
        default: return TryStrToInt64(aText, value) ? value : 0;
        }
    } catch (const Exception&) {
        return 0;
    }
}

ILyxXmlNodePtr NewValueElement() { return std::make_shared<TLyxXmlNode>(QStringLiteral("v")); }

[[noreturn]] void RaiseNameTaken(const QString& aWhat, const QString& aName) {
    throw Exception(aWhat + u'"' + aName + QStringLiteral("\" уже существует!"));
}

} // namespace

// ---- TCustomXMLProperty ------------------------------------------------------------------

TCustomXMLProperty::TCustomXMLProperty(const std::shared_ptr<TCustomXMLProperties>& aOwner, const QString& aName,
                                       const QString& aXMLName)
    : fOwner(aOwner), fXMLName(aXMLName), fName(aName), fPropertiesClass(PropertiesClassOf<TCustomXMLProperties>()) {
    // Undefined is not the same as false: SetInheritedProps later turns undefined into true, while
    // false, set by giving the property a value of its own, is left alone.
    fUseInheritedValue = aOwner && aOwner->InheritedProps() ? bTrue : bUndefined;
}

TCustomXMLProperty::~TCustomXMLProperty() = default;

// Separate from the constructor because the editor is given Self(), which needs the finished
// object. With cpetNone there is no editor, and EditorAttr then finds no constant group or library
// collection. DoCreate comes last so that it finds the editor in place.
void TCustomXMLProperty::Init(TCustomPropEditorType aEditorStyle, const QString& aEditorCaption) {
    if (aEditorStyle != cpetNone) {
        auto editor = std::make_shared<TCustomXMLPropertyEditor>(Self());
        editor->SetEditType(aEditorStyle);
        editor->SetLabelCaption(aEditorCaption);
        fEditor = editor;
    }
    DoCreate();
}

IPropertyDisplayTextProviderPtr TCustomXMLProperty::DisplayTextProvider() {
    if (fDisplayTextProvider) return fDisplayTextProvider;
    // A property without a provider of its own uses the one of the top tree, not that of the
    // nearest tree.
    const ICustomXMLPropertiesPtr root = Root();
    return root ? root->PropertyDisplayTextProvider() : nullptr;
}

TInterfaceContainer& TCustomXMLProperty::Registry() {
    const auto tree = OwnerTree();
    if (!tree) throw EInvalidOperation(QStringLiteral("The property \"") + fName + QStringLiteral("\" has no tree!"));
    return tree->InterfaceContainer();
}

// Makes the sub-tree when there is none, so code that only wants to look asks HasProperties()
// first.
ICustomXMLPropertiesPtr TCustomXMLProperty::Properties() {
    if (!fProperties) {
        const auto tree = OwnerTree();
        if (!tree) throw EInvalidOperation(QStringLiteral("The property \"") + fName + QStringLiteral("\" has no tree!"));
        auto sub = fPropertiesClass(&tree->InterfaceContainer(), std::static_pointer_cast<void>(tree));
        // The parent has to be set before the inherited tree: properties already in the new
        // sub-tree look up their inherited value by full path, and that path runs through the
        // parent.
        sub->SetParent(Self());
        // The sub-tree gets the same inherited tree as this one, not a branch of it, because
        // lookups there start at the top with the full name.
        sub->SetInheritedProps(tree->InheritedProps());
        // A sub-tree made in the middle of an update joins it, so that its changes stay quiet too.
        if (IsUpdating()) sub->BeginUpdate();
        fProperties = std::move(sub);
    }
    return fProperties;
}

ICustomXMLPropertiesPtr TCustomXMLProperty::Root() {
    const auto tree = OwnerTree();
    return tree ? tree->Root() : nullptr;
}

ICustomXMLPropertiesPtr TCustomXMLProperty::Owner() { return OwnerTree(); }

// Made on first request; until then Notify has no listeners of this property to call.
std::shared_ptr<IEvents<ICustomXMLProperty>> TCustomXMLProperty::Events() {
    if (!fEvents) fEvents = std::make_shared<TEvents<ICustomXMLProperty>>(Self(), std::vector<int32_t>{EVENT_CODE_PROPERTY_ACTION});
    return fEvents;
}

void TCustomXMLProperty::Notify(int32_t aCode) {
    // Holding a reference keeps the property alive while handlers run, even if one of them removes
    // it from its tree.
    const ICustomXMLPropertyPtr self = Self();
    if (const auto tree = OwnerTree()) tree->PropertyNotified(self, aCode);
    if (fEvents) fEvents->Call(aCode);
}

void TCustomXMLProperty::Changed() {
    // A change during an update is dropped, not remembered: EndUpdate sends no notice, so whoever
    // opened the update has to tell the listeners if they need to know.
    if (!IsUpdating()) Notify(EVENT_CODE_CHANGE);
}

void TCustomXMLProperty::BeginUpdate() {
    ++fUpdateCount;
    if (HasProperties()) fProperties->BeginUpdate();
    if (fNeedRecords) Records()->BeginUpdate();
}

void TCustomXMLProperty::EndUpdate() {
    // An end without a matching begin leaves the count at 0 and does not make it negative.
    if (fUpdateCount > 0) --fUpdateCount;
    if (HasProperties()) fProperties->EndUpdate();
    if (fNeedRecords) Records()->EndUpdate();
}

ICustomXMLPropertyPtr TCustomXMLProperty::InheritedProperty() {
    const auto tree = OwnerTree();
    if (!tree) return nullptr;
    const ICustomXMLPropertiesPtr inherited = tree->InheritedProps();
    // The full name is the path from the top, such as "a\b" for "b" in the sub-tree of "a". Null
    // means that no inherited tree is set or that it lacks this path.
    return inherited ? inherited->FindPropertyByFullName(FullName()) : nullptr;
}

QString TCustomXMLProperty::Value() {
    if (fCustomizedValuePresent && !fIgnoreCustomizeValue) return fCustomizedValue;
    // The inherited property applies these same rules, so its own customised or inherited value
    // can be the answer. If the path is not found there, the own text below is used.
    if (fUseInheritedValue == bTrue) {
        if (const ICustomXMLPropertyPtr inherited = InheritedProperty()) return inherited->Value();
    }
    return fValue;
}

// In customise mode the own text, the null flag and the inheritance mark stay as they are, so
// dropping the customised value brings the earlier answer back. Outside it, a value set here ends
// the inheritance.
void TCustomXMLProperty::SetValue(const QString& aValue) {
    if (fCustomizeMode) {
        fCustomizedValue = aValue;
        fCustomizedValuePresent = true;
    } else {
        fValue = aValue;
        fIsNull = false;
        fUseInheritedValue = bFalse;
    }
    Changed();
}

// Gives the stored element itself, not a copy, and null for a property of another store type.
ILyxXmlNodePtr TCustomXMLProperty::XMLValue() {
    if (fCustomizedValuePresent && !fIgnoreCustomizeValue) return fCustomizedXMLValue;
    if (fUseInheritedValue == bTrue) {
        if (const ICustomXMLPropertyPtr inherited = InheritedProperty()) return inherited->XMLValue();
    }
    return fXMLValue;
}

void TCustomXMLProperty::SetXMLValue(const ILyxXmlNodePtr& aValue) {
    // Only the XML store type has value elements to copy into.
    if (!fXMLValue) throw EInvalidOperation(QStringLiteral("The property \"") + fName + QStringLiteral("\" does not store XML!"));
    if (fCustomizeMode) {
        fCustomizedXMLValue->Assign(aValue);
        fCustomizedValuePresent = true;
    } else {
        // Assign copies into the element this property already owns, so the caller's element stays
        // separate.
        fXMLValue->Assign(aValue);
        fIsNull = false;
        fUseInheritedValue = bFalse;
    }
    Changed();
}

// Works whatever the customise mode is, and sends no change notice, unlike SetXMLValue.
void TCustomXMLProperty::SetCustomizedXMLValue(const ILyxXmlNodePtr& aValue) {
    if (!fCustomizedXMLValue) throw EInvalidOperation(QStringLiteral("The property \"") + fName + QStringLiteral("\" does not store XML!"));
    fCustomizedXMLValue->Assign(aValue);
    fCustomizedValuePresent = true;
}

// Also independent of the customise mode and silent, unlike SetValue.
void TCustomXMLProperty::SetCustomizedValue(const QString& aValue) {
    fCustomizedValue = aValue;
    fCustomizedValuePresent = true;
}

void TCustomXMLProperty::ClearValue() {
    if (fCustomizeMode) {
        fCustomizedValue.clear();
        fCustomizedValuePresent = false;
        // Dropping the customised value leaves the own value untouched and sends no notice.
        return;
    }
    fValue.clear();
    // The inheritance mark stays, so an inheriting property still answers with the inherited value
    // after this.
    fIsNull = true;
    Changed();
}

void TCustomXMLProperty::SetStoreType(TValueStoreType aValue) {
    if (aValue == fStoreType) return;
    fStoreType = aValue;
    // A change of type throws both XML values away; asking for the current type returns above and
    // keeps them. For the XML type both elements then exist, which is what the setters test for.
    fXMLValue.reset();
    fCustomizedXMLValue.reset();
    if (aValue == TValueStoreType::XML) {
        fXMLValue = NewValueElement();
        fCustomizedXMLValue = NewValueElement();
    }
}

bool TCustomXMLProperty::HasAnyValue() {
    // A customised value counts even when its text is empty, whereas an own value has to be
    // non-empty.
    if (fCustomizedValuePresent && !fIgnoreCustomizeValue) return true;
    if (fUseInheritedValue == bTrue) {
        if (const ICustomXMLPropertyPtr inherited = InheritedProperty()) return inherited->HasAnyValue();
    }
    return !fIsNull && !fValue.isEmpty();
}

void TCustomXMLProperty::SetUseInheritedValue(TBooleanEx aValue) {
    if (aValue == fUseInheritedValue) return;
    fUseInheritedValue = aValue;
    // Only turning inheritance on goes further; the other two marks are set without a notice.
    if (aValue != bTrue) return;
    const ICustomXMLPropertyPtr inherited = InheritedProperty();
    if (!inherited) return;
    if (fStoreType == TValueStoreType::XML) {
        // Copies the inherited value into the own one, so there is something to answer with if the
        // inherited property cannot be found later.
        if (const ILyxXmlNodePtr v = inherited->XMLValue()) fXMLValue->Assign(v);
    } else {
        fValue = inherited->Value();
    }
    fIsNull = false;
    Changed();
}

void TCustomXMLProperty::SetCanCustomize(bool aValue) {
    // A property meant only for customising keeps its flags; this setter and the next one do
    // nothing for it.
    if (!fOnlyForCustomization) fCanCustomize = aValue;
}

void TCustomXMLProperty::SetIgnoreCustomizeValue(bool aValue) {
    if (!fOnlyForCustomization) fIgnoreCustomizeValue = aValue;
}

void TCustomXMLProperty::SetOnlyForCustomization(bool aValue) {
    fOnlyForCustomization = aValue;
    // Passing false lifts the lock on the setters but does not turn the two flags off again.
    if (aValue) {
        fCanCustomize = true;
        fCustomizeMode = true;
    }
}

void TCustomXMLProperty::CustomizedValueClear() {
    // Clears the flag alone: the stored text stays, but Value() no longer uses it.
    fCustomizedValuePresent = false;
    Changed();
}

// A sub-tree without properties counts as none, so one made by a mere call of Properties() does
// not turn a leaf into a branch.
bool TCustomXMLProperty::HasProperties() { return fProperties && fProperties->Count() > 0; }

bool TCustomXMLProperty::HasProperty(const QString& aName) { return HasProperties() && fProperties->HasProperty(aName); }

bool TCustomXMLProperty::IsCanCustomize() {
    return fCanCustomize || (fNeedRecords && Records()->CanCustomize()) || (HasProperties() && fProperties->CanCustomize());
}

// The store type of this property decides which form is copied, and the value taken is the one the
// source answers with, customised or inherited included.
void TCustomXMLProperty::CopyValueFrom(const ICustomXMLPropertyPtr& aProp) {
    if (aProp->IsNull()) ClearValue();
    else if (fStoreType != TValueStoreType::XML) SetValue(aProp->Value());
    else if (const ILyxXmlNodePtr value = aProp->XMLValue()) SetXMLValue(value);
    // Must follow the value, since SetValue and SetXMLValue set the mark to false. Turning it on
    // here takes the value from this property's own inherited tree.
    SetUseInheritedValue(aProp->UseInheritedValue());
    // Comes after SetValue on purpose: in customise mode that call wrote the source's value into
    // the customised one, which is replaced here by the source's own customised value and flag.
    if (fStoreType == TValueStoreType::XML) {
        if (const ILyxXmlNodePtr customized = aProp->CustomizedXMLValue()) fCustomizedXMLValue->Assign(customized);
    } else {
        fCustomizedValue = aProp->CustomizedValue();
    }
    fCustomizedValuePresent = aProp->CustomizedValuePresent();
    if (aProp->HasProperties()) Properties()->CopyValuesFrom(aProp->Properties());
}

void TCustomXMLProperty::ReplaceStrValue(const QString& aSearchStr, const QString& aReplaceStr) {
    if (!fIsNull && !aSearchStr.isEmpty()) {
        // Starts from the answered text, which may be inherited or customised, and stores the
        // result through SetValue, so the usual rules for a set value apply. Letter case is
        // ignored in the search.
        QString value = Value();
        SetValue(value.replace(aSearchStr, aReplaceStr, Qt::CaseInsensitive));
    }
    if (fRecords) {
        for (const ICustomXMLPropertyRecordItemPtr& item : fRecords->ToArray()) item->Props()->ReplaceStrValue(aSearchStr, aReplaceStr);
    }
    // Uses the field and not Properties(), so that searching a leaf does not create a sub-tree.
    if (fProperties) fProperties->ReplaceStrValue(aSearchStr, aReplaceStr);
}

// Builds the path from the bottom up: for "c" under "b" under "a" it grows from "c" to "b\c" to
// "a\b\c". The member pointer picks the plain or the XML name, and the climb ends at a tree
// without a parent property.
QString TCustomXMLProperty::PathOf(QString (ICustomXMLProperty::*aNameOf)()) {
    QString path = (this->*aNameOf)();
    ICustomXMLPropertiesPtr tree = OwnerTree();
    while (tree) {
        const ICustomXMLPropertyPtr parent = tree->Parent();
        if (!parent) break;
        path = ((*parent).*aNameOf)() + u'\\' + path;
        tree = parent->Owner();
    }
    return path;
}

QString TCustomXMLProperty::FullName() { return PathOf(&ICustomXMLProperty::Name); }

QString TCustomXMLProperty::FullXMLName() { return PathOf(&ICustomXMLProperty::XMLName); }

bool TCustomXMLProperty::EditorAttr(const QString& aName, QString& aValue) {
    // On false aValue is left as it was. An attribute that is present but empty still returns
    // true.
    if (!fEditor || !fEditor->HasXMLAttr(aName)) return false;
    aValue = fEditor->XML()->GetAttrs(aName);
    return true;
}

// The editor's attribute names the constant group or the library collection, and Value() is the
// key in it. Constants go before the library if both are set. Without the service in the registry
// the result is empty, not the raw key.
QString TCustomXMLProperty::AsString() {
    QString source;
    if (EditorAttr(kUseConst, source)) {
        const auto consts = Get<IModConsts>(Registry());
        return consts ? consts->GetConstValue(source, Value(), QString()) : QString();
    }
    if (EditorAttr(kUseML, source)) {
        const auto lib = Get<IMediaLib>(Registry());
        return lib ? lib->GetValue(source, Value(), QString()) : QString();
    }
    return Value();
}

void TCustomXMLProperty::SetAsString(const QString& aValue) {
    QString collection;
    if (aValue.isEmpty() || !EditorAttr(kUseML, collection)) {
        SetValue(aValue);
        return;
    }
    const auto lib = Get<IMediaLib>(Registry());
    if (!lib) {
        SetValue(aValue);
        return;
    }
    // A text that names an entry is stored as that name; any other text
    // becomes an entry of its own, named by itself.
    QString name;
    // If "#08F" is not in the collection, an entry "#08F" with the value "#08F" is made and its
    // name stored, so AsString can find it afterwards.
    if (!lib->FindNameByValue(collection, aValue, name)) {
        name = aValue;
        if (!lib->FindName(collection, name)) lib->NewValue(collection, name, aValue);
    }
    SetValue(name);
}

// Keeps the low 32 bits, so "FFFFFFFFH" reads as -1 and not as an overflow.
int32_t TCustomXMLProperty::AsInt() { return static_cast<int32_t>(static_cast<uint32_t>(ReadIntegerText(Value()))); }

void TCustomXMLProperty::SetAsInt(int32_t aValue) { SetValue(IntToStr(aValue)); }

uint32_t TCustomXMLProperty::AsCardinal() { return static_cast<uint32_t>(ReadIntegerText(Value())); }

// Numbers above 2147483647 are written as negative: 4294967295 becomes "-1", which AsCardinal
// turns back into 4294967295.
void TCustomXMLProperty::SetAsCardinal(uint32_t aValue) { SetValue(IntToStr(static_cast<int32_t>(aValue))); }

// The mask keeps the shift within 0 to 31, where it is defined; index 32 therefore means bit 0
// again.
bool TCustomXMLProperty::GetAsCardinalBit(int32_t aIndex) { return (AsCardinal() >> (aIndex & 31)) & 1u; }

void TCustomXMLProperty::SetAsCardinalBit(int32_t aIndex, bool aValue) {
    const uint32_t bit = 1u << (aIndex & 31);
    // Rewrites the whole number: setting bit 3 on 5 stores 13. The bits read may be inherited
    // ones, which then become part of the stored value.
    SetAsCardinal(aValue ? AsCardinal() | bit : AsCardinal() & ~bit);
}

double TCustomXMLProperty::AsFloat() {
    QString text = Value();
    // Accepts a comma as the decimal sign too. In contrast to AsInt nothing is caught here, so an
    // exception from the conversion reaches the caller.
    return StrToFloat(text.replace(u',', u'.'), FixedFormatSettings());
}

void TCustomXMLProperty::SetAsFloat(double aValue) { SetValue(FloatToStr(aValue, FixedFormatSettings())); }

// Only the exact text "1" is true; an empty value or a word such as "true" is false.
bool TCustomXMLProperty::AsBool() { return Value() == u"1"; }

void TCustomXMLProperty::SetAsBool(bool aValue) {
    if (aValue) SetValue(QStringLiteral("1"));
    // An explicit "0" overrides an inherited true; otherwise false is no value.
    else if (fUseInheritedValue == bTrue && InheritedProperty()) SetValue(QStringLiteral("0"));
    else ClearValue();
}

TFontStyles TCustomXMLProperty::AsFontStyle() { return TFontStyles::FromBits(static_cast<uint32_t>(StrToInt(Value())) & 0xF); }

// Four style bits exist; the mask drops others both here and in the reading above.
void TCustomXMLProperty::SetAsFontStyle(TFontStyles aValue) { SetValue(IntToStr(static_cast<int64_t>(aValue.Bits() & 0xF))); }

TColor TCustomXMLProperty::AsColor() {
    if (!HasAnyValue()) return kColorNone;
    QString collection;
    if (EditorAttr(kUseML, collection)) {
        const auto lib = Get<IMediaLib>(Registry());
        if (!lib) return kColorNone;
        // The fallback is kColorNone written as text, so an unknown entry takes the same way
        // through ColorFromText as a known one.
        return ColorFromText(lib->GetValue(collection, Value(), ColorToIdentText(kColorNone)));
    }
    const QString value = Value();
    // Reached with an empty text when an empty customised value is present, since HasAnyValue
    // counts that as a value.
    return value.isEmpty() ? kColorDefault : ColorFromText(value);
}

void TCustomXMLProperty::SetAsColor(TColor aValue) {
    // The default colour is not stored as a text but as the absence of a value.
    if (aValue == kColorDefault) {
        ClearValue();
        return;
    }
    QString collection;
    // Goes through SetAsString, so a colour that the collection does not know becomes a new entry
    // there.
    if (EditorAttr(kUseML, collection)) SetAsString(ColorToIdentText(aValue));
    else SetValue(ColorToHtmlText(aValue));
}

bool TCustomXMLProperty::HasAnyColorValue() {
    if (!HasAnyValue()) return false;
    const TColor color = AsColor();
    // The two special colours count as no colour, so true means there is something to paint with.
    return color != kColorDefault && color != kColorNone;
}

void TCustomXMLProperty::SetVariantAsInt(const QVariant& aVar) {
    // An invalid or null variant means no value, while a text that is no number is stored as -1.
    if (!aVar.isValid() || aVar.isNull()) ClearValue();
    else SetAsInt(StrToIntDef(aVar.toString(), -1));
}

void TCustomXMLProperty::SetVariantAsColor(const QVariant& aVar) {
    if (!aVar.isValid() || aVar.isNull()) ClearValue();
    else SetAsColor(static_cast<TColor>(aVar.toLongLong()));
}

QString TCustomXMLProperty::EditorCaption() { return fEditor ? fEditor->LabelCaption() : QString(); }

QString TCustomXMLProperty::DisplayText() {
    // A provider takes over completely: neither the marks below nor the caption are applied to its
    // text.
    if (const IPropertyDisplayTextProviderPtr provider = DisplayTextProvider()) return provider->Get(Self());
    QString source;
    QString result;
    // A constant shows as "^key (value)" and a library entry as "@name (value)", such as "@red
    // (#F00)". These are never empty, so the caption below stands in only for a plain property
    // without a text.
    if (EditorAttr(kUseConst, source)) result = u'^' + Value() + QStringLiteral(" (") + AsString() + u')';
    else if (EditorAttr(kUseML, source)) result = u'@' + Value() + QStringLiteral(" (") + AsString() + u')';
    else result = Value();
    if (result.isEmpty() && fEditor) result = fEditor->LabelCaption();
    return result;
}

void TCustomXMLProperty::ActionExecute() {
    // Creates the event object first, so that Notify has one to call. Unlike Changed(), the
    // property's own listeners are told even during an update.
    Events();
    Notify(EVENT_CODE_PROPERTY_ACTION);
}

// ---- property XML --------------------------------------------------------------------------

void TCustomXMLProperty::SaveToXMLNode(const ILyxXmlNodePtr& aXMLNode) {
    // Without an XML name a property lives in memory only.
    if (fXMLName.isEmpty()) return;
    DoBeforeSave();
    aXMLNode->SetAttrs(kN, fXMLName);
    if (HasProperties()) {
        // A branch stores its sub-tree and no value of its own. The call also empties the element
        // first, which is why the records are written after it, at the end.
        fProperties->SaveToXMLNode(aXMLNode);
    } else {
        if (fCanCustomize) aXMLNode->SetAttrInt(kCC, 1);
        else RemoveAttr(aXMLNode, kCC);
        if (fUseInheritedValue == bTrue) {
            // While the property inherits, its copied value is not written; the mark is enough for
            // loading to fetch it again.
            aXMLNode->SetAttrInt(kUP, 1);
        } else {
            RemoveAttr(aXMLNode, kUP);
            if (fIsNull) {
                // The element may have been saved into before, so a value left from then has to
                // go.
                if (const ILyxXmlNodePtr v = Child(aXMLNode, kV)) v->Delete();
            } else {
                const ILyxXmlNodePtr v = ForceChild(aXMLNode, kV);
                switch (fStoreType) {
                case TValueStoreType::CDataText: v->SetCData(fValue); break;
                case TValueStoreType::XML:
                    if (const ILyxXmlNodePtr value = XMLValue()) v->Assign(value);
                    break;
                case TValueStoreType::Default: v->SetText(fValue); break;
                }
            }
        }
        // The loader looks at the attribute first, so one left in place would win over the element
        // just written.
        RemoveAttr(aXMLNode, kV); // the older form of a text value
    }
    if (fNeedRecords) Records()->SaveToXMLNode(ForceChild(aXMLNode, kRR));
}

void TCustomXMLProperty::LoadFromXMLNode(const ILyxXmlNodePtr& aXMLNode) {
    // With the update open, the setters below send no notices while the property is half loaded.
    const TUpdateScope update(*this);
    if (!aXMLNode) {
        // No element means nothing was stored: the value is cleared, and inheritance is turned on
        // if the inherited tree has this path. The sub-tree is reset in the same way.
        ClearValue();
        if (InheritedProperty()) SetUseInheritedValue(bTrue);
        if (HasProperties()) fProperties->LoadFromXMLNode(nullptr);
    } else {
        // Read only when present, so the mark declared in code holds for elements that do not
        // mention it.
        if (Has(aXMLNode, kCC)) fCanCustomize = aXMLNode->GetAttrInt(kCC) == 1;
        // The mark comes before the value, because setting a value outside customise mode turns it
        // off: an element with both ends up with its own value.
        if (Has(aXMLNode, kUP)) SetUseInheritedValue(BooleanExFromInt(aXMLNode->GetAttrInt(kUP)));
        if (Has(aXMLNode, kV)) {
            SetValue(aXMLNode->GetAttrs(kV));
        } else if (const ILyxXmlNodePtr v = Child(aXMLNode, kV)) {
            if (fStoreType == TValueStoreType::XML) SetXMLValue(v);
            else SetValue(v->Text());
        } else {
            ClearValue();
            // Children but no value element are taken as a sub-tree, which is created here if
            // needed.
            if (aXMLNode->HasChildNodes()) Properties()->LoadFromXMLNode(aXMLNode);
            else if (HasProperties()) fProperties->LoadFromXMLNode(nullptr);
        }
        if (fNeedRecords) {
            const ILyxXmlNodePtr rr = Child(aXMLNode, kRR);
            // An empty element stands in for a missing one, so the records are loaded from nothing
            // instead of being passed over.
            Records()->LoadFromXMLNode(rr ? rr : std::make_shared<TLyxXmlNode>(kRR));
        }
    }
    DoAfterLoad();
}

ILyxXmlNodePtr TCustomXMLProperty::SaveCustomizeToXMLNode(const ILyxXmlNodePtr& aXMLNode) {
    const bool ownValue = fCanCustomize && fCustomizedValuePresent;
    const bool records = fNeedRecords && Records()->CanCustomize();
    const bool subTree = HasProperties() && fProperties->CanCustomize();
    // Decided before the element is made, so a property without anything customised leaves no
    // trace in the XML.
    if (!ownValue && !records && !subTree) return nullptr;
    const ILyxXmlNodePtr p = aXMLNode->AddElement(kP);
    p->SetAttrs(kN, fXMLName);
    if (ownValue) {
        const ILyxXmlNodePtr current = fStoreType == TValueStoreType::XML ? XMLValue() : nullptr;
        if (current) p->AddElement(kV)->Assign(current);
        else if (fStoreType == TValueStoreType::CDataText) p->AddElement(kV)->SetCData(fCustomizedValue);
        else p->AddElement(kV)->SetText(fCustomizedValue);
    }
    // Records take precedence: a property that has them does not write its sub-tree, and loading
    // returns before the sub-tree in the same way.
    if (fNeedRecords) {
        if (records) Records()->SaveCustomizeToXMLNode(p);
    } else if (subTree) {
        const ILyxXmlNodePtr ps = ForceChild(p, kPS);
        fProperties->SaveCustomizeToXMLNode(ps);
        DropIfEmpty(ps);
    }
    // A permission to customise does not mean that something was; if neither value, records nor
    // sub-tree added a child, the element goes again and the caller gets null.
    if (!p->HasChildNodes()) {
        p->Delete();
        return nullptr;
    }
    return p;
}

void TCustomXMLProperty::LoadCustomizeFromXMLNode(const ILyxXmlNodePtr& aXMLNode) {
    // Reset first, so that an element without a value removes the earlier customised one.
    fCustomizedValuePresent = false;
    if (fNeedRecords) {
        if (Records()->CanCustomize()) Records()->LoadCustomizeFromXMLNode(aXMLNode);
        return;
    }
    if (const ILyxXmlNodePtr ps = Child(aXMLNode, kPS); ps && HasProperties()) {
        fProperties->LoadCustomizeFromXMLNode(ps);
        return;
    }
    const ILyxXmlNodePtr v = Child(aXMLNode, kV);
    // A stored value is ignored if the property may no longer be customised, and the flag cleared
    // above then stays cleared.
    if (!fCanCustomize || !v) return;
    if (fStoreType == TValueStoreType::XML) {
        fCustomizedXMLValue->Assign(v);
        fCustomizedValuePresent = true;
    } else if (v->IsText()) {
        fCustomizedValue = v->Text();
        fCustomizedValuePresent = true;
    }
    // Reached only after the property's own value was looked at; the records and the sub-tree
    // returned earlier.
    Changed();
}

// ---- TCustomXMLProperties ----------------------------------------------------------------

TCustomXMLProperties::TCustomXMLProperties(TInterfaceContainer* aInterfaceContainer, const std::shared_ptr<void>& aOwner)
    : TInterfacedList<ICustomXMLProperty>(dupAccept),
      fInterfaceContainer(aInterfaceContainer),
      fCaption(QStringLiteral("Доп. парам.")),
      fOwner(aOwner),
      fPropertyClass(PropertyClassOf<TCustomXMLProperty>()) {
    CheckAssigned(aInterfaceContainer, QStringLiteral("TCustomXMLProperties"), QStringLiteral("aInterfaceContainer"));
}

TCustomXMLProperties::~TCustomXMLProperties() = default;

ICustomXMLPropertyPtr TCustomXMLProperties::AddProperty(int32_t aIndex, const QString& aName, const QString& aXMLName,
                                                        TCustomPropEditorType aEditorStyle, const QString& aEditorCaption) {
    // The list itself accepts duplicates, so uniqueness rests on these two checks. Names are
    // compared exactly, XML names ignoring case. Empty XML names are exempt, since any number of
    // properties may go unstored.
    if (FindPropertyByName(aName)) RaiseNameTaken(QStringLiteral("Свойство с именем "), aName);
    if (!aXMLName.isEmpty() && FindPropertyByXMLName(aXMLName)) RaiseNameTaken(QStringLiteral("Свойство с XML-именем "), aXMLName);
    const std::shared_ptr<TCustomXMLProperty> prop =
        fPropertyClass(SelfAs<TCustomXMLProperties>(), aName, aXMLName);
    prop->Init(aEditorStyle, aEditorCaption);
    // The tree's EndUpdate ends every property in it, so one added during an update has to be
    // opened here to match.
    if (IsUpdating()) prop->BeginUpdate();
    // A negative index means append; callers that take an index from outside therefore check it
    // first.
    if (aIndex < 0) Add(prop);
    else Insert(aIndex, prop);
    return prop;
}

namespace {

void RefuseMediaLib(TCustomPropEditorType aEditorStyle) {
    // A library property is of no use without its collection name, which the general calls have no
    // parameter for.
    if (aEditorStyle == cpetMediaLib) throw Exception(QStringLiteral("Необходимо использовать NewMediaLibProperty"));
}

ICustomXMLPropertyPtr UseMediaLib(ICustomXMLPropertyPtr aProp, const QString& aCollectionName) {
    // The editor exists because the property was made with cpetMediaLib, and Init leaves it out
    // only for cpetNone.
    aProp->Editor()->XML()->SetAttrs(kUseML, aCollectionName);
    return aProp;
}

} // namespace

ICustomXMLPropertyPtr TCustomXMLProperties::NewProperty(const QString& aName, const QString& aXMLName,
                                                        TCustomPropEditorType aEditorStyle, const QString& aEditorCaption) {
    RefuseMediaLib(aEditorStyle);
    return AddProperty(-1, aName, aXMLName, aEditorStyle, aEditorCaption);
}

ICustomXMLPropertyPtr TCustomXMLProperties::InsertProperty(int32_t aIndex, const QString& aName, const QString& aXMLName,
                                                           TCustomPropEditorType aEditorStyle, const QString& aEditorCaption) {
    RefuseMediaLib(aEditorStyle);
    // Count() itself is allowed and adds at the end. A negative index has to be refused here, as
    // AddProperty would take it for an append.
    if (aIndex < 0 || aIndex > Count()) throw EArgumentOutOfRangeException(ListErrOutOfRange());
    return AddProperty(aIndex, aName, aXMLName, aEditorStyle, aEditorCaption);
}

ICustomXMLPropertyPtr TCustomXMLProperties::NewMediaLibProperty(const QString& aName, const QString& aXMLName,
                                                                const QString& aCollectionName, const QString& aEditorCaption) {
    return UseMediaLib(AddProperty(-1, aName, aXMLName, cpetMediaLib, aEditorCaption), aCollectionName);
}

ICustomXMLPropertyPtr TCustomXMLProperties::InsertMediaProperty(int32_t aIndex, const QString& aName, const QString& aXMLName,
                                                                const QString& aCollectionName, const QString& aEditorCaption) {
    if (aIndex < 0 || aIndex > Count()) throw EArgumentOutOfRangeException(ListErrOutOfRange());
    return UseMediaLib(AddProperty(aIndex, aName, aXMLName, cpetMediaLib, aEditorCaption), aCollectionName);
}

void TCustomXMLProperties::CopyValuesFrom(const ICustomXMLPropertiesPtr& aProps) {
    for (const ICustomXMLPropertyPtr& source : aProps->ToArray()) {
        // Properties are paired by name: one that exists only in the source is skipped, and one
        // that exists only here keeps its value.
        if (const ICustomXMLPropertyPtr own = FindPropertyByName(source->Name())) own->CopyValueFrom(source);
    }
}

ICustomXMLPropertyPtr TCustomXMLProperties::FindPropertyByName(const QString& aName) {
    for (const ICustomXMLPropertyPtr& p : RawItems())
        if (p->Name() == aName) return p;
    return nullptr;
}

ICustomXMLPropertyPtr TCustomXMLProperties::FindPropertyByXMLName(const QString& aXMLName) {
    // An empty name would match the first property that has no XML name, so callers rule it out
    // beforehand.
    for (const ICustomXMLPropertyPtr& p : RawItems())
        if (SameText(p->XMLName(), aXMLName)) return p;
    return nullptr;
}

ICustomXMLPropertyPtr TCustomXMLProperties::FindByPath(const QString& aPath, bool aByXMLName) {
    ICustomXMLPropertiesPtr tree = SelfAs<ICustomXMLProperties>();
    ICustomXMLPropertyPtr found;
    // For "a\b" it finds "a" here, steps into its sub-tree and finds "b" there. The next step has
    // no tree if "a" is a leaf, and the search returns null without creating one.
    for (const QString& part : aPath.split(u'\\')) {
        if (!tree) return nullptr;
        found = aByXMLName ? tree->FindPropertyByXMLName(part) : tree->FindPropertyByName(part);
        if (!found) return nullptr;
        tree = found->HasProperties() ? found->Properties() : nullptr;
    }
    return found;
}

ICustomXMLPropertyPtr TCustomXMLProperties::FindPropertyByFullName(const QString& aFullName) { return FindByPath(aFullName, false); }

ICustomXMLPropertyPtr TCustomXMLProperties::FindPropertyByFullXMLName(const QString& aFullXMLName) {
    return FindByPath(aFullXMLName, true);
}

ICustomXMLPropertiesPtr TCustomXMLProperties::Root() {
    ICustomXMLPropertiesPtr tree = SelfAs<ICustomXMLProperties>();
    while (const ICustomXMLPropertyPtr parent = tree->Parent()) {
        ICustomXMLPropertiesPtr up = parent->Owner();
        // A parent property that has lost its tree ends the climb, and the tree below it is then
        // the top.
        if (!up) break;
        tree = std::move(up);
    }
    return tree;
}

void TCustomXMLProperties::SetInheritedProps(const ICustomXMLPropertiesPtr& aValue) {
    // The inherited tree is held weakly: this tree does not keep it alive, and once it is gone the
    // properties fall back to their own values.
    if (aValue == fInheritedProps.lock()) return;
    fInheritedProps = aValue;
    for (int32_t i = 0; i < Count(); ++i) {
        const ICustomXMLPropertyPtr p = GetItems(i);
        // Turns on inheritance where nothing was decided yet and copies the inherited value. A
        // property set to false has a value of its own and is left alone.
        if (p->UseInheritedValue() == bUndefined) p->SetUseInheritedValue(bTrue);
        if (p->HasProperties()) p->Properties()->SetInheritedProps(aValue);
    }
}

ICustomXMLPropertyPtr TCustomXMLProperties::GetItemsByName(const QString& aName) {
    if (ICustomXMLPropertyPtr p = FindPropertyByName(aName)) return p;
    // Raises where FindPropertyByName returns null, for callers that cannot go on without the
    // property.
    throw Exception(QStringLiteral("Свойство с именем \"") + aName + QStringLiteral("\" не найдено!"));
}

void TCustomXMLProperties::ForceSetCanCustomize(bool aValue) {
    for (int32_t i = 0; i < Count(); ++i) {
        const ICustomXMLPropertyPtr p = GetItems(i);
        // Has no effect on a property meant only for customising, which keeps its flag.
        p->SetCanCustomize(aValue);
        if (p->NeedRecords()) p->Records()->SetCanCustomize(aValue);
        if (p->HasProperties()) p->Properties()->ForceSetCanCustomize(aValue);
    }
}

void TCustomXMLProperties::ForceCustomizeMode(bool aValue) {
    for (int32_t i = 0; i < Count(); ++i) {
        const ICustomXMLPropertyPtr p = GetItems(i);
        p->SetCustomizeMode(aValue);
        if (p->NeedRecords()) {
            // Each record has a property tree of its own, which has to switch mode along with the
            // property.
            for (const ICustomXMLPropertyRecordItemPtr& item : p->Records()->ToArray()) item->Props()->ForceCustomizeMode(aValue);
        }
        if (p->HasProperties()) p->Properties()->ForceCustomizeMode(aValue);
    }
}

QString TCustomXMLProperties::DisplayText() {
    return fDisplayTextProvider ? fDisplayTextProvider->Get(SelfAs<ICustomXMLProperties>()) : fCaption;
}

void TCustomXMLProperties::BeginUpdate() {
    ++fUpdateCount;
    // Each property passes the update on to its sub-tree and records, so the whole branch below
    // falls quiet.
    for (int32_t i = 0; i < Count(); ++i) GetItems(i)->BeginUpdate();
}

void TCustomXMLProperties::EndUpdate() {
    if (fUpdateCount > 0) --fUpdateCount;
    for (int32_t i = 0; i < Count(); ++i) GetItems(i)->EndUpdate();
}

void TCustomXMLProperties::IgnoreCustomizeValue(bool aIgnore) {
    for (int32_t i = 0; i < Count(); ++i) {
        const ICustomXMLPropertyPtr p = GetItems(i);
        p->SetIgnoreCustomizeValue(aIgnore);
        if (p->HasProperties()) p->Properties()->IgnoreCustomizeValue(aIgnore);
        if (p->NeedRecords()) p->Records()->IgnoreCustomizeValue(aIgnore);
    }
}

void TCustomXMLProperties::CustomizedValueClear() {
    for (int32_t i = 0; i < Count(); ++i) {
        const ICustomXMLPropertyPtr p = GetItems(i);
        p->CustomizedValueClear();
        if (p->HasProperties()) p->Properties()->CustomizedValueClear();
    }
}

bool TCustomXMLProperties::CanCustomize() {
    for (int32_t i = 0; i < Count(); ++i)
        if (GetItems(i)->IsCanCustomize()) return true;
    return false;
}

bool TCustomXMLProperties::HasProperty(const QString& aName) {
    const ICustomXMLPropertyPtr p = FindPropertyByName(aName);
    // True takes more than a known name: a leaf without any value counts as not there.
    return p && (p->HasAnyValue() || p->HasProperties() || p->NeedRecords());
}

void TCustomXMLProperties::ReplaceStrValue(const QString& aSearchStr, const QString& aReplaceStr) {
    for (int32_t i = 0; i < Count(); ++i) GetItems(i)->ReplaceStrValue(aSearchStr, aReplaceStr);
}

std::shared_ptr<IPropertiesEvents> TCustomXMLProperties::Events() {
    if (!fEvents) {
        fEvents = std::make_shared<TEventsWithData<ICustomXMLProperties, ICustomXMLProperty>>(
            SelfAs<ICustomXMLProperties>(), std::vector<int32_t>{EVENT_CODE_PROPERTY_ACTION});
    }
    return fEvents;
}

void TCustomXMLProperties::PropertyNotified(const ICustomXMLPropertyPtr& aProp, int32_t aCode) {
    if (IsUpdating()) return;
    // A sub-tree (or a record's tree) hands everything up to the top tree as
    // a change; the top tree passes on changes only.
    if (Parent()) {
        // Calls the top tree directly, so listeners of the trees in between hear nothing. aProp
        // stays the nested property that changed, not the parent it hangs from.
        Root()->Events()->CallWith(EVENT_CODE_CHANGE, aProp);
    } else if (aCode == EVENT_CODE_CHANGE && fEvents) {
        fEvents->CallWith(EVENT_CODE_CHANGE, aProp);
    }
}

// ---- tree XML --------------------------------------------------------------------------------

// An empty leaf the user may fill keeps its element for the mark alone,
// unless it comes back inheriting anyway (where the mark stays as declared).
bool TCustomXMLProperties::KeepsMarkAlone(const ICustomXMLPropertyPtr& aProp) {
    if (!aProp->CanCustomize()) return false;
    const ICustomXMLPropertiesPtr inherited = InheritedProps();
    // Matches the loading of a missing element, which turns inheritance on whenever the inherited
    // tree has the path.
    return !inherited || !inherited->FindPropertyByFullName(aProp->FullName());
}

void TCustomXMLProperties::SaveToXMLNode(const ILyxXmlNodePtr& aXMLNode) {
    DoBeforeSave();
    // The element is rebuilt from scratch, so children that belong to no property here are lost.
    RemoveChildren(aXMLNode);
    for (int32_t i = 0; i < Count(); ++i) {
        const ICustomXMLPropertyPtr p = GetItems(i);
        if (p->XMLName().isEmpty()) continue;
        const bool compound = p->HasProperties() || p->NeedRecords();
        // A leaf that inherits or has no value is left out, because loading a missing element
        // brings that same state back.
        if (!compound && (p->UseInheritedValue() == bTrue || (p->IsNull() && !KeepsMarkAlone(p)))) continue;
        const ILyxXmlNodePtr element = aXMLNode->AddElement(kP);
        p->SaveToXMLNode(element);
        // A branch gets its element before it is known whether anything below will be stored, so
        // an empty one is removed afterwards.
        if (compound) DropIfEmpty(element);
    }
}

void TCustomXMLProperties::LoadFromXMLNode(const ILyxXmlNodePtr& aXMLNode) {
    const std::vector<ILyxXmlNodePtr> children =
        aXMLNode && aXMLNode->HasChildNodes() ? aXMLNode->ChildNodes()->ToArray() : std::vector<ILyxXmlNodePtr>{};
    // Goes by the properties and not by the children, so that properties missing from the XML are
    // visited too. Children that match no property are ignored.
    for (int32_t i = 0; i < Count(); ++i) {
        const ICustomXMLPropertyPtr p = GetItems(i);
        const QString xmlName = p->XMLName();
        if (xmlName.isEmpty()) continue;
        ILyxXmlNodePtr match;
        for (const ILyxXmlNodePtr& child : children) {
            // The first matching child wins, and letter case does not matter.
            if (child->NodeType() == ntElement && Has(child, kN) && SameText(child->GetAttrs(kN), xmlName)) {
                match = child;
                break;
            }
        }
        // Called with null as well when nothing matched, which clears the property instead of
        // leaving its old value.
        p->LoadFromXMLNode(match);
    }
    DoAfterLoad();
}

void TCustomXMLProperties::SaveCustomizeToXMLNode(const ILyxXmlNodePtr& aXMLNode) {
    if (!aXMLNode) return;
    RemoveChildren(aXMLNode);
    // Each property adds its own element, or none when it has nothing customised.
    for (int32_t i = 0; i < Count(); ++i) GetItems(i)->SaveCustomizeToXMLNode(aXMLNode);
}

void TCustomXMLProperties::LoadCustomizeFromXMLNode(const ILyxXmlNodePtr& aXMLNode) {
    if (!aXMLNode || !aXMLNode->HasChildNodes()) return;
    // Goes by the children, the other way round from LoadFromXMLNode: a property not mentioned
    // here keeps its customised value.
    for (const ILyxXmlNodePtr& child : aXMLNode->ChildNodes()->ToArray()) {
        // Properties without an XML name are never read.
        if (child->NodeType() != ntElement || !Has(child, kN)) continue;
        const QString xmlName = child->GetAttrs(kN);
        if (xmlName.isEmpty()) continue;
        if (const ICustomXMLPropertyPtr p = FindPropertyByXMLName(xmlName)) p->LoadCustomizeFromXMLNode(child);
    }
}

} // namespace dunel
