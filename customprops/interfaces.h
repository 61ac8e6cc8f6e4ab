#pragma once
// The interfaces of property trees, their records and editor descriptors,
// and of the media library.
//
// A property tree (ICustomXMLProperties) is the list of typed, named
// settings that an indicator, a style set, a rule condition, a rule action
// or an action list carries. Each property (ICustomXMLProperty) keeps its
// value as text, with typed views, an XML name under which it is stored, an
// optional editor descriptor, an optional sub-tree and an optional list of
// repeating records. Over the stored value lies the user's customisation
// layer; a tree may inherit values from another tree by property path.
//
// Ownership: a tree holds its properties; a property holds its sub-tree,
// records, descriptor and events; every link back (property to tree, tree
// to parent property, to the inherited tree and to its owner) holds no count.
// Not thread-safe: a tree, its properties and records are used by one thread
// at a time; notifications are delivered synchronously in the thread that
// changed the value.

#include "customprops/proptypes.h"
#include "foundation/interfacecontainer.h"
#include "foundation/streams.h"
#include "foundation/xml/xmltypes.h"
#include "generics/collections/interfacedlist.h"
#include "generics/collections/providers.h"

#include <QString>
#include <functional>
#include <memory>

namespace dunel {

// The event sources are declared in generics/events/eventswithdata.h, which
// users that subscribe include themselves.
template <typename T>
class IEvents;
template <typename T, typename D>
class IEventsWithData;

using TColor = int32_t; // 0x00BBGGRR, a system colour, or a special value

class ICustomXMLProperty;
class ICustomXMLProperties;
class ICustomXMLPropertyRecords;
class ICustomXMLPropertyRecordItem;
class IPropertyEditor;
class IPropertyEditorDialog;
class TMediaLibCollectionItem;
class TCustomXMLProperties;

using ICustomXMLPropertyPtr = std::shared_ptr<ICustomXMLProperty>;
using ICustomXMLPropertiesPtr = std::shared_ptr<ICustomXMLProperties>;
using ICustomXMLPropertyRecordsPtr = std::shared_ptr<ICustomXMLPropertyRecords>;
using ICustomXMLPropertyRecordItemPtr = std::shared_ptr<ICustomXMLPropertyRecordItem>;
using IPropertyEditorPtr = std::shared_ptr<IPropertyEditor>;
using IPropertyEditorDialogPtr = std::shared_ptr<IPropertyEditorDialog>;
using IPropertyDisplayTextProviderPtr = std::shared_ptr<IDisplayTextProvider<ICustomXMLProperty>>;
using IPropertiesDisplayTextProviderPtr = std::shared_ptr<IDisplayTextProvider<ICustomXMLProperties>>;
using IPropertiesEvents = IEventsWithData<ICustomXMLProperties, ICustomXMLProperty>;
using IRecordsEvents = IEventsWithData<ICustomXMLPropertyRecords, ICustomXMLPropertyRecordItem>;

// The "class" of the trees a property or a record list makes: a function
// that makes one and runs its DoCreate (PropertiesClassOf<T> in properties.h).
using TCustomXMLPropertiesClass =
    std::function<std::shared_ptr<TCustomXMLProperties>(TInterfaceContainer* aInterfaceContainer, const std::shared_ptr<void>& aOwner)>;

// A picker attached to a descriptor (rule, sensor or parameter choice).
class IPropertyEditorDialog {
public:
    virtual ~IPropertyEditorDialog() = default;
    // True when the picker changed the property.
    virtual bool Execute(const ICustomXMLPropertyPtr& aProperty) = 0;
};

// How the generated editor shows a property: its kind, its row caption and
// a free-form "data" element of hints ("use_ml", "use_const",
// "use_item_index", "items"/"item", and the editor's own).
class IPropertyEditor {
public:
    virtual ~IPropertyEditor() = default;
    virtual TCustomPropEditorType EditType() = 0;
    // The stored caption, else the property's name.
    virtual QString LabelCaption() = 0;
    virtual ICustomXMLPropertyPtr Prop() = 0;
    // The hint element, made on the first request.
    virtual ILyxXmlNodePtr XML() = 0;
    virtual void SetLabelCaption(const QString& aValue) = 0;
    virtual void SetProp(const ICustomXMLPropertyPtr& aValue) = 0; // held without a count
    virtual void SetEditType(TCustomPropEditorType aValue) = 0;
    // Neither makes the hint element.
    virtual bool HasXML() = 0;
    virtual bool HasXMLAttr(const QString& aAttrName) = 0;
    virtual IPropertyEditorDialogPtr Dialog() = 0;
    virtual void SetDialog(const IPropertyEditorDialogPtr& aValue) = 0;
};

class ICustomXMLProperty {
public:
    virtual ~ICustomXMLProperty() = default;

    // The own provider, else the root tree's PropertyDisplayTextProvider.
    virtual IPropertyDisplayTextProviderPtr DisplayTextProvider() = 0;
    virtual void SetDisplayTextProvider(const IPropertyDisplayTextProviderPtr& aValue) = 0;
    // The sub-tree and the record list are made on the first request.
    virtual ICustomXMLPropertiesPtr Properties() = 0;
    virtual ICustomXMLPropertyRecordsPtr Records() = 0;
    virtual ICustomXMLPropertiesPtr Root() = 0;
    virtual ICustomXMLPropertiesPtr Owner() = 0;
    // Codes 0 to 15 and EVENT_CODE_PROPERTY_ACTION; made on the first request.
    virtual std::shared_ptr<IEvents<ICustomXMLProperty>> Events() = 0;
    virtual void BeginUpdate() = 0;
    virtual void EndUpdate() = 0;
    virtual bool IsUpdating() = 0;

    // Reads the customised value (unless ignored), else the inherited
    // property's value while inheriting, else the own value.
    virtual QString Value() = 0;
    // In customise mode the customised value, else the own value (which ends
    // inheriting); notifies a change.
    virtual void SetValue(const QString& aValue) = 0;
    // The value, or the text it names in the module constants ("use_const")
    // or the media library ("use_ml").
    virtual QString AsString() = 0;
    virtual void SetAsString(const QString& aValue) = 0;
    virtual IPropertyEditorPtr Editor() = 0;
    virtual void SetEditor(const IPropertyEditorPtr& aValue) = 0;
    virtual QString Name() = 0;
    virtual QString XMLName() = 0;
    virtual bool HasProperties() = 0;
    virtual bool HasProperty(const QString& aName) = 0;
    virtual bool NeedRecords() = 0;
    virtual void SetNeedRecords(bool aValue) = 0;
    virtual bool IsCanCustomize() = 0;
    virtual void CopyValueFrom(const ICustomXMLPropertyPtr& aProp) = 0;
    virtual bool CustomizeMode() = 0;
    virtual void SetCustomizeMode(bool aValue) = 0;
    virtual bool CanCustomize() = 0;
    virtual void SetCanCustomize(bool aValue) = 0;
    virtual void CustomizedValueClear() = 0;
    virtual bool HasAnyValue() = 0;
    virtual bool HasAnyColorValue() = 0;
    virtual bool IgnoreCustomizeValue() = 0;
    virtual void SetIgnoreCustomizeValue(bool aValue) = 0;
    virtual void LoadCustomizeFromXMLNode(const ILyxXmlNodePtr& aXMLNode) = 0;
    // The appended customisation element, or nothing when there is nothing to store.
    virtual ILyxXmlNodePtr SaveCustomizeToXMLNode(const ILyxXmlNodePtr& aXMLNode) = 0;
    // aXMLNode may be null: the property is cleared (or inherits).
    virtual void LoadFromXMLNode(const ILyxXmlNodePtr& aXMLNode) = 0;
    virtual void SaveToXMLNode(const ILyxXmlNodePtr& aXMLNode) = 0;
    virtual TBooleanEx UseInheritedValue() = 0;
    virtual void SetUseInheritedValue(TBooleanEx aValue) = 0;
    virtual void ReplaceStrValue(const QString& aSearchStr, const QString& aReplaceStr) = 0;
    virtual bool IsNull() = 0;
    virtual bool IsNotNull() = 0;
    virtual TValueStoreType StoreType() = 0;
    virtual void SetStoreType(TValueStoreType aValue) = 0;
    // The value element ("v") of the XML store type; null for the others.
    virtual ILyxXmlNodePtr XMLValue() = 0;
    virtual void SetXMLValue(const ILyxXmlNodePtr& aValue) = 0;
    virtual ILyxXmlNodePtr CustomizedXMLValue() = 0;
    virtual void SetCustomizedXMLValue(const ILyxXmlNodePtr& aValue) = 0;
    virtual bool CustomizedValuePresent() = 0;
    virtual void SetCustomizedValuePresent(bool aValue) = 0;
    virtual QString CustomizedValue() = 0;
    virtual void SetCustomizedValue(const QString& aValue) = 0;
    virtual bool OnlyForCustomization() = 0;
    virtual void SetOnlyForCustomization(bool aValue) = 0;
    // The names of the parent properties and this one joined by "\".
    virtual QString FullName() = 0;
    virtual QString FullXMLName() = 0;
    virtual TFontStyles AsFontStyle() = 0;
    virtual void SetAsFontStyle(TFontStyles aValue) = 0;
    virtual TColor AsColor() = 0;
    virtual void SetAsColor(TColor aValue) = 0;
    virtual bool AsBool() = 0;
    virtual void SetAsBool(bool aValue) = 0;
    virtual double AsFloat() = 0;
    virtual void SetAsFloat(double aValue) = 0;
    virtual int32_t AsInt() = 0;
    virtual void SetAsInt(int32_t aValue) = 0;
    virtual uint32_t AsCardinal() = 0;
    virtual void SetAsCardinal(uint32_t aValue) = 0;
    virtual bool GetAsCardinalBit(int32_t aIndex) = 0;
    virtual void SetAsCardinalBit(int32_t aIndex, bool aValue) = 0;
    virtual void ClearValue() = 0;
    virtual QString DisplayText() = 0;
    // Fires EVENT_CODE_PROPERTY_ACTION.
    virtual void ActionExecute() = 0;
};

class ICustomXMLProperties : public virtual IList<ICustomXMLProperty> {
public:
    // Appends a property. Raises for cpetMediaLib, for a name already used
    // (exact) and for an XML name already used (a-z compared without case).
    virtual ICustomXMLPropertyPtr NewProperty(const QString& aName, const QString& aXMLName,
                                              TCustomPropEditorType aEditorStyle, const QString& aEditorCaption) = 0;
    // A cpetMediaLib property whose descriptor names the collection ("use_ml").
    virtual ICustomXMLPropertyPtr NewMediaLibProperty(const QString& aName, const QString& aXMLName,
                                                      const QString& aCollectionName, const QString& aEditorCaption) = 0;
    virtual ICustomXMLPropertyPtr InsertProperty(int32_t aIndex, const QString& aName, const QString& aXMLName,
                                                 TCustomPropEditorType aEditorStyle, const QString& aEditorCaption) = 0;
    virtual ICustomXMLPropertyPtr InsertMediaProperty(int32_t aIndex, const QString& aName, const QString& aXMLName,
                                                      const QString& aCollectionName, const QString& aEditorCaption) = 0;
    virtual void CopyValuesFrom(const ICustomXMLPropertiesPtr& aProps) = 0;
    virtual ICustomXMLPropertyPtr FindPropertyByName(const QString& aName) = 0;
    virtual ICustomXMLPropertyPtr FindPropertyByFullName(const QString& aFullName) = 0;
    virtual ICustomXMLPropertyPtr FindPropertyByXMLName(const QString& aXMLName) = 0;
    virtual ICustomXMLPropertyPtr FindPropertyByFullXMLName(const QString& aFullXMLName) = 0;
    // The service registry of the owner's main tab (not counted).
    virtual TInterfaceContainer& InterfaceContainer() = 0;
    // The holder: an indicator, a style set, a rule condition or action, a
    // record item, or for a sub-tree the tree of its parent property.
    virtual std::shared_ptr<void> Owner() = 0;
    virtual ICustomXMLPropertyPtr Parent() = 0;
    virtual void SetParent(const ICustomXMLPropertyPtr& aValue) = 0;
    virtual ICustomXMLPropertiesPtr Root() = 0;
    virtual ICustomXMLPropertiesPtr InheritedProps() = 0;
    virtual void SetInheritedProps(const ICustomXMLPropertiesPtr& aValue) = 0;
    // As FindPropertyByName; a missing name raises.
    virtual ICustomXMLPropertyPtr GetItemsByName(const QString& aName) = 0;
    virtual void ForceSetCanCustomize(bool aValue) = 0;
    virtual void ForceCustomizeMode(bool aValue) = 0;
    virtual IPropertiesDisplayTextProviderPtr DisplayTextProvider() = 0;
    virtual void SetDisplayTextProvider(const IPropertiesDisplayTextProviderPtr& aValue) = 0;
    virtual QString DisplayText() = 0;
    virtual IPropertyDisplayTextProviderPtr PropertyDisplayTextProvider() = 0;
    virtual void SetPropertyDisplayTextProvider(const IPropertyDisplayTextProviderPtr& aValue) = 0;
    virtual QString Caption() = 0;
    virtual void SetCaption(const QString& aValue) = 0;
    virtual void BeginUpdate() = 0;
    virtual void EndUpdate() = 0;
    virtual bool IsUpdating() = 0;
    virtual void IgnoreCustomizeValue(bool aIgnore) = 0;
    virtual void CustomizedValueClear() = 0;
    virtual void LoadCustomizeFromXMLNode(const ILyxXmlNodePtr& aXMLNode) = 0;
    virtual void SaveCustomizeToXMLNode(const ILyxXmlNodePtr& aXMLNode) = 0;
    virtual void LoadFromXMLNode(const ILyxXmlNodePtr& aXMLNode) = 0;
    virtual void SaveToXMLNode(const ILyxXmlNodePtr& aXMLNode) = 0;
    virtual bool CanCustomize() = 0;
    // The property exists and has a value, sub-properties or records.
    virtual bool HasProperty(const QString& aName) = 0;
    virtual void ReplaceStrValue(const QString& aSearchStr, const QString& aReplaceStr) = 0;
    // Codes 0 to 15 and EVENT_CODE_PROPERTY_ACTION; a change carries the
    // changed property as data. Made on the first request.
    virtual std::shared_ptr<IPropertiesEvents> Events() = 0;
};

class ICustomXMLPropertyRecordItem {
public:
    virtual ~ICustomXMLPropertyRecordItem() = default;
    virtual ICustomXMLPropertyRecordsPtr Owner() = 0;
    virtual ICustomXMLPropertiesPtr Props() = 0;
    virtual ICustomXMLPropertyPtr OwnerProperty() = 0;
    virtual int32_t ID() = 0;
    virtual bool CustomizeAdded() = 0;
    virtual bool CustomizeDeleted() = 0;
    virtual void SetCustomizeAdded(bool aValue) = 0;
    virtual void SetCustomizeDeleted(bool aValue) = 0;
    virtual bool CanCustomizeDeleted() = 0;
    virtual void SetCanCustomizeDeleted(bool aValue) = 0;
    virtual void Init(const ILyxXmlNodePtr& aLoadXMLNode) = 0;
    virtual void LoadCustomizeFromXMLNode(const ILyxXmlNodePtr& aXMLNode) = 0;
    virtual void SaveCustomizeToXMLNode(const ILyxXmlNodePtr& aXMLNode) = 0;
    virtual void LoadFromXMLNode(const ILyxXmlNodePtr& aXMLNode) = 0;
    virtual void SaveToXMLNode(const ILyxXmlNodePtr& aXMLNode) = 0;
};

class ICustomXMLPropertyRecords : public virtual IList<ICustomXMLPropertyRecordItem> {
public:
    virtual ICustomXMLPropertyPtr Owner() = 0;
    // Standard codes: EVENT_CODE_ADD after a record is made, EVENT_CODE_DELETE
    // before Remove takes one out, each with the record as data.
    virtual std::shared_ptr<IRecordsEvents> Events() = 0;
    // The class of each record's tree; set by the declaring code before
    // records are made.
    virtual TCustomXMLPropertiesClass PropertiesClass() = 0;
    virtual void SetPropertiesClass(const TCustomXMLPropertiesClass& aValue) = 0;
    // Makes a record (nothing while the list is being destroyed); aName is
    // accepted and not used.
    virtual ICustomXMLPropertyRecordItemPtr NewItem(bool aCustomized, const ILyxXmlNodePtr& aLoadXMLNode,
                                                    const QString& aName = QString()) = 0;
    virtual void SetCanCustomize(bool aValue) = 0;
    virtual bool CanCustomize() = 0;
    virtual bool CanCustomizeAdd() = 0;
    virtual void SetCanCustomizeAdd(bool aValue) = 0;
    virtual void IgnoreCustomizeValue(bool aValue) = 0;
    virtual void BeginUpdate() = 0;
    virtual void EndUpdate() = 0;
    virtual int32_t GetID() = 0;
    virtual int32_t CustomizeGetID() = 0;
    virtual ICustomXMLPropertyRecordItemPtr FindByID(int32_t aID) = 0;
    virtual void LoadCustomizeFromXMLNode(const ILyxXmlNodePtr& aXMLNode) = 0;
    virtual void SaveCustomizeToXMLNode(const ILyxXmlNodePtr& aXMLNode) = 0;
    virtual void LoadFromXMLNode(const ILyxXmlNodePtr& aXMLNode) = 0;
    virtual void SaveToXMLNode(const ILyxXmlNodePtr& aXMLNode) = 0;
};

// The media library of a firmware package: named collections of values
// (pictures, texts, colours, font names) with one variant per theme.
class IMediaLib {
public:
    static constexpr const char* InterfaceName = "IMediaLib";

    virtual ~IMediaLib() = default;
    // The current theme's variant of an entry (owned by the library), or
    // null. aName may be "collection\entry". Raises "Themed item is null!"
    // for an entry with no variant of the current theme nor of theme 0.
    virtual TMediaLibCollectionItem* GetItem(const QString& aCollectionName, const QString& aName) = 0;
    virtual QString GetValue(const QString& aCollectionName, const QString& aName, const QString& aDefValue) = 0;
    // Looks the entry up by name with aValue as the name.
    virtual bool FindNameByValue(const QString& aCollectionName, const QString& aValue, QString& aOutName) = 0;
    virtual bool FindName(const QString& aCollectionName, const QString& aName) = 0;
    virtual void NewValue(const QString& aCollectionName, const QString& aName, const QString& aValue) = 0;
    // The stream at the tail of a firmware package, from the stream's position.
    virtual void LoadFromStream(TStream& aStream) = 0;
    virtual void SaveToStream(TStream& aStream) = 0;
    virtual void Clear() = 0;
    virtual void GenerateDefaults() = 0;
    virtual int32_t CurThemeID() = 0;
    virtual void SetCurThemeID(int32_t aValue) = 0;
    virtual ILyxXmlNodePtr Themes() = 0;
};

} // namespace dunel
