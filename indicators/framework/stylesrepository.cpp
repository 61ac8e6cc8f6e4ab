/*
 * Keeps an ordered list of style sets with numeric IDs, reads and writes them as XML, and hands
 * each one its element of the user's overrides. The holder's load passes on the group tree, fills
 * the list and then settles the default, so the default is looked up among style sets already
 * present. The highest loaded ID seeds the counter behind new IDs. Groups are searched in the XML
 * tree itself, without an index, so a lookup reflects the tree as it stands.
 */
#include "indicators/framework/stylesrepository.h"

#include "customprops/propxml.h"
#include "foundation/formatsettings.h"
#include "foundation/utils.h"
#include "generics/events/events.h"
#include "indicators/framework/indicatorxml.h"

namespace dunel {

using namespace propxml;

namespace {

const QString kGroups = QStringLiteral("Groups");
const QString kStyles = QStringLiteral("Styles");
const QString kDef = QStringLiteral("def");
const QString kGroup = QStringLiteral("g");
const QString kStylesClassAttr = QStringLiteral("cn");

} // namespace

TIndicatorStylesRepository::TIndicatorStylesRepository(const IIndicatorStylesHolderPtr& aOwner)
    : TInterfacedList<IIndicatorStyles>(dupAccept), fOwner(aOwner) {}

IIndicatorStylesPtr TIndicatorStylesRepository::FindByID(int32_t aID) {
    for (const IIndicatorStylesPtr& styles : ToArray())
        if (styles->ID() == aID) return styles;
    return nullptr;
}

IIndicatorStylesPtr TIndicatorStylesRepository::FindByCaption(const QString& aCaption) {
    for (const IIndicatorStylesPtr& styles : ToArray())
        if (styles->Caption() == aCaption) return styles;
    return nullptr;
}

// Two passes over one snapshot: a default-marked style set late in the list wins over an unmarked
// one of the same class before it. The class is compared by its exact name, so a derived class
// does not match.
IIndicatorStylesPtr TIndicatorStylesRepository::FindByClass(const TIndicatorStylesClass& aClass) {
    const std::vector<IIndicatorStylesPtr> all = ToArray();
    for (const IIndicatorStylesPtr& styles : all)
        if (styles->IsDefault() && styles->GetClassName() == aClass.ClassName) return styles;
    for (const IIndicatorStylesPtr& styles : all)
        if (styles->GetClassName() == aClass.ClassName) return styles;
    return nullptr;
}

// The style set joins the list before it takes its ID from the counter.
IIndicatorStylesPtr TIndicatorStylesRepository::NewStyles(const TIndicatorStylesClass& aClass) {
    const IIndicatorStylesPtr styles = aClass.Create(SelfAs<IIndicatorStylesRepository>());
    Add(styles);
    styles->InitID();
    return styles;
}

void TIndicatorStylesRepository::LoadFromXMLNode(const ILyxXmlNodePtr& aXMLNode) {
    Clear();
    const IIndicatorStylesRepositoryPtr self = SelfAs<IIndicatorStylesRepository>();
    for (const ILyxXmlNodePtr& child : ElementChildren(aXMLNode)) {
        const TIndicatorStylesClass* cls = IndicatorStylesClasses().FindByName(AttrText(child, kStylesClassAttr));
        const IIndicatorStylesPtr styles = (cls ? *cls : TIndicatorStyles::Class()).Create(self);
        Add(styles);
        styles->LoadFromXMLNode(child, true);
    }
    // Restarts the counter from the loaded IDs, so a new one cannot repeat them: after 1, 7 and 3
    // the next is 8. An empty node leaves 0, and the first new style set gets 1.
    fLastID = 0;
    for (const IIndicatorStylesPtr& styles : ToArray()) fLastID = std::max(fLastID, styles->ID());
}

void TIndicatorStylesRepository::SaveToXMLNode(const ILyxXmlNodePtr& aXMLNode) {
    aXMLNode->Clear();
    for (const IIndicatorStylesPtr& styles : ToArray()) {
        const ILyxXmlNodePtr child = aXMLNode->AddElement(QStringLiteral("s"));
        styles->SaveToXMLNode(child);
        // After the style set's own step, which clears the element.
        child->SetAttrs(kStylesClassAttr, styles->ClsName());
    }
}

// Each level has its list of children in stack and the position of the next one to visit in next;
// the two grow and shrink together.
ILyxXmlNodePtr TIndicatorStylesRepository::NodeGroupFromID(int32_t aID) {
    if (!fGroups) return nullptr;
    // Depth first, children in order; no recursion, so any depth is read.
    std::vector<std::vector<ILyxXmlNodePtr>> stack{ElementChildren(fGroups)};
    std::vector<size_t> next{0};
    while (!stack.empty()) {
        if (next.back() == stack.back().size()) {
            stack.pop_back();
            next.pop_back();
            continue;
        }
        // The position moves on before any descent, so the walk resumes at the next sibling. The
        // child is a counted copy and stays valid when the push below moves the vectors.
        const ILyxXmlNodePtr child = stack.back()[next.back()++];
        int32_t id = 0;
        // A group with no ID, or one that is not a number, cannot match, but its subgroups are
        // still searched.
        if (Has(child, kID) && TryStrToInt(child->GetAttrs(kID), id) && id == aID) return child;
        if (child->HasChildNodes()) {
            stack.push_back(ElementChildren(child));
            next.push_back(0);
        }
    }
    return nullptr;
}

// Climbs from the group to its ancestors, putting names in front, until an element that is not a
// "g". For "Sub" inside "Group" the result grows from "\" to "\Sub\" to "\Group\Sub\".
QString TIndicatorStylesRepository::NodeGroupFullNameFromID(int32_t aID) {
    QString result = QStringLiteral("\\");
    for (ILyxXmlNodePtr node = NodeGroupFromID(aID); node && node->NodeType() == ntElement && node->NodeName() == kGroup;
         node = node->Parent())
        result = QStringLiteral("\\") + AttrText(node, kN) + result;
    return result;
}

// The old node receives the pending overrides before the new one replaces it. Setting the same
// node again does nothing.
void TIndicatorStylesRepository::SetCustomizeNode(const ILyxXmlNodePtr& aValue) {
    if (aValue == fCustomizeNode) return;
    if (fCustomizeNode) SaveCustomize();
    fCustomizeNode = aValue;
    if (fCustomizeNode) LoadCustomize();
}

void TIndicatorStylesRepository::LoadCustomize() {
    if (!fCustomizeNode) return;
    for (const IIndicatorStylesPtr& styles : ToArray()) {
        const QString id = QString::number(styles->ID());
        ILyxXmlNodePtr node;
        for (const ILyxXmlNodePtr& child : ElementChildren(fCustomizeNode))
            if (AttrText(child, kID) == id) {
                node = child;
                break;
            }
        // A style set without overrides gets an empty element carrying its ID. Elements whose ID
        // belongs to no style set are left alone.
        if (!node) {
            node = fCustomizeNode->AddElement(QStringLiteral("s"));
            node->SetAttrInt(kID, styles->ID());
        }
        styles->SetCustomizeNode(node);
    }
}

void TIndicatorStylesRepository::SaveCustomize() {
    if (!fCustomizeNode) return;
    for (const IIndicatorStylesPtr& styles : ToArray()) styles->SaveCustomize();
}

TIndicatorStylesHolder::TIndicatorStylesHolder(QObject* aOwner, TInterfaceContainer* aInterfaceContainer)
    : fOwner(aOwner), fInterfaceContainer(aInterfaceContainer) {
    CheckAssigned(aInterfaceContainer, QStringLiteral("TIndicatorStylesHolder.Create"), QStringLiteral("aInterfaceContainer"));
}

// The repository needs a shared pointer to its holder, which does not exist inside the
// constructor; hence the second step here.
std::shared_ptr<TIndicatorStylesHolder> TIndicatorStylesHolder::Make(QObject* aOwner, TInterfaceContainer* aInterfaceContainer) {
    auto holder = std::make_shared<TIndicatorStylesHolder>(aOwner, aInterfaceContainer);
    holder->fStyles = std::make_shared<TIndicatorStylesRepository>(holder);
    return holder;
}

void TIndicatorStylesHolder::Clear() { fStyles->Clear(); }

void TIndicatorStylesHolder::LoadFromXMLNode(const ILyxXmlNodePtr& aXMLNode) {
    fStyles->Clear();
    fStyles->SetGroups(ForceChild(aXMLNode, kGroups));
    const ILyxXmlNodePtr styles = ForceChild(aXMLNode, kStyles);
    fStyles->LoadFromXMLNode(styles);
    if (fStyles->Count() > 0) {
        int32_t def = 0;
        fDefStyle = TryReadIntAttr(styles, kDef, def, QStringLiteral("Стили")) ? fStyles->FindByID(def) : fStyles->GetItems(0);
        return;
    }
    fDefStyle = fStyles->NewStyles(TIndicatorStyles::Class());
    fDefStyle->SetCaption(QStringLiteral("( по-умолчанию )"));
    fDefStyle->SetIsDefault(true);
}

void TIndicatorStylesHolder::SaveToXMLNode(const ILyxXmlNodePtr& aXMLNode) {
    const ILyxXmlNodePtr styles = ForceChild(aXMLNode, kStyles);
    fStyles->SaveToXMLNode(styles);
    // Written last, because the repository's save begins by clearing this same node.
    WriteIntAttr(styles, kDef, fDefStyle ? fDefStyle->ID() : 0, fDefStyle != nullptr);
}

} // namespace dunel
