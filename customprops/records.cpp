/*
 * Keeps the repeating records of one property, each with a property tree of its own, and stores
 * them in two layers: the records of the package and the user's customisation of them. NewItem
 * makes the records, whether new or loaded: it builds one, adds it to the list, announces it and
 * then lets Init fill it from XML or with defaults. The layers count identifiers separately, in
 * fLastID and fCustomizeLastID. Load the package layer before the customisation, because
 * customised values find their package records by identifier, and a package load clears the list.
 */
#include "customprops/records.h"

#include "customprops/propxml.h"
#include "foundation/xml/xmlnodes.h"
#include "generics/events/eventswithdata.h"

#include <algorithm>

namespace dunel {

using namespace propxml;

namespace {

// Names used only by records: "so" holds the order index, "ccd" whether the user may delete the
// record, "ca" marks a record the user added and "cd" one the user deleted. "r" is the element of
// one record, "lid" the layer's last identifier and "cca" whether the user may add records.
const QString kSO = QStringLiteral("so");
const QString kCCD = QStringLiteral("ccd");
const QString kCA = QStringLiteral("ca");
const QString kCD = QStringLiteral("cd");
const QString kR = QStringLiteral("r");
const QString kLID = QStringLiteral("lid");
const QString kCCA = QStringLiteral("cca");

void CheckOwner(bool aAssigned) {
    if (!aAssigned) throw Exception(QStringLiteral("AOwner не может быть \"nil\"!"));
}

// A missing attribute counts as not set, and so does any number other than 1.
bool IsOne(const ILyxXmlNodePtr& aNode, const QString& aName) { return Has(aNode, aName) && aNode->GetAttrInt(aName) == 1; }

std::vector<ILyxXmlNodePtr> Elements(const ILyxXmlNodePtr& aNode) {
    std::vector<ILyxXmlNodePtr> result;
    if (!aNode || !aNode->HasChildNodes()) return result;
    for (const ILyxXmlNodePtr& child : aNode->ChildNodes()->ToArray())
        if (child->NodeType() == ntElement) result.push_back(child);
    return result;
}

// The counter raised to the largest identifier among the records about to
// be loaded, so that records made without one never repeat an identifier.
void PassIdentifiers(int32_t& aCounter, const std::vector<ILyxXmlNodePtr>& aRecords, bool aUserAdded) {
    for (const ILyxXmlNodePtr& r : aRecords)
        if (Has(r, kID) && IsOne(r, QStringLiteral("ca")) == aUserAdded) aCounter = std::max(aCounter, r->GetAttrInt(kID));
}

} // namespace

// ---- TCustomXMLPropertyRecordItem ----------------------------------------------------------

TCustomXMLPropertyRecordItem::TCustomXMLPropertyRecordItem(const ICustomXMLPropertyRecordsPtr& aOwner, bool aCustomizeAdded)
    : fOwner(aOwner), fCustomizeAdded(aCustomizeAdded) {
    CheckOwner(aOwner != nullptr);
}

std::shared_ptr<TCustomXMLPropertyRecordItem> TCustomXMLPropertyRecordItem::Make(const ICustomXMLPropertyRecordsPtr& aOwner,
                                                                                 const TCustomXMLPropertiesClass& aPropertiesClass,
                                                                                 bool aCustomizeAdded) {
    // The tree is made after the item because its maker takes a shared pointer to the item, which
    // does not exist yet inside the constructor. Until then fProps is null, so records have to be
    // made through here.
    auto item = std::make_shared<TCustomXMLPropertyRecordItem>(aOwner, aCustomizeAdded);
    const ICustomXMLPropertyPtr property = aOwner->Owner();
    const ICustomXMLPropertiesPtr tree = property ? property->Owner() : nullptr;
    // The tree supplies both the registry and the inherited tree, so a record cannot be built for
    // a property that stands outside a tree.
    if (!tree) throw EInvalidOperation(QStringLiteral("The records have no property tree!"));
    item->fProps = aPropertiesClass(&tree->InterfaceContainer(), item);
    item->fProps->SetParent(property);
    item->fProps->SetInheritedProps(tree->InheritedProps());
    return item;
}

ICustomXMLPropertyPtr TCustomXMLPropertyRecordItem::OwnerProperty() {
    const ICustomXMLPropertyRecordsPtr owner = Owner();
    return owner ? owner->Owner() : nullptr;
}

// The record must already be in the owner's list, because the default order index is the list's
// count with this record included: the first record of an empty list gets 1.
void TCustomXMLPropertyRecordItem::Init(const ILyxXmlNodePtr& aLoadXMLNode) {
    if (aLoadXMLNode) {
        if (fCustomizeAdded) LoadCustomizeFromXMLNode(aLoadXMLNode);
        else LoadFromXMLNode(aLoadXMLNode);
        return;
    }
    const ICustomXMLPropertyRecordsPtr owner = Owner();
    fID = fCustomizeAdded ? owner->CustomizeGetID() : owner->GetID();
    fSortOrderIndex = owner->Count();
    fCustomizeSortOrderIndex = fSortOrderIndex;
}

void TCustomXMLPropertyRecordItem::LoadFromXMLNode(const ILyxXmlNodePtr& aXMLNode) {
    const ICustomXMLPropertyRecordsPtr owner = Owner();
    // A missing identifier or order index is filled in as for a new record, but a missing "ccd" or
    // "ps" leaves the current state as it is.
    fID = Has(aXMLNode, kID) ? aXMLNode->GetAttrInt(kID) : owner->GetID();
    fSortOrderIndex = Has(aXMLNode, kSO) ? aXMLNode->GetAttrInt(kSO) : owner->Count();
    if (Has(aXMLNode, kCCD)) fCanCustomizeDeleted = aXMLNode->GetAttrInt(kCCD) == 1;
    if (const ILyxXmlNodePtr ps = Child(aXMLNode, kPS)) fProps->LoadFromXMLNode(ps);
}

void TCustomXMLPropertyRecordItem::SaveToXMLNode(const ILyxXmlNodePtr& aXMLNode) {
    aXMLNode->SetAttrInt(kID, fID);
    aXMLNode->SetAttrInt(kSO, fSortOrderIndex);
    aXMLNode->SetAttrInt(kCCD, fCanCustomizeDeleted ? 1 : 0);
    const ILyxXmlNodePtr ps = ForceChild(aXMLNode, kPS);
    fProps->SaveToXMLNode(ps);
    // A tree that wrote nothing leaves no empty "ps" behind, and loading accepts its absence.
    DropIfEmpty(ps);
}

void TCustomXMLPropertyRecordItem::LoadCustomizeFromXMLNode(const ILyxXmlNodePtr& aXMLNode) {
    // A package record keeps the identifier and order of the package.
    if (fCustomizeAdded) {
        const ICustomXMLPropertyRecordsPtr owner = Owner();
        fID = Has(aXMLNode, kID) ? aXMLNode->GetAttrInt(kID) : owner->CustomizeGetID();
        fCustomizeSortOrderIndex = Has(aXMLNode, kSO) ? aXMLNode->GetAttrInt(kSO) : owner->Count();
    }
    if (const ILyxXmlNodePtr ps = Child(aXMLNode, kPS)) fProps->LoadCustomizeFromXMLNode(ps);
}

void TCustomXMLPropertyRecordItem::SaveCustomizeToXMLNode(const ILyxXmlNodePtr& aXMLNode) {
    // A deleted record stores no order or values; the identifier is enough to find the package
    // record again and hide it.
    if (fCustomizeDeleted) {
        aXMLNode->SetAttrInt(kCD, 1);
        aXMLNode->SetAttrInt(kID, fID);
        return;
    }
    // Without this mark the next load would look for a package record with this identifier instead
    // of making a new one.
    if (fCustomizeAdded) aXMLNode->SetAttrInt(kCA, 1);
    aXMLNode->SetAttrInt(kID, fID);
    aXMLNode->SetAttrInt(kSO, fCustomizeSortOrderIndex);
    const ILyxXmlNodePtr ps = ForceChild(aXMLNode, kPS);
    fProps->SaveCustomizeToXMLNode(ps);
    DropIfEmpty(ps);
}

// ---- TCustomXMLPropertyRecords -------------------------------------------------------------

TCustomXMLPropertyRecords::TCustomXMLPropertyRecords(const ICustomXMLPropertyPtr& aOwner)
    : TInterfacedList<ICustomXMLPropertyRecordItem>(dupAccept),
      fPropertiesClass(PropertiesClassOf<TCustomXMLProperties>()),
      fOwner(aOwner),
      fRecordItemClass([](const ICustomXMLPropertyRecordsPtr& aList, const TCustomXMLPropertiesClass& aClass, bool aAdded) {
          return std::static_pointer_cast<ICustomXMLPropertyRecordItem>(TCustomXMLPropertyRecordItem::Make(aList, aClass, aAdded));
      }) {
    CheckOwner(aOwner != nullptr);
}

// From here on NewItem returns null, before it asks for a shared pointer to a list that is being
// destroyed.
TCustomXMLPropertyRecords::~TCustomXMLPropertyRecords() { fDestroying = true; }

std::shared_ptr<TCustomXMLPropertyRecords> TCustomXMLPropertyRecords::Make(const ICustomXMLPropertyPtr& aOwner) {
    auto list = std::make_shared<TCustomXMLPropertyRecords>(aOwner);
    // The events object takes a shared pointer to the list, so it can only be made once the list
    // exists.
    list->fEvents = std::make_shared<TEventsWithData<ICustomXMLPropertyRecords, ICustomXMLPropertyRecordItem>>(
        std::static_pointer_cast<ICustomXMLPropertyRecords>(list));
    return list;
}

std::shared_ptr<IRecordsEvents> TCustomXMLPropertyRecords::Events() { return fEvents; }

void TCustomXMLPropertyRecords::BeforeRemove(const ICustomXMLPropertyRecordItemPtr& aItem) {
    TInterfacedList<ICustomXMLPropertyRecordItem>::BeforeRemove(aItem);
    if (fEvents) fEvents->CallWith(EVENT_CODE_DELETE, aItem);
}

ICustomXMLPropertyRecordItemPtr TCustomXMLPropertyRecords::NewItem(bool aCustomized, const ILyxXmlNodePtr& aLoadXMLNode,
                                                                   const QString& aName) {
    (void)aName;
    if (fDestroying) return nullptr;
    const ICustomXMLPropertyRecordItemPtr item = fRecordItemClass(SelfAs<ICustomXMLPropertyRecords>(), fPropertiesClass, aCustomized);
    // The record joins the list before Init, which relies on Count() including it. Handlers of
    // EVENT_CODE_ADD therefore see a record that has no identifier or loaded values yet.
    Add(item);
    if (fEvents) fEvents->CallWith(EVENT_CODE_ADD, item);
    // Every field of a user-added record is the user's: customisable, and
    // written into the customisation layer.
    item->Props()->ForceSetCanCustomize(aCustomized);
    item->Props()->ForceCustomizeMode(aCustomized);
    // Init comes after the two flags so that the "cc" marks it reads for a package record are not
    // overwritten by the blanket false.
    item->Init(aLoadXMLNode);
    return item;
}

template <typename F>
void TCustomXMLPropertyRecords::ForEachTree(F&& aProc) {
    for (const ICustomXMLPropertyRecordItemPtr& item : ToArray()) aProc(*item->Props());
}

// One customisable record tree is enough, even when the list's own flag is off. SaveToXMLNode
// stores this combined answer as "cc".
bool TCustomXMLPropertyRecords::CanCustomize() {
    if (fCanCustomize) return true;
    for (const ICustomXMLPropertyRecordItemPtr& item : RawItems())
        if (item->Props()->CanCustomize()) return true;
    return false;
}

void TCustomXMLPropertyRecords::IgnoreCustomizeValue(bool aValue) {
    ForEachTree([aValue](ICustomXMLProperties& aTree) { aTree.IgnoreCustomizeValue(aValue); });
}

void TCustomXMLPropertyRecords::BeginUpdate() {
    ++fUpdateCount;
    ForEachTree([](ICustomXMLProperties& aTree) { aTree.BeginUpdate(); });
}

void TCustomXMLPropertyRecords::EndUpdate() {
    // An extra EndUpdate leaves the count at zero but is still passed on to the record trees.
    if (fUpdateCount > 0) --fUpdateCount;
    ForEachTree([](ICustomXMLProperties& aTree) { aTree.EndUpdate(); });
}

// Looks through both layers and returns the first match in list order. Since the layers count
// separately, a package record and a user-added one may share a number.
ICustomXMLPropertyRecordItemPtr TCustomXMLPropertyRecords::FindByID(int32_t aID) {
    for (const ICustomXMLPropertyRecordItemPtr& item : RawItems())
        if (item->ID() == aID) return item;
    return nullptr;
}

void TCustomXMLPropertyRecords::SaveToXMLNode(const ILyxXmlNodePtr& aXMLNode) {
    aXMLNode->SetAttrInt(kLID, fLastID);
    aXMLNode->SetAttrInt(kCC, CanCustomize() ? 1 : 0);
    aXMLNode->SetAttrInt(kCCA, fCanCustomizeAdd ? 1 : 0);
    RemoveChildren(aXMLNode);
    for (const ICustomXMLPropertyRecordItemPtr& item : ToArray()) {
        // Records the user added belong to the customisation and would turn into package records
        // if written here.
        if (!item->CustomizeAdded()) item->SaveToXMLNode(aXMLNode->AddElement(kR));
    }
}

void TCustomXMLPropertyRecords::LoadFromXMLNode(const ILyxXmlNodePtr& aXMLNode) {
    const TUpdateScope update(*this);
    Clear();
    // Attributes that are missing leave the present counter and flags unchanged.
    if (Has(aXMLNode, kLID)) fLastID = aXMLNode->GetAttrInt(kLID);
    if (Has(aXMLNode, kCC)) fCanCustomize = aXMLNode->GetAttrInt(kCC) == 1;
    if (Has(aXMLNode, kCCA)) fCanCustomizeAdd = aXMLNode->GetAttrInt(kCCA) == 1;
    // Any element is a record, whatever its name.
    const std::vector<ILyxXmlNodePtr> records = Elements(aXMLNode);
    // The counter is raised before any record is made, because a record without an identifier
    // draws one at once. If the first record had none and the second had 7, the first could
    // otherwise be given a number that appears later in the same element.
    PassIdentifiers(fLastID, records, false);
    for (const ILyxXmlNodePtr& r : records) NewItem(false, r);
}

void TCustomXMLPropertyRecords::SaveCustomizeToXMLNode(const ILyxXmlNodePtr& aXMLNode) {
    aXMLNode->SetAttrInt(kLID, fCustomizeLastID);
    // The records go one level down, into "rr", while "lid" stays on the given element. Clearing
    // "rr" first keeps a second save from appending to the first.
    const ILyxXmlNodePtr rr = ForceChild(aXMLNode, kRR);
    RemoveChildren(rr);
    for (const ICustomXMLPropertyRecordItemPtr& item : ToArray()) item->SaveCustomizeToXMLNode(rr->AddElement(kR));
    DropIfEmpty(rr);
}

void TCustomXMLPropertyRecords::LoadCustomizeFromXMLNode(const ILyxXmlNodePtr& aXMLNode) {
    const TUpdateScope update(*this);
    // Undo the previous customisation first, so loading twice adds nothing twice.
    for (int32_t i = Count() - 1; i >= 0; --i) {
        const ICustomXMLPropertyRecordItemPtr item = GetItems(i);
        // The index runs downwards, so a removal does not shift the records still to visit:
        // removing index 2 of three leaves 0 and 1 in place.
        if (item->CustomizeAdded()) Remove(item);
        else item->SetCustomizeDeleted(false);
    }
    if (Has(aXMLNode, kLID)) fCustomizeLastID = aXMLNode->GetAttrInt(kLID);
    const std::vector<ILyxXmlNodePtr> records = Elements(Child(aXMLNode, kRR));
    PassIdentifiers(fCustomizeLastID, records, true);
    for (const ILyxXmlNodePtr& child : records) {
        // Nothing can be matched without an identifier, so such an element is skipped, even one
        // marked as added by the user.
        if (!Has(child, kID)) continue;
        if (IsOne(child, kCA)) {
            NewItem(true, child);
            continue;
        }
        const int32_t id = child->GetAttrInt(kID);
        // User-added records are left out of the search, because one made earlier in this loop may
        // carry the same number as a package record.
        const ICustomXMLPropertyRecordItemPtr item =
            FindItemBy([id](const ICustomXMLPropertyRecordItemPtr& aR) { return !aR->CustomizeAdded() && aR->ID() == id; });
        // Customisation of a record that is not in the loaded package is passed over.
        if (!item) continue;
        // A deleted record stays in the list with its flag set, so the next customisation save can
        // write the deletion again.
        if (IsOne(child, kCD)) item->SetCustomizeDeleted(true);
        else item->LoadCustomizeFromXMLNode(child);
    }
}

} // namespace dunel
