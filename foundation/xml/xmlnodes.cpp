/*
 * A node tree whose nodes hold children and attributes in compact arrays until a caller asks for
 * list objects; from then on the list is the one place they live, and the methods here check which
 * form is in use. Each node has a weak upward link that leads either to its parent node (compact
 * form) or to the parent's list, and UpIsNode tells which. Switching form therefore means
 * redirecting the children's links. Copying and releasing whole trees run in loops rather than by
 * recursion, so deep documents do not exhaust the stack. Lookups by name, filter or path are
 * linear scans over these arrays.
 */
#include "foundation/xml/xmlnodes.h"

#include "foundation/strings.h"
#include "foundation/utils.h"

#include <QByteArray>
#include <algorithm>
#include <iterator>
#include <utility>

namespace dunel {

namespace {

QStringView Tail(QStringView aS, qsizetype aFrom) { return aFrom >= aS.size() ? QStringView() : aS.sliced(aFrom); }

// The casts are unchecked: the caller must have asked UpIsNode first, and the link must have
// locked to an object.
TLyxXmlNode& UpNode(const std::shared_ptr<TInterfacedObject>& aUp) { return static_cast<TLyxXmlNode&>(*aUp); }
TLyxXmlNodes& UpList(const std::shared_ptr<TInterfacedObject>& aUp) { return static_cast<TLyxXmlNodes&>(*aUp); }

std::weak_ptr<TInterfacedObject> UpLinkOf(const ILyxXmlNodesPtr& aList) {
    return aList ? NodesImpl(*aList).weak_from_this() : std::weak_ptr<TInterfacedObject>();
}

const ILyxXmlNodePtr* FindElementIn(std::span<const ILyxXmlNodePtr> aItems, QStringView aName) noexcept {
    for (const ILyxXmlNodePtr& item : aItems) {
        const TLyxXmlNode& node = NodeImpl(*item);
        if (node.Kind() == ntElement && node.ValueRef() == aName) return &item;
    }
    return nullptr;
}

// aExpectedUpper must already be upper case when aIgnoreCase is set, so that a search converts the
// expected text once and not per candidate; otherwise it is not read.
bool SameValue(const QString& aValue, const QString& aExpected, const QString& aExpectedUpper, bool aIgnoreCase) {
    return aIgnoreCase ? AnsiUpperCase(aValue) == aExpectedUpper : aValue == aExpected;
}

// 'x' or "x" without its quotes; a doubled quote inside stands for one.
QString Dequoted(const QString& aText, QChar aQuote) {
    // The size test keeps a lone quote from counting as both its own opening and closing. 'it''s'
    // becomes it's, while 'abc without a closing quote stays as it is.
    if (aText.size() < 2 || aText.front() != aQuote || aText.back() != aQuote) return aText;
    return aText.mid(1, aText.size() - 2).replace(QString(2, aQuote), QString(aQuote));
}

// The elements of "name[@attr='value'][...]" among aItems, in order.
std::vector<ILyxXmlNodePtr> FindAllIn(std::span<const ILyxXmlNodePtr> aItems, QStringView aExpr, bool aIgnoreCase) {
    struct TFilter {
        QString Name;
        QString Value;
        QString ValueUpper;
        bool HasValue;
    };
    std::vector<TFilter> filters;
    const qsizetype first = aExpr.indexOf(u'[');
    const QStringView name = first < 0 ? QStringView() : aExpr.left(first);
    QStringView rest = first < 0 ? QStringView() : aExpr.sliced(first);
    for (;;) {
        const qsizetype open = rest.indexOf(u'[');
        if (open < 0) break;
        const qsizetype close = rest.indexOf(u']', open + 1);
        if (close < 0) break; // an unfinished filter is ignored
        QStringView text = rest.mid(open + 1, close - open - 1);
        rest = Tail(rest, close + 1);
        if (text.startsWith(u'@')) text = Tail(text, 1);
        TFilter f;
        const qsizetype eq = text.indexOf(u'=');
        f.HasValue = eq >= 0; // without "=" the attribute only has to exist
        f.Name = (eq < 0 ? text : text.left(eq)).toString();
        if (f.HasValue) {
            QStringView value = Tail(text, eq + 1);
            const qsizetype eq2 = value.indexOf(u'=');
            if (eq2 >= 0) value = value.left(eq2);
            // Double quotes are taken off first, then single ones, so "'x'", "x" and 'x' all give
            // x.
            f.Value = Dequoted(Dequoted(value.toString(), u'"'), u'\'');
            if (aIgnoreCase) f.ValueUpper = AnsiUpperCase(f.Value);
        }
        filters.push_back(std::move(f));
    }
    std::vector<ILyxXmlNodePtr> result;
    for (const ILyxXmlNodePtr& item : aItems) {
        TLyxXmlNode& node = NodeImpl(*item);
        if (node.Kind() != ntElement || node.ValueRef() != name) continue;
        bool passed = true;
        // All filters must hold. A missing attribute fails its filter even when the expected value
        // is empty, because FindAttr gives null for it and not an empty string.
        for (const TFilter& f : filters) {
            const QString* value = node.FindAttr(f.Name);
            if (!value || (f.HasValue && !SameValue(*value, f.Value, f.ValueUpper, aIgnoreCase))) {
                passed = false;
                break;
            }
        }
        if (passed) result.push_back(item);
    }
    return result;
}

[[noreturn]] void RaiseWrongNodeType() {
    throw ELyxXmlWrongNodeType(QStringLiteral("Элемент должен быть типа ntElement или ntDocInfo!"));
}

} // namespace

// ---- TLyxXmlNode: construction, links and lists -------------------------------------

TLyxXmlNode::TLyxXmlNode(const ILyxXmlNodesPtr& aOwner, TNodeType aNodeType, QString aValue)
    : fUp(UpLinkOf(aOwner)), fValue(std::move(aValue)) {
    SetKind(aNodeType);
}

// Construction sets just the upward link. The node is not put into the owner's list; Add or Append
// does that.
TLyxXmlNode::TLyxXmlNode(const ILyxXmlNodesPtr& aOwner, QString aNodeName)
    : TLyxXmlNode(aOwner, ntElement, std::move(aNodeName)) {}

TLyxXmlNode::TLyxXmlNode(QString aNodeName) : fValue(std::move(aNodeName)) { SetKind(ntElement); }

// A node without children has nothing to do here, which is what ReleaseChildren counts on: it
// removes nodes after emptying them, so their destructors do not start another walk.
TLyxXmlNode::~TLyxXmlNode() {
    if (!fChildren.empty() || fChildNodes) ReleaseChildren();
}

// The next child to take apart, or null when this node has none left to release. A list that
// somebody else also holds is merely let go, with its items left in it; an empty list is dropped
// too.
ILyxXmlNodePtr* TLyxXmlNode::LastChildToRelease() noexcept {
    if (fChildNodes) {
        std::vector<ILyxXmlNodePtr>& items = fChildNodes->RawItems();
        if (fChildNodes.use_count() == 1 && !items.empty()) return &items.back();
        fChildNodes.reset();
    }
    return fChildren.empty() ? nullptr : &fChildren.back();
}

// Takes the sub-tree apart without recursion and without allocating, since
// it runs in destructors and must work when memory has run out. The walk
// goes down through the last child that nobody else holds, which stays in
// its parent's array meanwhile, and finds its way back up through a list of
// parents on the stack, or below its depth through the child's upward link,
// pointed at the parent on the way down. Nodes and lists that somebody else
// still holds are left whole to that holder.
void TLyxXmlNode::ReleaseChildren() noexcept {
    const TXmlArena::TFreeRuns runs;
    constexpr size_t kKnownDepth = 64;
    TLyxXmlNode* parents[kKnownDepth]; // parents[d]: the parent of the node at depth d + 1
    size_t depth = 0;
    TLyxXmlNode* node = this;
    for (;;) {
        if (ILyxXmlNodePtr* last = node->LastChildToRelease()) {
            TLyxXmlNode& child = NodeImpl(**last);
            // A use count of 1 means that the parent's array is the sole holder, so the walk may
            // go in. A child held elsewhere, or one without children, is just removed from the
            // array below.
            if (last->use_count() == 1 && (!child.fChildren.empty() || child.fChildNodes)) {
                // The child of a node at depth d finds its parent in parents[d] for d from 0 to
                // 63. From depth 64 on the array is full, and the child's own upward link is set
                // to the parent node, whichever form it had before.
                if (depth < kKnownDepth) parents[depth] = node;
                else child.SetUpLink(node->weak_from_this(), true);
                ++depth;
                node = &child;
            } else if (node->fChildNodes) {
                node->fChildNodes->RawItems().pop_back();
            } else {
                node->fChildren.PopBack();
            }
            continue;
        }
        // Everything below is gone, so both forms are given up before the walk returns to the
        // parent.
        node->fChildren.Reset();
        node->fChildNodes.reset();
        if (node == this) return;
        // This node is the last child of its parent, and has no children now.
        --depth;
        std::shared_ptr<TInterfacedObject> up;
        TLyxXmlNode* parent;
        if (depth < kKnownDepth) {
            parent = parents[depth];
        } else {
            up = node->fUp.lock(); // empty: the parent is this node, being destroyed
            parent = up ? &UpNode(up) : this;
        }
        // The finished node is still the last entry of its parent, since the walk entered through
        // it and nothing was added meanwhile. Removing it drops the last reference.
        if (parent->fChildNodes) parent->fChildNodes->RawItems().pop_back();
        else parent->fChildren.PopBack();
        node = parent;
    }
}

// When no shared pointer owns the node, as during its destruction, the result points at the node
// without keeping it alive. Such a pointer must not outlast the node.
ILyxXmlNodePtr TLyxXmlNode::Self() {
    std::shared_ptr<TInterfacedObject> owner = weak_from_this().lock();
    ILyxXmlNode* me = this;
    if (!owner) return ILyxXmlNodePtr(ILyxXmlNodePtr(), me);
    return ILyxXmlNodePtr(std::move(owner), me);
}

// Asking for the owner of a node in compact form makes the parent build its list, so this call can
// change the parent's form. Use Parent() when just the node above is wanted.
ILyxXmlNodesPtr TLyxXmlNode::Owner() {
    const std::shared_ptr<TInterfacedObject> up = fUp.lock();
    if (!up) return nullptr;
    if (UpIsNode()) return UpNode(up).ChildNodes(); // makes the parent's list, which then links its children
    return ILyxXmlNodesPtr(up, static_cast<ILyxXmlNodes*>(&UpList(up)));
}

// Changes the upward link alone. Neither the old nor the new list gains or loses an item, so the
// caller has to keep the lists in step, as SetParent does.
void TLyxXmlNode::SetOwner(const ILyxXmlNodesPtr& aValue) { SetUpLink(UpLinkOf(aValue), false); }

// Null for a node without a link, for one whose parent has been destroyed, and for one in a list
// that has no owner.
ILyxXmlNodePtr TLyxXmlNode::Parent() {
    const std::shared_ptr<TInterfacedObject> up = fUp.lock();
    if (!up) return nullptr;
    if (UpIsNode()) return ILyxXmlNodePtr(up, static_cast<ILyxXmlNode*>(&UpNode(up)));
    return UpList(up).Owner();
}

void TLyxXmlNode::SetParent(const ILyxXmlNodePtr& aValue) {
    const ILyxXmlNodePtr current = Parent();
    // Setting the present parent again changes nothing; the node keeps its place and is not moved
    // to the end.
    if (current == aValue) return;
    // The walk starts at the new parent itself, so a node is refused as its own parent too. The
    // check comes before any change, which leaves the tree as it was when it throws.
    for (ILyxXmlNodePtr p = aValue; p; p = p->Parent())
        if (p.get() == static_cast<ILyxXmlNode*>(this))
            throw ELyxXmlException(QStringLiteral("A node cannot be moved into its own sub-tree!"));
    const ILyxXmlNodePtr self = Self(); // the node stays alive across the move
    if (current)
        if (const ILyxXmlNodesPtr list = Owner()) list->Remove(self);
    if (aValue) {
        const ILyxXmlNodesPtr list = aValue->ChildNodes();
        SetOwner(list);
        list->Add(self);
    } else {
        SetUpLink({}, false);
    }
}

// Switches the children from the compact array to a list object on the first call. Later calls
// return the same list until Assign, TakeContent or Clear lets it go.
ILyxXmlNodesPtr TLyxXmlNode::ChildNodes() {
    if (!fChildNodes) {
        auto list = std::make_shared<TLyxXmlNodes>(Self());
        const std::weak_ptr<TInterfacedObject> up = list->weak_from_this();
        for (const ILyxXmlNodePtr& c : fChildren) {
            TLyxXmlNode& child = NodeImpl(*c);
            // Just the children that still link to this node are redirected; one whose link was
            // set elsewhere through SetOwner keeps it. This must happen before the pointers are
            // moved out of fChildren.
            if (child.UpIsNode() && child.fUp.lock().get() == static_cast<TInterfacedObject*>(this)) child.SetUpLink(up, false);
        }
        list->RawItems().assign(std::make_move_iterator(fChildren.begin()), std::make_move_iterator(fChildren.end()));
        fChildren.Reset();
        fChildNodes = std::move(list);
    }
    return fChildNodes.Get();
}

// The span looks into the current storage and becomes invalid when children are added or removed,
// or when ChildNodes() switches the form.
std::span<ILyxXmlNodePtr> TLyxXmlNode::Children() noexcept {
    if (fChildNodes) return fChildNodes->RawItems();
    return {fChildren.begin(), fChildren.size()};
}

bool TLyxXmlNode::HasChildren() const noexcept { return fChildNodes ? !fChildNodes->RawItems().empty() : !fChildren.empty(); }

// The text or CDATA node that is the sole child, else null. An element with mixed content such as
// "x<b/>" has two children and so gives null.
TLyxXmlNode* TLyxXmlNode::TextChild() noexcept {
    const std::span<ILyxXmlNodePtr> items = Children();
    if (items.size() != 1) return nullptr;
    TLyxXmlNode& child = NodeImpl(*items.front());
    return child.Kind() == ntText || child.Kind() == ntCData ? &child : nullptr;
}

const ILyxXmlNodePtr* TLyxXmlNode::FindChildElement(QStringView aName) noexcept { return FindElementIn(Children(), aName); }

ILyxXmlNodePtr TLyxXmlNode::AppendChild(TNodeType aKind, QString aValue) {
    if (fChildNodes) return fChildNodes->Append(aKind, std::move(aValue));
    return fChildren.emplace_back(std::make_shared<TLyxXmlNode>(weak_from_this(), true, aKind, std::move(aValue)));
}

// The link that children built outside this node must carry to fit its present form. Take it in
// the same form in which SetChildren will store them, because SetChildren does not touch the
// links.
std::weak_ptr<TInterfacedObject> TLyxXmlNode::ChildUpLink(bool& aIsNode) {
    aIsNode = !fChildNodes;
    return fChildNodes ? fChildNodes->weak_from_this() : weak_from_this();
}

void TLyxXmlNode::SetChildren(TChildArray&& aChildren) {
    if (fChildNodes)
        fChildNodes->RawItems().assign(std::make_move_iterator(aChildren.begin()), std::make_move_iterator(aChildren.end()));
    else fChildren = std::move(aChildren);
}

// Leaves this node without children. The children taken still link to it or to its list, so the
// caller must relink them, as TakeContent does.
TLyxXmlNode::TChildArray TLyxXmlNode::TakeChildArray() {
    if (!fChildNodes) return std::move(fChildren);
    std::vector<ILyxXmlNodePtr>& items = fChildNodes->RawItems();
    TChildArray children = TChildArray::MoveFrom(items.begin(), items.end(), nullptr);
    // The moved-out entries are null by now and must go, as the list itself stays in use.
    items.clear();
    return children;
}

// ---- attributes ---------------------------------------------------------------------

bool TLyxXmlNode::HasAttrs() const noexcept { return fAttributes ? !fAttributes->RawItems().empty() : !fAttrs.empty(); }

// Null means that the attribute is missing; an empty value gives a pointer to an empty string. The
// pointer refers to the node's own storage and is good until the attributes change.
const QString* TLyxXmlNode::FindAttr(QStringView aName) noexcept {
    if (fAttributes) {
        const TLyxXmlAttribute* attr = fAttributes->FindRaw(aName);
        return attr ? &attr->ValueRef() : nullptr;
    }
    for (const TXmlAttr& a : fAttrs)
        if (a.Name.Ref() == aName) return &a.Value;
    return nullptr;
}

// A lookup that can change the document: a missing attribute is added with an empty value.
const QString& TLyxXmlNode::AttrValueOrAdd(const QString& aName) {
    if (fAttributes) return fAttributes->FindOrAdd(aName).ValueRef();
    for (const TXmlAttr& a : fAttrs)
        if (a.Name == aName) return a.Value;
    return fAttrs.emplace_back(TXmlAttr{aName, QString()}).Value;
}

void TLyxXmlNode::SetAttr(const QString& aName, const QString& aValue) {
    if (fAttributes) {
        fAttributes->FindOrAdd(aName).SetValue(aValue);
        return;
    }
    // In compact form an existing attribute keeps its position and a new one goes to the end, so
    // no name is entered twice here.
    for (TXmlAttr& a : fAttrs) {
        if (a.Name == aName) {
            a.Value = aValue;
            return;
        }
    }
    fAttrs.emplace_back(TXmlAttr{aName, aValue});
}

TLyxXmlNode::TAttrArray TLyxXmlNode::CopyOfAttrs(TXmlArena* aArena) {
    TAttrArray copy = TAttrArray::WithCapacity(fAttributes ? fAttributes->RawItems().size() : fAttrs.size(), aArena);
    ForEachAttr([&](const QString& aName, const QString& aValue) { copy.emplace_back(TXmlAttr{aName, aValue}); });
    return copy;
}

// The counterpart of ChildNodes() for attributes. Names and values are moved into the list and the
// array is emptied, after which the other methods read and write through fAttributes.
ILyxXmlAttributesPtr TLyxXmlNode::Attributes() {
    if (!fAttributes) {
        auto list = std::make_shared<TLyxXmlAttributes>(Self());
        list->RawItems().reserve(fAttrs.size());
        for (TXmlAttr& a : fAttrs) list->Append(std::move(a.Name), std::move(a.Value));
        fAttrs.Reset();
        fAttributes = std::move(list);
    }
    return fAttributes.Get();
}

// This and the overloads below return the node itself, so calls can be chained. The typed ones
// convert the value to its XML text first.
ILyxXmlNodePtr TLyxXmlNode::a(const QString& aAttrName, const QString& aValue) {
    SetAttr(aAttrName, aValue);
    return Self();
}

ILyxXmlNodePtr TLyxXmlNode::a(const QString& aAttrName, int32_t aValue) {
    SetAttr(aAttrName, XmlIntToStr(aValue));
    return Self();
}

ILyxXmlNodePtr TLyxXmlNode::a(const QString& aAttrName, bool aValue) {
    SetAttr(aAttrName, XmlBoolToStr(aValue));
    return Self();
}

ILyxXmlNodePtr TLyxXmlNode::a(const QString& aAttrName, TDateTime aValue) {
    SetAttr(aAttrName, XmlDateTimeToStr(aValue));
    return Self();
}

// A missing attribute counts as false and, unlike in AttrValueOrAdd, is not added.
bool TLyxXmlNode::GetAttrBool(const QString& aName) {
    const QString* value = FindAttr(aName);
    return value && XmlStrToBool(*value);
}

// ---- content ------------------------------------------------------------------------

void TLyxXmlNode::Clear() {
    fAttributes.reset();
    fAttrs.Reset();
    ReleaseChildren();
    // For an element or ntDocInfo fValue is the name, which outlives clearing; for the other kinds
    // it is content and goes too.
    if (Kind() != ntElement && Kind() != ntDocInfo) fValue.clear();
}

// Copies the items and all below them with a stack of pending levels in place of recursion. aUp
// becomes the link of the top copies, and each lower copy links to its copied parent. The copies
// are in compact form whatever form the source has, and the source must not change while this
// runs.
TLyxXmlNode::TChildArray TLyxXmlNode::CopyTree(std::span<const ILyxXmlNodePtr> aSource,
                                               const std::weak_ptr<TInterfacedObject>& aUp, bool aUpIsNode) {
    struct TJob {
        std::span<const ILyxXmlNodePtr> Source;
        TLyxXmlNode* Target;
    };
    std::vector<TJob> jobs;
    TXmlArena arena;
    const auto copyLevel = [&jobs, &arena](std::span<const ILyxXmlNodePtr> aSource, const std::weak_ptr<TInterfacedObject>& aUp,
                                           bool aUpIsNode) {
        TChildArray target = TChildArray::WithCapacity(aSource.size(), &arena);
        // Marks where this level's jobs begin, so that the reversal leaves those of earlier levels
        // alone. Children A and B with sub-trees are pushed as A, B and turned into B, A; the loop
        // below takes from the back and so copies A's children first.
        const size_t firstJob = jobs.size();
        for (const ILyxXmlNodePtr& item : aSource) {
            TLyxXmlNode& src = NodeImpl(*item);
            auto copy = MakeInArena<TLyxXmlNode>(arena, aUp, aUpIsNode, src.Kind(), src.fValue);
            copy->fAttrs = src.CopyOfAttrs(&arena);
            // The plain pointer stays good although the copy moves into the array next: the array
            // takes over the shared pointer, and the node itself does not move.
            if (src.HasChildren()) jobs.push_back({src.Children(), copy.get()});
            target.emplace_back(std::move(copy));
        }
        // The first sub-tree is copied first, so the copy lies in memory
        // much as the tree is read and freed.
        std::reverse(jobs.begin() + static_cast<std::ptrdiff_t>(firstJob), jobs.end());
        return target;
    };
    TChildArray top = copyLevel(aSource, aUp, aUpIsNode);
    while (!jobs.empty()) {
        const TJob job = jobs.back();
        jobs.pop_back();
        job.Target->fChildren = copyLevel(job.Source, job.Target->weak_from_this(), true);
    }
    return top;
}

void TLyxXmlNode::Assign(const ILyxXmlNodePtr& aSource) {
    CheckAssigned(aSource, QStringLiteral("TLyxXmlNode.Assign"), QStringLiteral("Source"));
    TLyxXmlNode& src = NodeImpl(*aSource);
    // The copy is built aside and put in place at the end, so a source
    // inside this node's own tree (or the node itself) is read unchanged.
    TAttrArray attrs = src.CopyOfAttrs(nullptr);
    TChildArray children = CopyTree(src.Children(), weak_from_this(), true);
    // Kind and value are read before ReleaseChildren, which may destroy a source that lies inside
    // this tree.
    const TNodeType kind = src.Kind();
    QString value = src.fValue;
    fAttributes.reset();
    fAttrs = std::move(attrs);
    ReleaseChildren();
    fChildren = std::move(children);
    SetKind(kind);
    fValue = std::move(value);
}

// Takes the source's content over instead of copying it, apart from attributes in list form, which
// are copied because others may hold that list. The source is still read after ReleaseChildren, so
// something other than this node's children must keep it alive.
void TLyxXmlNode::TakeContent(TLyxXmlNode& aSource) {
    TAttrArray attrs = aSource.fAttributes ? aSource.CopyOfAttrs(nullptr) : std::move(aSource.fAttrs);
    TChildArray children = aSource.TakeChildArray();
    const std::weak_ptr<TInterfacedObject> up = weak_from_this();
    // The children arrive with links to the source or its list. They go into fChildren, so they
    // must link to this node directly.
    for (const ILyxXmlNodePtr& c : children) NodeImpl(*c).SetUpLink(up, true);
    fAttributes.reset();
    fAttrs = std::move(attrs);
    ReleaseChildren();
    fChildren = std::move(children);
    SetKind(aSource.Kind());
    fValue = std::move(aSource.fValue);
}

// Just elements and ntDocInfo have a name. For other kinds fValue is content, so reading or
// setting a name throws instead of mistaking one for the other.
QString TLyxXmlNode::NodeName() {
    if (Kind() != ntElement && Kind() != ntDocInfo) RaiseWrongNodeType();
    return fValue;
}

void TLyxXmlNode::SetNodeName(const QString& aValue) {
    if (Kind() != ntElement && Kind() != ntDocInfo) RaiseWrongNodeType();
    fValue = aValue;
}

// Empty when the node has no children, several, or a single one that is not text or CDATA; the
// texts of mixed content are not joined.
QString TLyxXmlNode::Text() {
    const TLyxXmlNode* child = TextChild();
    return child ? child->fValue : QString();
}

void TLyxXmlNode::ReplaceChildrenWith(TNodeType aKind, const QString& aValue) {
    // A list in use is emptied in place, so callers that hold it see the new child. Otherwise the
    // array is released, and AppendChild then fills whichever form is present.
    if (fChildNodes) fChildNodes->Clear();
    else ReleaseChildren();
    AppendChild(aKind, aValue);
}

// A sole CDATA child keeps its kind and just gets the new text. SetCData is stricter: it replaces
// a plain text child by a CDATA one.
void TLyxXmlNode::SetText(const QString& aValue) {
    if (TLyxXmlNode* child = TextChild()) child->fValue = aValue;
    else ReplaceChildrenWith(ntText, aValue);
}

void TLyxXmlNode::SetCData(const QString& aValue) {
    TLyxXmlNode* child = TextChild();
    if (child && child->Kind() == ntCData) child->fValue = aValue;
    else ReplaceChildrenWith(ntCData, aValue);
}

bool TLyxXmlNode::IsCData() {
    const TLyxXmlNode* child = TextChild();
    return child && child->Kind() == ntCData;
}

void TLyxXmlNode::StreamLoad(TStream& aStream) {
    QByteArray base64 = Text().toLatin1();
    // StreamSave breaks its lines with CR LF, which the strict decoding below would reject. Other
    // foreign characters, blanks included, still end in the exception.
    base64.replace('\r', QByteArray()).replace('\n', QByteArray());
    // Nothing is written to the stream for an empty text, nor for a node without a sole text
    // child.
    if (base64.isEmpty()) return;
    const auto decoded = QByteArray::fromBase64Encoding(base64, QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded) throw EConvertError(QStringLiteral("Invalid Base64 text!"));
    aStream.WriteBuffer(decoded.decoded.constData(), decoded.decoded.size());
}

// Encodes what remains from the stream's current position, in lines of 76 characters. 100 bytes
// give 136 Base64 characters, so lines of 76 and 60 with one CR LF between them: 138 characters,
// which is just what is reserved.
void TLyxXmlNode::StreamSave(TStream& aStream) {
    const int64_t size = aStream.Remaining();
    QByteArray bytes(static_cast<qsizetype>(size > 0 ? size : 0), Qt::Uninitialized);
    aStream.ReadBuffer(bytes.data(), bytes.size());
    const QByteArray base64 = bytes.toBase64();
    constexpr qsizetype kLine = 76;
    QString text;
    text.reserve(base64.size() + base64.size() / kLine * 2);
    for (qsizetype i = 0; i < base64.size(); i += kLine) {
        if (i > 0) text += QLatin1String("\r\n");
        text += QLatin1String(base64.constData() + i, std::min(kLine, base64.size() - i));
    }
    SetText(text);
}

// Gives 0 when there is no sole text child, which a caller cannot tell from a stored date whose
// value is 0.
TDateTime TLyxXmlNode::AsDateTime() {
    const TLyxXmlNode* child = TextChild();
    return child ? XmlStrToDateTime(child->fValue) : 0;
}

void TLyxXmlNode::SetAsDateTime(TDateTime aValue) { SetText(XmlDateTimeToStr(aValue)); }

ILyxXmlNodePtr TLyxXmlNode::NextSibling() {
    // Also ends the call for a node in a list without an owner, although that list may hold
    // further nodes. Past this point the link is known to lock.
    if (!Parent()) return nullptr;
    const std::shared_ptr<TInterfacedObject> up = fUp.lock();
    // Reads whichever form the parent has, without making it build its list.
    const std::span<const ILyxXmlNodePtr> items = UpIsNode() ? UpNode(up).Children() : std::span(UpList(up).Items());
    for (size_t i = 0; i < items.size(); ++i)
        if (items[i].get() == static_cast<ILyxXmlNode*>(this)) return i + 1 < items.size() ? items[i + 1] : nullptr;
    return nullptr;
}

void TLyxXmlNode::Delete() {
    // The temporary from Self() holds the node until Remove has returned, even if the parent had
    // the last reference.
    if (const ILyxXmlNodePtr parent = Parent()) parent->ChildNodes()->Remove(Self());
}

// Path lookups walk the tree in a loop; each step is a linear scan of one
// child list. The node and list forms alternate as the recursive
// definition does: a node hands the rest of the path to its children, the
// children pick one node by the first segment.
QString TLyxXmlNode::ValueByPath(ILyxXmlNodePtr aNode, std::span<const ILyxXmlNodePtr> aItems, QStringView aPath) {
    for (;;) {
        if (aNode) {
            TLyxXmlNode& node = NodeImpl(*aNode);
            if (aPath.isEmpty()) return node.Text();
            if (aPath.startsWith(u'/')) aPath = Tail(aPath, 1);
            // All that follows "@" is the attribute name, so this ends the path. Reading a missing
            // attribute by path adds it to the node, empty.
            if (aPath.startsWith(u'@')) return node.AttrValueOrAdd(Tail(aPath, 1).toString());
            if (aPath.startsWith(u"..")) {
                aNode = node.Parent();
                if (!aNode) return QString();
                // Drops "../" in one go. For a path that ends in ".." Tail gives an empty rest, so
                // the parent's text is returned.
                aPath = Tail(aPath, 3);
                continue;
            }
            aItems = node.Children();
            aNode.reset(); // the tree holds the node while its children are searched
        } else {
            if (aPath.startsWith(u'/')) aPath = Tail(aPath, 1);
            const qsizetype slash = aPath.indexOf(u'/');
            const QStringView segment = slash < 0 ? aPath : aPath.left(slash);
            if (segment.contains(u'[')) {
                // The first element that passes the filters is taken. Filter values are compared
                // without regard to case, but element and attribute names must match exactly.
                std::vector<ILyxXmlNodePtr> found = FindAllIn(aItems, segment, true);
                if (!found.empty()) aNode = found.front();
            } else if (const ILyxXmlNodePtr* found = FindElementIn(aItems, segment)) {
                aNode = *found;
            }
            if (!aNode) return QString();
            aPath = slash < 0 ? QStringView() : Tail(aPath, slash + 1);
        }
    }
}

QString TLyxXmlNode::GetValueByPath(const QString& aPath) { return ValueByPath(Self(), {}, aPath); }

// Stricter than ValueByPath: segments are plain names or "..", with no filters. An empty path
// gives the node itself, and a failed step gives null.
ILyxXmlNodePtr TLyxXmlNode::GetNodeByPath(const QString& aPath) {
    ILyxXmlNodePtr node = Self();
    QStringView path = aPath;
    for (;;) {
        if (path.isEmpty()) return node;
        const qsizetype slash = path.indexOf(u'/');
        const QStringView segment = slash < 0 ? path : path.left(slash);
        const QStringView rest = slash < 0 ? QStringView() : Tail(path, slash + 1);
        // A leading or doubled slash produces an empty segment and so null, as does an attribute.
        // A slash at the end does no harm: after "a/" the rest is empty and a is returned.
        if (segment.isEmpty() || segment.startsWith(u'@')) return nullptr;
        TLyxXmlNode& current = NodeImpl(*node);
        if (segment == u"..") {
            node = current.Parent();
            if (!node) return nullptr;
        } else if (current.TextChild()) {
            // A node whose sole child is text or CDATA ends the walk and is returned, whatever is
            // left of the path. The test for ".." comes first, so a path can still step up from
            // such a node.
            return node;
        } else if (const ILyxXmlNodePtr* child = current.FindChildElement(segment)) {
            node = *child;
        } else {
            return nullptr;
        }
        path = rest;
    }
}

ILyxXmlNodeEnumerablePtr TLyxXmlNode::Elements() { return ChildNodes()->Elements(); }

// ---- TLyxXmlNodes --------------------------------------------------------------------

TLyxXmlNodes::TLyxXmlNodes() : TInterfacedList(dupAccept) {}

TLyxXmlNodes::TLyxXmlNodes(const ILyxXmlNodePtr& aOwner) : TInterfacedList(dupAccept), fOwner(aOwner) {}

// Keeps the tree free of cycles by comparing the node with the list's owner and everything above
// it. The cost grows with the depth of the list.
void TLyxXmlNodes::CheckNotAncestor(const ILyxXmlNodePtr& aNode) {
    if (!aNode) return;
    for (ILyxXmlNodePtr p = Owner(); p; p = p->Parent())
        if (p == aNode) throw ELyxXmlException(QStringLiteral("A node cannot be added to its own sub-tree!"));
}

void TLyxXmlNodes::Insert(int32_t aIndex, ILyxXmlNodePtr aValue) {
    // Checked before the base class changes the list, so a refused node leaves it as it was;
    // SetItems and Add keep the same order.
    CheckNotAncestor(aValue);
    TInterfacedList<ILyxXmlNode>::Insert(aIndex, std::move(aValue));
}

void TLyxXmlNodes::SetItems(int32_t aIndex, ILyxXmlNodePtr aValue) {
    CheckNotAncestor(aValue);
    TInterfacedList<ILyxXmlNode>::SetItems(aIndex, std::move(aValue));
}

int32_t TLyxXmlNodes::Add(ILyxXmlNodePtr aValue) {
    CheckAssigned(aValue, QStringLiteral("TLyxXmlNodes.Add"), QStringLiteral("Value"));
    CheckNotAncestor(aValue);
    // The reference is taken first because aValue is empty once moved. Add does not take the node
    // out of a list it was in before; SetParent does that itself.
    TLyxXmlNode& node = NodeImpl(*aValue);
    const int32_t index = TInterfacedList<ILyxXmlNode>::Add(std::move(aValue));
    node.SetUpLink(weak_from_this(), false);
    return index;
}

// The pointer refers to the list's own array and is good until the list changes.
const ILyxXmlNodePtr* TLyxXmlNodes::FindElementItem(QStringView aNodeName) noexcept {
    return FindElementIn(RawItems(), aNodeName);
}

ILyxXmlNodePtr TLyxXmlNodes::FindByNodeName(const QString& aNodeName) {
    const ILyxXmlNodePtr* found = FindElementItem(aNodeName);
    return found ? *found : nullptr;
}

// Like AttrValueOrAdd, a lookup that can change the document: when no element has the name, one is
// added.
ILyxXmlNodePtr TLyxXmlNodes::GetItems(const QString& aNodeName) {
    if (ILyxXmlNodePtr found = FindByNodeName(aNodeName)) return found;
    return AddElement(aNodeName);
}

void TLyxXmlNodes::Assign(const ILyxXmlNodesPtr& aSource) {
    CheckAssigned(aSource, QStringLiteral("TLyxXmlNodes.Assign"), QStringLiteral("Source"));
    // The copy is made before this list is emptied, so a list assigned to
    // itself (or to a list inside it) is copied whole.
    TLyxXmlNode::TChildArray copy = TLyxXmlNode::CopyTree(NodesImpl(*aSource).RawItems(), weak_from_this(), false);
    Clear();
    // The copies were made with their links already set to this list, so they are moved in
    // directly, without the check and relinking of Add.
    RawItems().assign(std::make_move_iterator(copy.begin()), std::make_move_iterator(copy.end()));
}

// A new node has no descendants and so cannot close a cycle, which is why it goes straight into
// the array.
ILyxXmlNodePtr TLyxXmlNodes::Append(TNodeType aKind, QString aValue) {
    RawItems().push_back(std::make_shared<TLyxXmlNode>(weak_from_this(), false, aKind, std::move(aValue)));
    return RawItems().back();
}

ILyxXmlNodeEnumerablePtr TLyxXmlNodes::Elements() {
    return std::make_shared<TLyxXmlNodeEnumerable>(SelfAs<IList<ILyxXmlNode>>(), ntElement);
}

ILyxXmlNodeEnumerablePtr TLyxXmlNodes::Comments() {
    return std::make_shared<TLyxXmlNodeEnumerable>(SelfAs<IList<ILyxXmlNode>>(), ntComment);
}

ILyxXmlNodePtr TLyxXmlNodes::FindNodeByAttr(const QString& aAttrName, const QString& aAttrValue, bool aIgnoreCase) {
    const QString expectedUpper = aIgnoreCase ? AnsiUpperCase(aAttrValue) : QString();
    for (const ILyxXmlNodePtr& item : RawItems()) {
        TLyxXmlNode& node = NodeImpl(*item);
        if (node.Kind() != ntElement) continue;
        const QString* value = node.FindAttr(aAttrName);
        if (value && SameValue(*value, aAttrValue, expectedUpper, aIgnoreCase)) return item;
    }
    return nullptr;
}

std::vector<ILyxXmlNodePtr> TLyxXmlNodes::FindAll(const QString& aXPathAttrs, bool aIgnoreCase) {
    return FindAllIn(RawItems(), aXPathAttrs, aIgnoreCase);
}

QString TLyxXmlNodes::GetValueByPath(const QString& aPath) { return TLyxXmlNode::ValueByPath(nullptr, RawItems(), aPath); }

// Deletes the first element of that name and does nothing when there is none. The link is cleared
// as well, so a node that somebody still holds no longer reports a parent.
void TLyxXmlNodes::DeleteByName(const QString& aNodeName) {
    if (ILyxXmlNodePtr found = FindByNodeName(aNodeName)) {
        found->SetOwner(nullptr);
        Remove(found);
    }
}

// ---- enumeration -------------------------------------------------------------------

std::shared_ptr<IEnumerator<ILyxXmlNode>> TLyxXmlNodeEnumerable::GetEnumerator() {
    return std::make_shared<TElementsEnumerator>(fList, fNodeType);
}

// Walks the whole list on every call, with an enumerator of its own, so enumerations under way are
// not disturbed.
int32_t TLyxXmlNodeEnumerable::Count() {
    int32_t count = 0;
    TElementsEnumerator e(fList, fNodeType);
    while (e.MoveNext()) ++count;
    return count;
}

bool TLyxXmlNodeEnumerable::TElementsEnumerator::MoveNext() {
    for (;;) {
        ++fIndex;
        const int32_t count = fList->Count();
        if (fIndex >= count) {
            // Stepping back to the last item makes further calls return false again. With two
            // items the index goes from 1 to 2 and back to 1; an item appended later is then
            // reached by the next call, since the count is read anew in each step.
            fIndex = count - 1;
            return false;
        }
        if (fList->GetItems(fIndex)->NodeType() == fNodeType) return true;
    }
}

} // namespace dunel
