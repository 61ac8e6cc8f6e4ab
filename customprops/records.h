#pragma once
// Repeating records of a property: the pages of a tab switch, the series of
// a chart, the sections of a gauge. Each record is a property tree of one
// class, so every record has the same fields. Records carry identifiers so
// that the customisation layer can refer to them: the user may add records
// of his own, mark package records deleted and customise fields of package
// records, all stored in the customisation XML apart from the package.
// Package records and user-added records are numbered apart.
//
// The list is held by its property and holds its records; a record holds
// its tree. Links back (record to list, list to property) hold no count.
// Not thread-safe, like the trees.

#include "customprops/properties.h"

namespace dunel {

class TCustomXMLPropertyRecordItem : public ICustomXMLPropertyRecordItem, public TInterfacedObject {
public:
    // Exception "AOwner не может быть "nil"!" without a list.
    TCustomXMLPropertyRecordItem(const ICustomXMLPropertyRecordsPtr& aOwner, bool aCustomizeAdded);

    // Makes a record with its tree, whose registry is that of the tree that
    // holds the list's property.
    static std::shared_ptr<TCustomXMLPropertyRecordItem> Make(const ICustomXMLPropertyRecordsPtr& aOwner,
                                                              const TCustomXMLPropertiesClass& aPropertiesClass,
                                                              bool aCustomizeAdded);

    ICustomXMLPropertyRecordsPtr Owner() override { return fOwner.lock(); }
    ICustomXMLPropertiesPtr Props() override { return fProps; }
    ICustomXMLPropertyPtr OwnerProperty() override;
    int32_t ID() override { return fID; }
    bool CustomizeAdded() override { return fCustomizeAdded; }
    bool CustomizeDeleted() override { return fCustomizeDeleted; }
    void SetCustomizeAdded(bool aValue) override { fCustomizeAdded = aValue; }
    void SetCustomizeDeleted(bool aValue) override { fCustomizeDeleted = aValue; }
    bool CanCustomizeDeleted() override { return fCanCustomizeDeleted; }
    void SetCanCustomizeDeleted(bool aValue) override { fCanCustomizeDeleted = aValue; }
    void Init(const ILyxXmlNodePtr& aLoadXMLNode) override;
    void LoadCustomizeFromXMLNode(const ILyxXmlNodePtr& aXMLNode) override;
    void SaveCustomizeToXMLNode(const ILyxXmlNodePtr& aXMLNode) override;
    void LoadFromXMLNode(const ILyxXmlNodePtr& aXMLNode) override;
    void SaveToXMLNode(const ILyxXmlNodePtr& aXMLNode) override;

    int32_t SortOrderIndex() const { return fSortOrderIndex; }
    int32_t CustomizeSortOrderIndex() const { return fCustomizeSortOrderIndex; }

private:
    ICustomXMLPropertiesPtr fProps;
    std::weak_ptr<ICustomXMLPropertyRecords> fOwner;
    bool fCustomizeAdded;
    bool fCustomizeDeleted = false;
    bool fCanCustomizeDeleted = false;
    int32_t fID = 0;
    int32_t fSortOrderIndex = 0;
    int32_t fCustomizeSortOrderIndex = 0;
};

// The "class" of the records a list makes.
using TCustomXMLPropertyRecordItemClass = std::function<std::shared_ptr<ICustomXMLPropertyRecordItem>(
    const ICustomXMLPropertyRecordsPtr& aOwner, const TCustomXMLPropertiesClass& aPropertiesClass, bool aCustomizeAdded)>;

class TCustomXMLPropertyRecords : public TInterfacedList<ICustomXMLPropertyRecordItem>,
                                  public virtual ICustomXMLPropertyRecords {
public:
    using TInterfacedList<ICustomXMLPropertyRecordItem>::GetItems;

    // Exception "AOwner не может быть "nil"!" without a property. Use Make,
    // which also makes the event source.
    explicit TCustomXMLPropertyRecords(const ICustomXMLPropertyPtr& aOwner);
    ~TCustomXMLPropertyRecords() override;
    static std::shared_ptr<TCustomXMLPropertyRecords> Make(const ICustomXMLPropertyPtr& aOwner);

    ICustomXMLPropertyPtr Owner() override { return fOwner.lock(); }
    std::shared_ptr<IRecordsEvents> Events() override;
    ICustomXMLPropertyRecordItemPtr NewItem(bool aCustomized, const ILyxXmlNodePtr& aLoadXMLNode,
                                            const QString& aName = QString()) override;
    void SetCanCustomize(bool aValue) override { fCanCustomize = aValue; }
    bool CanCustomize() override;
    bool CanCustomizeAdd() override { return fCanCustomizeAdd; }
    void SetCanCustomizeAdd(bool aValue) override { fCanCustomizeAdd = aValue; }
    void IgnoreCustomizeValue(bool aValue) override;
    void BeginUpdate() override;
    void EndUpdate() override;
    int32_t GetID() override { return ++fLastID; }
    int32_t CustomizeGetID() override { return ++fCustomizeLastID; }
    ICustomXMLPropertyRecordItemPtr FindByID(int32_t aID) override;
    void LoadCustomizeFromXMLNode(const ILyxXmlNodePtr& aXMLNode) override;
    void SaveCustomizeToXMLNode(const ILyxXmlNodePtr& aXMLNode) override;
    void LoadFromXMLNode(const ILyxXmlNodePtr& aXMLNode) override;
    void SaveToXMLNode(const ILyxXmlNodePtr& aXMLNode) override;

    TCustomXMLPropertiesClass PropertiesClass() override { return fPropertiesClass; }
    void SetPropertiesClass(const TCustomXMLPropertiesClass& aValue) override { fPropertiesClass = aValue; }
    void SetRecordItemClass(TCustomXMLPropertyRecordItemClass aValue) { fRecordItemClass = std::move(aValue); }
    int32_t LastID() const { return fLastID; }
    int32_t CustomizeLastID() const { return fCustomizeLastID; }

protected:
    void BeforeRemove(const ICustomXMLPropertyRecordItemPtr& aItem) override;

private:
    template <typename F>
    void ForEachTree(F&& aProc);

    int32_t fLastID = 0;
    int32_t fCustomizeLastID = 0;
    int32_t fUpdateCount = 0;
    TCustomXMLPropertiesClass fPropertiesClass;
    std::weak_ptr<ICustomXMLProperty> fOwner;
    bool fCanCustomize = false;
    bool fCanCustomizeAdd = false;
    bool fDestroying = false;
    TCustomXMLPropertyRecordItemClass fRecordItemClass;
    std::shared_ptr<TEventsWithData<ICustomXMLPropertyRecords, ICustomXMLPropertyRecordItem>> fEvents;
};

} // namespace dunel
