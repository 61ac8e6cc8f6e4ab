/*
 * Keeps an ordered list of text settings and moves their values to and from XML. A changed value
 * travels from TProp::SetValue through the handler that NewProp installed to TProps::PropChanged,
 * which passes it to the list's own handlers unless an update bracket is open. Loading takes the
 * same path, so a value read from XML is reported like an edited one. Restore-point settings are a
 * plain struct with a child node of their own and report nothing.
 */
#include "orn/model/props.h"

#include "foundation/format.h"
#include "foundation/strings.h"
#include "foundation/utils.h"
#include "generics/collections/interfacedlist.h"

namespace dunel {

namespace {

const QString kPropNode = QStringLiteral("p");
const QString kStoreNameAttr = QStringLiteral("n");
const QString kDisplayNameAttr = QStringLiteral("Name");
const QString kRestoreNode = QStringLiteral("r");

// The attribute's value when the node has it; never adds one.
bool AttrEquals(const ILyxXmlNodePtr& aNode, const QString& aName, const QString& aValue) {
    // A missing attribute matches nothing, not even an empty aValue, so a setting with an empty
    // caption is not picked by a child that merely lacks "Name".
    return aNode->HasAttribute(aName) && aNode->GetAttrs(aName) == aValue;
}

} // namespace

// ---- TProp ----------------------------------------------------------------------

TProp::TProp(QString aGroup, QString aDisplayName, QString aStoreName, QString aValue, TPropType aPropType)
    : fValue(std::move(aValue)),
      fName(std::move(aDisplayName)),
      fPropType(aPropType),
      fGroup(std::move(aGroup)),
      fStoreName(std::move(aStoreName)) {}

void TProp::SetValue(const QString& aValue) {
    // Stored before reporting, so a handler that reads the setting sees the new text.
    fValue = aValue;
    DoChange();
}

void TProp::DoChange() {
    if (fOnChange) fOnChange(*this);
}

// ---- TProps ---------------------------------------------------------------------

TProp& TProps::NewProp(const QString& aGroup, const QString& aDisplayName, const QString& aStoreName,
                       const QString& aValue, TPropType aPropType) {
    // Both checks come before anything is built, so a refused setting leaves the list as it was.
    if (aStoreName.isEmpty()) throw Exception(QStringLiteral("StoreName not assigned!"));
    if (Find(aStoreName)) throw Exception(QStringLiteral("Now allow duplicate StoreName!"));
    auto prop = std::make_unique<TProp>(aGroup, aDisplayName, aStoreName, aValue, aPropType);
    // The handler holds a bare pointer to the list. That works because the list owns the setting
    // and can be neither copied nor moved.
    prop->SetOnChange([this](TProp& aProp) { PropChanged(aProp); });
    fItems.push_back(std::move(prop));
    // The setting lives on the heap, so this reference survives later growth of the vector; Clear
    // and Assign end it.
    return *fItems.back();
}

TProp& TProps::Items(int32_t aIndex) const {
    if (aIndex < 0 || aIndex >= Count()) throw EArgumentOutOfRangeException(ListErrOutOfRange());
    return *fItems[static_cast<size_t>(aIndex)];
}

TProp* TProps::Find(const QString& aStoreName) const {
    for (const auto& prop : fItems)
        if (prop->StoreName() == aStoreName) return prop.get();
    return nullptr;
}

TProp& TProps::Get(const QString& aStoreName) const {
    TProp* prop = Find(aStoreName);
    if (!prop) throw Exception(Format(QStringLiteral("StoreName: %s - not exists!"), {aStoreName}));
    return *prop;
}

QString TProps::GetPropValue(const QString& aStoreName) const { return Get(aStoreName).Value(); }

void TProps::SetPropValue(const QString& aStoreName, const QString& aValue) { Get(aStoreName).SetValue(aValue); }

void TProps::Assign(const TProps* aSource) {
    // Assigning a list to itself has to stop here, since Clear would destroy the settings about to
    // be copied.
    if (!aSource || aSource == this) return;
    Clear();
    for (const auto& prop : aSource->fItems)
        NewProp(prop->Group(), prop->DisplayName(), prop->StoreName(), prop->Value(), prop->PropType());
}

void TProps::AssignPropsValues(const TProps* aSource) {
    if (!aSource) return;
    for (const auto& prop : fItems) {
        const QString key = prop->StoreName();
        for (const auto& source : aSource->fItems) {
            if (SameText(source->StoreName(), key)) {
                prop->SetValue(source->Value());
                // Later source keys that differ only in case are passed over, so each setting is
                // set and reported at most once.
                break;
            }
        }
    }
}

void TProps::EndUpdate() {
    // A surplus call stays at 0; a count of -1 would make the next BeginUpdate reach only 0 and
    // suppress nothing.
    if (fUpdateCount > 0) --fUpdateCount;
}

void TProps::DoChange() {
    if (fOnChange) fOnChange(*this);
}

void TProps::PropChanged(TProp& aProp) {
    if (IsUpdating()) return;
    if (fOnPropChange) fOnPropChange(aProp);
    DoChange();
}

// ---- XML ------------------------------------------------------------------------

void SavePropsToXML(const ILyxXmlNodePtr& aNode, const TProps& aProps) {
    CheckAssigned(aNode, QStringLiteral("SavePropsToXML"), QStringLiteral("aNode"));
    aNode->ChildNodes()->Clear();
    // A skipped empty value leaves no trace in the document, so a later load keeps whatever text
    // the setting already has.
    for (const auto& prop : aProps.All())
        if (!prop->Value().isEmpty()) SavePropToXML(aNode->AddChild(kPropNode), *prop);
}

void SavePropToXML(const ILyxXmlNodePtr& aNode, const TProp& aProp) {
    CheckAssigned(aNode, QStringLiteral("SavePropToXML"), QStringLiteral("aNode"));
    aNode->SetAttrs(kStoreNameAttr, aProp.StoreName());
    aNode->SetText(aProp.Value());
}

void LoadPropsFromXML(const ILyxXmlNodePtr& aNode, TProps& aProps) {
    CheckAssigned(aNode, QStringLiteral("LoadPropsFromXML"), QStringLiteral("aNode"));
    const ILyxXmlNodesPtr children = aNode->ChildNodes();
    for (int32_t i = 0; i < children->Count(); ++i) {
        const ILyxXmlNodePtr child = children->Get(i);
        for (const auto& prop : aProps.All()) {
            // Both attributes are tried on one setting before the next, so list order decides when
            // they point at different settings.
            if (AttrEquals(child, kDisplayNameAttr, prop->DisplayName()) ||
                AttrEquals(child, kStoreNameAttr, prop->StoreName())) {
                LoadPropFromXML(child, *prop);
                break;
            }
        }
    }
}

void LoadPropFromXML(const ILyxXmlNodePtr& aNode, TProp& aProp) {
    CheckAssigned(aNode, QStringLiteral("LoadPropFromXML"), QStringLiteral("aNode"));
    aProp.SetValue(aNode->Text());
}

void SaveRestoreInfoToXML(const ILyxXmlNodePtr& aSensorNode, const TRestoreInfo& aInfo) {
    CheckAssigned(aSensorNode, QStringLiteral("SaveRestoreInfoToXML"), QStringLiteral("aSensorNode"));
    // GetItems adds the child when it is missing, so there is a node to fill even for default
    // settings; the last step removes it if it got no attribute.
    const ILyxXmlNodePtr node = aSensorNode->ChildNodes()->GetItems(kRestoreNode);
    node->Attributes()->Clear();
    if (aInfo.Using) node->SetAttrInt(QStringLiteral("a"), 1);
    if (!aInfo.Caption.isEmpty()) node->SetAttrs(QStringLiteral("c"), aInfo.Caption);
    if (!aInfo.IncludeBlocks.isEmpty()) node->SetAttrs(QStringLiteral("i"), aInfo.IncludeBlocks);
    if (!aInfo.ExcludeBlocks.isEmpty()) node->SetAttrs(QStringLiteral("e"), aInfo.ExcludeBlocks);
    if (!node->HasAttributes()) node->Delete();
}

void LoadRestoreInfoFromXML(const ILyxXmlNodePtr& aSensorNode, TRestoreInfo& aInfo) {
    CheckAssigned(aSensorNode, QStringLiteral("LoadRestoreInfoFromXML"), QStringLiteral("aSensorNode"));
    const ILyxXmlNodePtr node = aSensorNode->ChildNodes()->FindByNodeName(kRestoreNode);
    if (!node) return;
    // Filled apart and copied over at the end, so aInfo never holds a mix of old and new fields.
    TRestoreInfo info = TRestoreInfo::Create(false);
    const auto text = [&](const QString& aName) { return node->HasAttribute(aName) ? node->GetAttrs(aName) : QString(); };
    info.Using = node->HasAttribute(QStringLiteral("a")) && node->GetAttrInt(QStringLiteral("a")) == 1;
    info.Caption = text(QStringLiteral("c"));
    info.IncludeBlocks = text(QStringLiteral("i"));
    info.ExcludeBlocks = text(QStringLiteral("e"));
    aInfo = info;
}

} // namespace dunel
