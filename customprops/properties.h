#pragma once
// Property trees: TCustomXMLProperty (one typed setting) and
// TCustomXMLProperties (a tree of them), with their XML in two forms: the
// package form, stored inside the holder's element of a firmware section or
// the desktop file, and the smaller customisation form, which carries only
// what the user customised on his copy.
//
// Objects are made in two steps, so that the hooks of subclasses run:
// TCustomXMLProperties::Make<T>(registry, owner) makes a tree and runs its
// DoCreate, which declares the properties; a tree makes its properties with
// its property class (TCustomXMLProperty unless a subclass sets another).
// Owners hold their trees; trees hold their properties; all links upward are
// weak. A tree hears every notification its properties announce before
// their subscribers do (it is told directly, not through a subscription, so
// a property needs no event source until somebody subscribes). Not
// thread-safe (see interfaces.h).

#include "customprops/interfaces.h"
#include "generics/collections/interfacedlist.h"

#include <QVariant>
#include <functional>

namespace dunel {

class TCustomXMLProperty;
class TCustomXMLProperties;
class TCustomXMLPropertyEditor;

template <typename T>
class TEvents;
template <typename T, typename D>
class TEventsWithData;

// The "class" of the properties a tree makes.
using TCustomXMLPropertyClass = std::function<std::shared_ptr<TCustomXMLProperty>(
    const std::shared_ptr<TCustomXMLProperties>& aOwner, const QString& aName, const QString& aXMLName)>;

template <typename T>
TCustomXMLPropertiesClass PropertiesClassOf();
template <typename T>
TCustomXMLPropertyClass PropertyClassOf();

class TCustomXMLProperty : public virtual ICustomXMLProperty, public TInterfacedObject {
public:
    // Use a tree's NewProperty; the tree calls Init after construction.
    TCustomXMLProperty(const std::shared_ptr<TCustomXMLProperties>& aOwner, const QString& aName, const QString& aXMLName);
    ~TCustomXMLProperty() override;

    // Makes the descriptor (unless cpetNone) and runs DoCreate.
    void Init(TCustomPropEditorType aEditorStyle, const QString& aEditorCaption);

    IPropertyDisplayTextProviderPtr DisplayTextProvider() override;
    void SetDisplayTextProvider(const IPropertyDisplayTextProviderPtr& aValue) override { fDisplayTextProvider = aValue; }
    ICustomXMLPropertiesPtr Properties() override;
    ICustomXMLPropertyRecordsPtr Records() override;
    ICustomXMLPropertiesPtr Root() override;
    ICustomXMLPropertiesPtr Owner() override;
    std::shared_ptr<IEvents<ICustomXMLProperty>> Events() override;
    void BeginUpdate() override;
    void EndUpdate() override;
    bool IsUpdating() override { return fUpdateCount > 0; }
    QString Value() override;
    void SetValue(const QString& aValue) override;
    QString AsString() override;
    void SetAsString(const QString& aValue) override;
    IPropertyEditorPtr Editor() override { return fEditor; }
    void SetEditor(const IPropertyEditorPtr& aValue) override { fEditor = aValue; }
    QString Name() override { return fName; }
    QString XMLName() override { return fXMLName; }
    bool HasProperties() override;
    bool HasProperty(const QString& aName) override;
    bool NeedRecords() override { return fNeedRecords; }
    void SetNeedRecords(bool aValue) override { fNeedRecords = aValue; }
    bool IsCanCustomize() override;
    void CopyValueFrom(const ICustomXMLPropertyPtr& aProp) override;
    bool CustomizeMode() override { return fCustomizeMode; }
    void SetCustomizeMode(bool aValue) override { fCustomizeMode = fOnlyForCustomization || aValue; }
    bool CanCustomize() override { return fCanCustomize; }
    void SetCanCustomize(bool aValue) override;
    void CustomizedValueClear() override;
    bool HasAnyValue() override;
    bool HasAnyColorValue() override;
    bool IgnoreCustomizeValue() override { return fIgnoreCustomizeValue; }
    void SetIgnoreCustomizeValue(bool aValue) override;
    void LoadCustomizeFromXMLNode(const ILyxXmlNodePtr& aXMLNode) override;
    ILyxXmlNodePtr SaveCustomizeToXMLNode(const ILyxXmlNodePtr& aXMLNode) override;
    void LoadFromXMLNode(const ILyxXmlNodePtr& aXMLNode) override;
    void SaveToXMLNode(const ILyxXmlNodePtr& aXMLNode) override;
    TBooleanEx UseInheritedValue() override { return fUseInheritedValue; }
    void SetUseInheritedValue(TBooleanEx aValue) override;
    void ReplaceStrValue(const QString& aSearchStr, const QString& aReplaceStr) override;
    bool IsNull() override { return fIsNull; }
    bool IsNotNull() override { return !fIsNull; }
    TValueStoreType StoreType() override { return fStoreType; }
    void SetStoreType(TValueStoreType aValue) override;
    ILyxXmlNodePtr XMLValue() override;
    void SetXMLValue(const ILyxXmlNodePtr& aValue) override;
    ILyxXmlNodePtr CustomizedXMLValue() override { return fCustomizedXMLValue; }
    void SetCustomizedXMLValue(const ILyxXmlNodePtr& aValue) override;
    bool CustomizedValuePresent() override { return fCustomizedValuePresent; }
    void SetCustomizedValuePresent(bool aValue) override { fCustomizedValuePresent = aValue; }
    QString CustomizedValue() override { return fCustomizedValue; }
    void SetCustomizedValue(const QString& aValue) override;
    bool OnlyForCustomization() override { return fOnlyForCustomization; }
    void SetOnlyForCustomization(bool aValue) override;
    QString FullName() override;
    QString FullXMLName() override;
    TFontStyles AsFontStyle() override;
    void SetAsFontStyle(TFontStyles aValue) override;
    TColor AsColor() override;
    void SetAsColor(TColor aValue) override;
    bool AsBool() override;
    void SetAsBool(bool aValue) override;
    double AsFloat() override;
    void SetAsFloat(double aValue) override;
    int32_t AsInt() override;
    void SetAsInt(int32_t aValue) override;
    uint32_t AsCardinal() override;
    void SetAsCardinal(uint32_t aValue) override;
    bool GetAsCardinalBit(int32_t aIndex) override;
    void SetAsCardinalBit(int32_t aIndex, bool aValue) override;
    void ClearValue() override;
    QString DisplayText() override;
    void ActionExecute() override;

    // The descriptor's label caption; empty without a descriptor.
    QString EditorCaption();
    // A null or invalid variant clears the value; otherwise its text as an
    // integer (-1 when it is none) is written through AsInt.
    void SetVariantAsInt(const QVariant& aVar);
    // A null or invalid variant clears the value; otherwise its integer is
    // written through AsColor.
    void SetVariantAsColor(const QVariant& aVar);
    // The class of the sub-tree, made on the first Properties request.
    void SetPropertiesClass(TCustomXMLPropertiesClass aValue) { fPropertiesClass = std::move(aValue); }

protected:
    // Run at the end of construction, at the end of LoadFromXMLNode and at
    // the start of SaveToXMLNode (only with an XML name).
    virtual void DoCreate() {}
    virtual void DoAfterLoad() {}
    virtual void DoBeforeSave() {}

private:
    std::shared_ptr<TCustomXMLProperties> OwnerTree() const { return fOwner.lock(); }
    // The same-path property of the owner tree's inherited tree, or none.
    ICustomXMLPropertyPtr InheritedProperty();
    // The descriptor's hint attribute, or an empty text when it has none.
    bool EditorAttr(const QString& aName, QString& aValue);
    TInterfaceContainer& Registry();
    // Tells the tree, then the subscribers; a change only while not updating.
    void Notify(int32_t aCode);
    void Changed();
    ICustomXMLPropertyPtr Self() { return SelfAs<ICustomXMLProperty>(); }
    QString PathOf(QString (ICustomXMLProperty::*aNameOf)());

    std::weak_ptr<TCustomXMLProperties> fOwner;
    std::shared_ptr<TCustomXMLProperties> fProperties;
    ICustomXMLPropertyRecordsPtr fRecords; // made by the records' unit on first use
    IPropertyEditorPtr fEditor;
    std::shared_ptr<TEvents<ICustomXMLProperty>> fEvents;
    TValueStoreType fStoreType = TValueStoreType::Default;
    int32_t fUpdateCount = 0;
    QString fXMLName;
    QString fName;
    QString fValue;
    bool fIsNull = true;
    bool fCanCustomize = false;
    QString fCustomizedValue;
    bool fCustomizedValuePresent = false;
    bool fCustomizeMode = false;
    bool fIgnoreCustomizeValue = false;
    ILyxXmlNodePtr fXMLValue;
    ILyxXmlNodePtr fCustomizedXMLValue;
    bool fNeedRecords = false;
    bool fOnlyForCustomization = false;
    TBooleanEx fUseInheritedValue = bUndefined;
    IPropertyDisplayTextProviderPtr fDisplayTextProvider;
    TCustomXMLPropertiesClass fPropertiesClass;
};

class TCustomXMLProperties : public TInterfacedList<ICustomXMLProperty>, public virtual ICustomXMLProperties {
public:
    using TInterfacedList<ICustomXMLProperty>::GetItems;

    // ENotAssigned without a registry. Use Make, which also runs DoCreate.
    TCustomXMLProperties(TInterfaceContainer* aInterfaceContainer, const std::shared_ptr<void>& aOwner);
    ~TCustomXMLProperties() override;

    template <typename T = TCustomXMLProperties>
    static std::shared_ptr<T> Make(TInterfaceContainer* aInterfaceContainer, const std::shared_ptr<void>& aOwner) {
        auto tree = std::make_shared<T>(aInterfaceContainer, aOwner);
        static_cast<TCustomXMLProperties&>(*tree).DoCreate();
        return tree;
    }

    ICustomXMLPropertyPtr NewProperty(const QString& aName, const QString& aXMLName, TCustomPropEditorType aEditorStyle,
                                      const QString& aEditorCaption) override;
    ICustomXMLPropertyPtr NewMediaLibProperty(const QString& aName, const QString& aXMLName,
                                              const QString& aCollectionName, const QString& aEditorCaption) override;
    ICustomXMLPropertyPtr InsertProperty(int32_t aIndex, const QString& aName, const QString& aXMLName,
                                         TCustomPropEditorType aEditorStyle, const QString& aEditorCaption) override;
    ICustomXMLPropertyPtr InsertMediaProperty(int32_t aIndex, const QString& aName, const QString& aXMLName,
                                              const QString& aCollectionName, const QString& aEditorCaption) override;
    void CopyValuesFrom(const ICustomXMLPropertiesPtr& aProps) override;
    ICustomXMLPropertyPtr FindPropertyByName(const QString& aName) override;
    ICustomXMLPropertyPtr FindPropertyByFullName(const QString& aFullName) override;
    ICustomXMLPropertyPtr FindPropertyByXMLName(const QString& aXMLName) override;
    ICustomXMLPropertyPtr FindPropertyByFullXMLName(const QString& aFullXMLName) override;
    TInterfaceContainer& InterfaceContainer() override { return *fInterfaceContainer; }
    std::shared_ptr<void> Owner() override { return fOwner.lock(); }
    ICustomXMLPropertyPtr Parent() override { return fParentProperty.lock(); }
    void SetParent(const ICustomXMLPropertyPtr& aValue) override { fParentProperty = aValue; }
    ICustomXMLPropertiesPtr Root() override;
    ICustomXMLPropertiesPtr InheritedProps() override { return fInheritedProps.lock(); }
    void SetInheritedProps(const ICustomXMLPropertiesPtr& aValue) override;
    ICustomXMLPropertyPtr GetItemsByName(const QString& aName) override;
    void ForceSetCanCustomize(bool aValue) override;
    void ForceCustomizeMode(bool aValue) override;
    IPropertiesDisplayTextProviderPtr DisplayTextProvider() override { return fDisplayTextProvider; }
    void SetDisplayTextProvider(const IPropertiesDisplayTextProviderPtr& aValue) override { fDisplayTextProvider = aValue; }
    QString DisplayText() override;
    IPropertyDisplayTextProviderPtr PropertyDisplayTextProvider() override { return fPropertyDisplayTextProvider; }
    void SetPropertyDisplayTextProvider(const IPropertyDisplayTextProviderPtr& aValue) override {
        fPropertyDisplayTextProvider = aValue;
    }
    QString Caption() override { return fCaption; }
    void SetCaption(const QString& aValue) override { fCaption = aValue; }
    void BeginUpdate() override;
    void EndUpdate() override;
    bool IsUpdating() override { return fUpdateCount > 0; }
    void IgnoreCustomizeValue(bool aIgnore) override;
    void CustomizedValueClear() override;
    void LoadCustomizeFromXMLNode(const ILyxXmlNodePtr& aXMLNode) override;
    void SaveCustomizeToXMLNode(const ILyxXmlNodePtr& aXMLNode) override;
    void LoadFromXMLNode(const ILyxXmlNodePtr& aXMLNode) override;
    void SaveToXMLNode(const ILyxXmlNodePtr& aXMLNode) override;
    bool CanCustomize() override;
    bool HasProperty(const QString& aName) override;
    void ReplaceStrValue(const QString& aSearchStr, const QString& aReplaceStr) override;
    std::shared_ptr<IPropertiesEvents> Events() override;

    // The class of the properties NewProperty makes.
    void SetPropertyClass(TCustomXMLPropertyClass aValue) { fPropertyClass = std::move(aValue); }
    // A property's notification, as its first subscriber hears it.
    void PropertyNotified(const ICustomXMLPropertyPtr& aProp, int32_t aCode);

protected:
    // DoCreate declares the properties; DoAfterLoad resolves referenced
    // objects from loaded values; DoBeforeSave writes current references back.
    virtual void DoCreate() {}
    virtual void DoAfterLoad() {}
    virtual void DoBeforeSave() {}

private:
    ICustomXMLPropertyPtr AddProperty(int32_t aIndex, const QString& aName, const QString& aXMLName,
                                      TCustomPropEditorType aEditorStyle, const QString& aEditorCaption);
    ICustomXMLPropertyPtr FindByPath(const QString& aPath, bool aByXMLName);
    bool KeepsMarkAlone(const ICustomXMLPropertyPtr& aProp);

    std::weak_ptr<ICustomXMLProperty> fParentProperty;
    std::weak_ptr<ICustomXMLProperties> fInheritedProps;
    std::shared_ptr<TEventsWithData<ICustomXMLProperties, ICustomXMLProperty>> fEvents;
    TInterfaceContainer* fInterfaceContainer;
    int32_t fUpdateCount = 0;
    QString fCaption;
    std::weak_ptr<void> fOwner;
    IPropertiesDisplayTextProviderPtr fDisplayTextProvider;
    IPropertyDisplayTextProviderPtr fPropertyDisplayTextProvider;
    TCustomXMLPropertyClass fPropertyClass;
};

template <typename T>
TCustomXMLPropertiesClass PropertiesClassOf() {
    return [](TInterfaceContainer* aInterfaceContainer, const std::shared_ptr<void>& aOwner) -> std::shared_ptr<TCustomXMLProperties> {
        return TCustomXMLProperties::Make<T>(aInterfaceContainer, aOwner);
    };
}

template <typename T>
TCustomXMLPropertyClass PropertyClassOf() {
    return [](const std::shared_ptr<TCustomXMLProperties>& aOwner, const QString& aName,
              const QString& aXMLName) -> std::shared_ptr<TCustomXMLProperty> {
        return std::make_shared<T>(aOwner, aName, aXMLName);
    };
}

} // namespace dunel
