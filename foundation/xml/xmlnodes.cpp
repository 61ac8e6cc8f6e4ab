#include "foundation/xml/xmlnodes.h"

#include "foundation/strings.h"
#include "foundation/utils.h"

#include <QByteArray>
#include <utility>

namespace dunel {

namespace {

QStringView Tail(QStringView s, qsizetype from) { return from >= s.size() ? QStringView() : s.sliced(from); }

} // namespace

// ---- TLyxXmlNode ---------------------------------------------------------------

TLyxXmlNode::TLyxXmlNode(const ILyxXmlNodesPtr& aOwner, TNodeType aNodeType, QString aValue)
    : fOwner(aOwner), fNodeType(aNodeType), fValue(std::move(aValue)) {}

TLyxXmlNode::TLyxXmlNode(const ILyxXmlNodesPtr& aOwner, QString aNodeName)
    : TLyxXmlNode(aOwner, ntElement, std::move(aNodeName)) {}

TLyxXmlNode::TLyxXmlNode(QString aNodeName) : fNodeType(ntElement), fValue(std::move(aNodeName)) {}

TLyxXmlNode::~TLyxXmlNode() { ReleaseTree(std::move(fChildNodes)); }

// Takes a sub-tree apart level by level so that destroying it never
// recurses deeper than one node, whatever its depth. Lists and nodes that
// somebody else still holds are left whole to that holder.
void TLyxXmlNode::ReleaseTree(std::shared_ptr<TLyxXmlNodes> aList) noexcept {
    if (!aList || aList.use_count() != 1) return;
    std::vector<ILyxXmlNodePtr> work;
    work.swap(aList->RawItems());
    aList.reset();
    while (!work.empty()) {
        ILyxXmlNodePtr node = std::move(work.back());
        work.pop_back();
        if (node.use_count() != 1) continue;
        TLyxXmlNode& n = NodeImpl(*node);
        if (n.fChildNodes && n.fChildNodes.use_count() == 1) {
            std::vector<ILyxXmlNodePtr>& children = n.fChildNodes->RawItems();
            for (ILyxXmlNodePtr& c : children) work.push_back(std::move(c));
            children.clear();
        }
    }
}

ILyxXmlNodePtr TLyxXmlNode::Self() {
    std::shared_ptr<TInterfacedObject> owner = weak_from_this().lock();
    ILyxXmlNode* me = this;
    if (!owner) return ILyxXmlNodePtr(ILyxXmlNodePtr(), me);
    return ILyxXmlNodePtr(std::move(owner), me);
}

ILyxXmlNodePtr TLyxXmlNode::Parent() {
    const ILyxXmlNodesPtr list = fOwner.lock();
    return list ? list->Owner() : nullptr;
}

void TLyxXmlNode::SetParent(const ILyxXmlNodePtr& Value) {
    const ILyxXmlNodePtr current = Parent();
    if (current == Value) return;
    for (ILyxXmlNodePtr p = Value; p; p = p->Parent())
        if (p.get() == static_cast<ILyxXmlNode*>(this))
            throw ELyxXmlException(QStringLiteral("A node cannot be moved into its own sub-tree!"));
    const ILyxXmlNodePtr self = Self(); // the node stays alive across the move
    if (current)
        if (const ILyxXmlNodesPtr list = fOwner.lock()) list->Remove(self);
    if (Value) {
        const ILyxXmlNodesPtr list = Value->ChildNodes();
        fOwner = list;
        list->Add(self);
    } else {
        fOwner.reset();
    }
}

TLyxXmlNodes& TLyxXmlNode::EnsureChildList(const ILyxXmlNodePtr& aSelf) {
    if (!fChildNodes) fChildNodes = std::make_shared<TLyxXmlNodes>(aSelf);
    return *fChildNodes;
}

TLyxXmlAttributes& TLyxXmlNode::EnsureAttrList(const ILyxXmlNodePtr& aSelf) {
    if (!fAttributes) fAttributes = std::make_shared<TLyxXmlAttributes>(aSelf);
    return *fAttributes;
}

TLyxXmlAttributes& TLyxXmlNode::Attrs() { return fAttributes ? *fAttributes : EnsureAttrList(Self()); }

ILyxXmlNodesPtr TLyxXmlNode::ChildNodes() {
    if (!fChildNodes) EnsureChildList(Self());
    return fChildNodes;
}

bool TLyxXmlNode::HasChildren() const noexcept { return fChildNodes && !fChildNodes->RawItems().empty(); }
bool TLyxXmlNode::HasAttrs() const noexcept { return fAttributes && !fAttributes->RawItems().empty(); }

bool TLyxXmlNode::HasChildNode(const QString& aName) { return fChildNodes && fChildNodes->FindElementItem(aName); }

TLyxXmlNode* TLyxXmlNode::TextChild() const noexcept {
    if (!fChildNodes) return nullptr;
    const std::vector<ILyxXmlNodePtr>& items = fChildNodes->RawItems();
    if (items.size() != 1) return nullptr;
    TLyxXmlNode& child = NodeImpl(*items.front());
    return child.fNodeType == ntText || child.fNodeType == ntCData ? &child : nullptr;
}

ILyxXmlNodePtr TLyxXmlNode::a(const QString& aAttrName, const QString& aValue) {
    Attrs().FindOrAdd(aAttrName).SetValue(aValue);
    return Self();
}

ILyxXmlNodePtr TLyxXmlNode::a(const QString& aAttrName, int32_t aValue) {
    Attrs().FindOrAdd(aAttrName).SetAsInteger(aValue);
    return Self();
}

ILyxXmlNodePtr TLyxXmlNode::a(const QString& aAttrName, bool aValue) {
    Attrs().FindOrAdd(aAttrName).SetAsBoolean(aValue);
    return Self();
}

ILyxXmlNodePtr TLyxXmlNode::a(const QString& aAttrName, TDateTime aValue) {
    Attrs().FindOrAdd(aAttrName).SetAsDateTime(aValue);
    return Self();
}

QString TLyxXmlNode::GetAttrs(const QString& Name) { return Attrs().FindOrAdd(Name).ValueRef(); }
void TLyxXmlNode::SetAttrs(const QString& Name, const QString& aValue) { Attrs().FindOrAdd(Name).SetValue(aValue); }
int32_t TLyxXmlNode::GetAttrInt(const QString& Name) { return XmlStrToInt(Attrs().FindOrAdd(Name).ValueRef()); }
void TLyxXmlNode::SetAttrInt(const QString& Name, int32_t aValue) { Attrs().FindOrAdd(Name).SetAsInteger(aValue); }

bool TLyxXmlNode::GetAttrBool(const QString& Name) {
    const TLyxXmlAttribute* attr = fAttributes ? fAttributes->FindRaw(Name) : nullptr;
    return attr && XmlStrToBool(attr->ValueRef());
}

void TLyxXmlNode::SetAttrBool(const QString& Name, bool aValue) { Attrs().FindOrAdd(Name).SetAsBoolean(aValue); }
int32_t TLyxXmlNode::GetAttrHex(const QString& Name) { return XmlHexToInt(Attrs().FindOrAdd(Name).ValueRef()); }
void TLyxXmlNode::SetAttrHex(const QString& Name, int32_t aValue) { Attrs().FindOrAdd(Name).SetValue(XmlIntToHex(aValue)); }

ILyxXmlAttributesPtr TLyxXmlNode::Attributes() {
    Attrs();
    return fAttributes;
}

bool TLyxXmlNode::HasAttribute(const QString& aName) { return fAttributes && fAttributes->FindRaw(aName); }

void TLyxXmlNode::Clear() {
    fAttributes.reset();
    ReleaseTree(std::move(fChildNodes));
    fChildNodes.reset();
    if (fNodeType != ntElement && fNodeType != ntDocInfo) fValue.clear();
}

void TLyxXmlNode::CopyTree(const std::vector<ILyxXmlNodePtr>& aSource, TLyxXmlNodes& aTarget) {
    struct TJob {
        const std::vector<ILyxXmlNodePtr>* Source;
        TLyxXmlNodes* Target;
    };
    std::vector<TJob> jobs{{&aSource, &aTarget}};
    while (!jobs.empty()) {
        const TJob job = jobs.back();
        jobs.pop_back();
        const std::weak_ptr<ILyxXmlNodes> owner = job.Target->WeakSelf();
        std::vector<ILyxXmlNodePtr>& out = job.Target->RawItems();
        out.reserve(out.size() + job.Source->size());
        for (const ILyxXmlNodePtr& item : *job.Source) {
            const TLyxXmlNode& src = NodeImpl(*item);
            auto copy = std::make_shared<TLyxXmlNode>(owner, src.fNodeType, src.fValue);
            if (src.HasAttrs()) copy->fAttributes = src.fAttributes->CopyFor(copy);
            if (src.HasChildren()) {
                copy->fChildNodes = std::make_shared<TLyxXmlNodes>(copy);
                jobs.push_back({&src.fChildNodes->RawItems(), copy->fChildNodes.get()});
            }
            out.push_back(std::move(copy));
        }
    }
}

void TLyxXmlNode::Assign(const ILyxXmlNodePtr& Source) {
    CheckAssigned(Source, QStringLiteral("TLyxXmlNode.Assign"), QStringLiteral("Source"));
    TLyxXmlNode& src = NodeImpl(*Source);
    const ILyxXmlNodePtr self = Self();
    // The copy is built aside and put in place at the end, so a source
    // inside this node's own tree (or the node itself) is read unchanged.
    std::shared_ptr<TLyxXmlAttributes> attrs = src.HasAttrs() ? src.fAttributes->CopyFor(self) : nullptr;
    std::shared_ptr<TLyxXmlNodes> children;
    if (src.HasChildren()) {
        children = std::make_shared<TLyxXmlNodes>(self);
        CopyTree(src.fChildNodes->RawItems(), *children);
    }
    const TNodeType kind = src.fNodeType;
    QString value = src.fValue;
    fAttributes = std::move(attrs);
    ReleaseTree(std::exchange(fChildNodes, std::move(children)));
    fNodeType = kind;
    fValue = std::move(value);
}

void TLyxXmlNode::TakeContent(TLyxXmlNode& aSource) {
    const ILyxXmlNodePtr self = Self();
    fAttributes = std::move(aSource.fAttributes);
    if (fAttributes) fAttributes->SetNode(self);
    ReleaseTree(std::exchange(fChildNodes, std::move(aSource.fChildNodes)));
    if (fChildNodes) fChildNodes->SetOwnerNode(self);
    fNodeType = aSource.fNodeType;
    fValue = std::move(aSource.fValue);
}

namespace {

[[noreturn]] void RaiseWrongNodeType() {
    throw ELyxXmlWrongNodeType(QStringLiteral("Элемент должен быть типа ntElement или ntDocInfo!"));
}

} // namespace

QString TLyxXmlNode::NodeName() {
    if (fNodeType != ntElement && fNodeType != ntDocInfo) RaiseWrongNodeType();
    return fValue;
}

void TLyxXmlNode::SetNodeName(const QString& Value) {
    if (fNodeType != ntElement && fNodeType != ntDocInfo) RaiseWrongNodeType();
    fValue = Value;
}

QString TLyxXmlNode::Text() {
    const TLyxXmlNode* child = TextChild();
    return child ? child->fValue : QString();
}

void TLyxXmlNode::ReplaceChildrenWith(TNodeType aKind, const QString& aValue) {
    TLyxXmlNodes& list = fChildNodes ? *fChildNodes : EnsureChildList(Self());
    list.Clear();
    list.Append(aKind, aValue);
}

void TLyxXmlNode::SetText(const QString& Value) {
    if (TLyxXmlNode* child = TextChild()) child->fValue = Value;
    else ReplaceChildrenWith(ntText, Value);
}

void TLyxXmlNode::SetCData(const QString& Value) {
    TLyxXmlNode* child = TextChild();
    if (child && child->fNodeType == ntCData) child->fValue = Value;
    else ReplaceChildrenWith(ntCData, Value);
}

bool TLyxXmlNode::IsCData() {
    const TLyxXmlNode* child = TextChild();
    return child && child->fNodeType == ntCData;
}

void TLyxXmlNode::StreamLoad(TStream& Stream) {
    QByteArray base64 = Text().toLatin1();
    base64.replace('\r', QByteArray()).replace('\n', QByteArray());
    if (base64.isEmpty()) return;
    const auto decoded = QByteArray::fromBase64Encoding(base64, QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded) throw EConvertError(QStringLiteral("Invalid Base64 text!"));
    Stream.WriteBuffer(decoded.decoded.constData(), decoded.decoded.size());
}

void TLyxXmlNode::StreamSave(TStream& Stream) {
    const int64_t size = Stream.Remaining();
    QByteArray bytes(static_cast<qsizetype>(size > 0 ? size : 0), Qt::Uninitialized);
    Stream.ReadBuffer(bytes.data(), bytes.size());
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

TDateTime TLyxXmlNode::AsDateTime() {
    const TLyxXmlNode* child = TextChild();
    return child ? XmlStrToDateTime(child->fValue) : 0;
}

void TLyxXmlNode::SetAsDateTime(TDateTime Value) { SetText(XmlDateTimeToStr(Value)); }

ILyxXmlNodePtr TLyxXmlNode::NextSibling() {
    if (!Parent()) return nullptr;
    const ILyxXmlNodesPtr list = fOwner.lock();
    const std::vector<ILyxXmlNodePtr>& items = NodesImpl(*list).Items();
    for (size_t i = 0; i < items.size(); ++i)
        if (items[i].get() == static_cast<ILyxXmlNode*>(this)) return i + 1 < items.size() ? items[i + 1] : nullptr;
    return nullptr;
}

void TLyxXmlNode::Delete() {
    if (const ILyxXmlNodePtr parent = Parent()) parent->ChildNodes()->Remove(Self());
}

// Path lookups walk the tree in a loop; each step is a linear scan of one
// child list. The node and list forms alternate as the recursive
// definition does: a node hands the rest of the path to its children, the
// children pick one node by the first segment.
QString TLyxXmlNode::ValueByPath(ILyxXmlNodePtr aNode, TLyxXmlNodes* aList, QStringView aPath) {
    for (;;) {
        if (aNode) {
            TLyxXmlNode& node = NodeImpl(*aNode);
            if (aPath.isEmpty()) return node.Text();
            if (aPath.startsWith(u'/')) aPath = Tail(aPath, 1);
            if (aPath.startsWith(u'@')) return node.Attrs().FindOrAdd(Tail(aPath, 1).toString()).ValueRef();
            if (aPath.startsWith(u"..")) {
                aNode = node.Parent();
                if (!aNode) return QString();
                aPath = Tail(aPath, 3);
                continue;
            }
            aList = node.fChildNodes.get();
            if (!aList) return QString(); // an empty child list finds nothing either
            aNode.reset();
        } else {
            if (aPath.startsWith(u'/')) aPath = Tail(aPath, 1);
            const qsizetype slash = aPath.indexOf(u'/');
            const QStringView segment = slash < 0 ? aPath : aPath.left(slash);
            if (segment.contains(u'[')) {
                std::vector<ILyxXmlNodePtr> found = aList->FindAll(segment.toString(), true);
                if (!found.empty()) aNode = found.front();
            } else if (const ILyxXmlNodePtr* found = aList->FindElementItem(segment)) {
                aNode = *found;
            }
            if (!aNode) return QString();
            aPath = slash < 0 ? QStringView() : Tail(aPath, slash + 1);
            aList = nullptr;
        }
    }
}

QString TLyxXmlNode::GetValueByPath(const QString& aPath) { return ValueByPath(Self(), nullptr, aPath); }

ILyxXmlNodePtr TLyxXmlNode::GetNodeByPath(const QString& aPath) {
    ILyxXmlNodePtr node = Self();
    QStringView path = aPath;
    for (;;) {
        if (path.isEmpty()) return node;
        const qsizetype slash = path.indexOf(u'/');
        const QStringView segment = slash < 0 ? path : path.left(slash);
        const QStringView rest = slash < 0 ? QStringView() : Tail(path, slash + 1);
        if (segment.isEmpty() || segment.startsWith(u'@')) return nullptr;
        TLyxXmlNode& current = NodeImpl(*node);
        if (segment == u"..") {
            node = current.Parent();
            if (!node) return nullptr;
        } else if (current.TextChild()) {
            return node;
        } else if (const ILyxXmlNodePtr* child = current.fChildNodes ? current.fChildNodes->FindElementItem(segment) : nullptr) {
            node = *child;
        } else {
            return nullptr;
        }
        path = rest;
    }
}

ILyxXmlNodePtr TLyxXmlNode::AddElement(const QString& aNodeName) {
    TLyxXmlNodes& list = fChildNodes ? *fChildNodes : EnsureChildList(Self());
    return list.Append(ntElement, aNodeName);
}

ILyxXmlNodeEnumerablePtr TLyxXmlNode::Elements() { return ChildNodes()->Elements(); }

// ---- TLyxXmlNodes --------------------------------------------------------------

TLyxXmlNodes::TLyxXmlNodes() : TInterfacedList(dupAccept) {}

TLyxXmlNodes::TLyxXmlNodes(const ILyxXmlNodePtr& aOwner) : TInterfacedList(dupAccept), fOwner(aOwner) {}

std::weak_ptr<ILyxXmlNodes> TLyxXmlNodes::WeakSelf() {
    const std::shared_ptr<TInterfacedObject> self = weak_from_this().lock();
    if (!self) return {};
    return ILyxXmlNodesPtr(self, static_cast<ILyxXmlNodes*>(this));
}

int32_t TLyxXmlNodes::Add(ILyxXmlNodePtr Value) {
    CheckAssigned(Value, QStringLiteral("TLyxXmlNodes.Add"), QStringLiteral("Value"));
    // A node that holds this list would hold itself and never be freed.
    for (ILyxXmlNodePtr p = Owner(); p; p = p->Parent())
        if (p == Value) throw ELyxXmlException(QStringLiteral("A node cannot be added to its own sub-tree!"));
    ILyxXmlNode& node = *Value;
    const int32_t index = TInterfacedList<ILyxXmlNode>::Add(std::move(Value));
    node.SetOwner(WeakSelf().lock());
    return index;
}

const ILyxXmlNodePtr* TLyxXmlNodes::FindElementItem(QStringView aNodeName) noexcept {
    for (const ILyxXmlNodePtr& item : RawItems()) {
        const TLyxXmlNode& node = NodeImpl(*item);
        if (node.Kind() == ntElement && node.ValueRef() == aNodeName) return &item;
    }
    return nullptr;
}

ILyxXmlNodePtr TLyxXmlNodes::FindByNodeName(const QString& aNodeName) {
    const ILyxXmlNodePtr* found = FindElementItem(aNodeName);
    return found ? *found : nullptr;
}

ILyxXmlNodePtr TLyxXmlNodes::GetItems(const QString& aNodeName) {
    if (ILyxXmlNodePtr found = FindByNodeName(aNodeName)) return found;
    return AddElement(aNodeName);
}

void TLyxXmlNodes::Assign(const ILyxXmlNodesPtr& Source) {
    CheckAssigned(Source, QStringLiteral("TLyxXmlNodes.Assign"), QStringLiteral("Source"));
    // The source nodes are held while this list is emptied and refilled, so
    // a list assigned to itself (or to a list inside it) is copied whole.
    const std::vector<ILyxXmlNodePtr> source = NodesImpl(*Source).RawItems();
    Clear();
    TLyxXmlNode::CopyTree(source, *this);
}

ILyxXmlNodePtr TLyxXmlNodes::Append(TNodeType aKind, QString aValue) {
    auto node = std::make_shared<TLyxXmlNode>(WeakSelf(), aKind, std::move(aValue));
    RawItems().push_back(node);
    return node;
}

ILyxXmlNodePtr TLyxXmlNodes::AddElement(const QString& aNodeName) { return Append(ntElement, aNodeName); }
ILyxXmlNodePtr TLyxXmlNodes::AddComment(const QString& aText) { return Append(ntComment, aText); }

ILyxXmlNodeEnumerablePtr TLyxXmlNodes::Elements() {
    return std::make_shared<TLyxXmlNodeEnumerable>(SelfAs<IList<ILyxXmlNode>>(), ntElement);
}

ILyxXmlNodeEnumerablePtr TLyxXmlNodes::Comments() {
    return std::make_shared<TLyxXmlNodeEnumerable>(SelfAs<IList<ILyxXmlNode>>(), ntComment);
}

namespace {

bool SameValue(const QString& aValue, const QString& aExpected, const QString& aExpectedUpper, bool aIgnoreCase) {
    return aIgnoreCase ? AnsiUpperCase(aValue) == aExpectedUpper : aValue == aExpected;
}

// 'x' or "x" without its quotes; a doubled quote inside stands for one.
QString Dequoted(const QString& aText, QChar aQuote) {
    if (aText.size() < 2 || aText.front() != aQuote || aText.back() != aQuote) return aText;
    return aText.mid(1, aText.size() - 2).replace(QString(2, aQuote), QString(aQuote));
}

} // namespace

ILyxXmlNodePtr TLyxXmlNodes::FindNodeByAttr(const QString& aAttrName, const QString& aAttrValue, bool aIgnoreCase) {
    const QString expectedUpper = aIgnoreCase ? AnsiUpperCase(aAttrValue) : QString();
    for (const ILyxXmlNodePtr& item : RawItems()) {
        const TLyxXmlNode& node = NodeImpl(*item);
        if (node.Kind() != ntElement || !node.AttrList()) continue;
        const TLyxXmlAttribute* attr = node.AttrList()->FindRaw(aAttrName);
        if (attr && SameValue(attr->ValueRef(), aAttrValue, expectedUpper, aIgnoreCase)) return item;
    }
    return nullptr;
}

std::vector<ILyxXmlNodePtr> TLyxXmlNodes::FindAll(const QString& aXPathAttrs, bool aIgnoreCase) {
    struct TFilter {
        QString Name;
        QString Value;
        QString ValueUpper;
        bool HasValue;
    };
    std::vector<TFilter> filters;
    QStringView expr = aXPathAttrs;
    const qsizetype first = expr.indexOf(u'[');
    const QStringView name = first < 0 ? QStringView() : expr.left(first);
    expr = first < 0 ? QStringView() : expr.sliced(first);
    for (;;) {
        const qsizetype open = expr.indexOf(u'[');
        if (open < 0) break;
        const qsizetype close = expr.indexOf(u']', open + 1);
        if (close < 0) break; // an unfinished filter is ignored
        QStringView text = expr.mid(open + 1, close - open - 1);
        expr = Tail(expr, close + 1);
        if (text.startsWith(u'@')) text = Tail(text, 1);
        TFilter f;
        const qsizetype eq = text.indexOf(u'=');
        f.HasValue = eq >= 0;
        f.Name = (eq < 0 ? text : text.left(eq)).toString();
        if (f.HasValue) {
            QStringView value = Tail(text, eq + 1);
            const qsizetype eq2 = value.indexOf(u'=');
            if (eq2 >= 0) value = value.left(eq2);
            f.Value = Dequoted(Dequoted(value.toString(), u'"'), u'\'');
            if (aIgnoreCase) f.ValueUpper = AnsiUpperCase(f.Value);
        }
        filters.push_back(std::move(f));
    }
    std::vector<ILyxXmlNodePtr> result;
    for (const ILyxXmlNodePtr& item : RawItems()) {
        const TLyxXmlNode& node = NodeImpl(*item);
        if (node.Kind() != ntElement || node.ValueRef() != name) continue;
        bool passed = true;
        for (const TFilter& f : filters) {
            const TLyxXmlAttribute* attr = node.AttrList() ? node.AttrList()->FindRaw(f.Name) : nullptr;
            if (!attr || (f.HasValue && !SameValue(attr->ValueRef(), f.Value, f.ValueUpper, aIgnoreCase))) {
                passed = false;
                break;
            }
        }
        if (passed) result.push_back(item);
    }
    return result;
}

QString TLyxXmlNodes::GetValueByPath(const QString& aPath) { return TLyxXmlNode::ValueByPath(nullptr, this, aPath); }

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
            fIndex = count - 1;
            return false;
        }
        if (fList->GetItems(fIndex)->NodeType() == fNodeType) return true;
    }
}

} // namespace dunel
