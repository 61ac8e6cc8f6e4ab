#pragma once
// The node and node-list classes of the XML document model.
//
// Ownership runs downward only: a node holds its children and attributes,
// a list its nodes; every upward link is weak. Copying and destroying a tree
// never recurse, so trees of any depth are safe.
//
// A large file has hundreds of thousands of nodes, so a node keeps its
// attributes and children in plain arrays of its own; the list objects
// (Attributes, ChildNodes) are made when somebody asks for them and from
// then on hold the node's attributes or children. Until then a child's
// upward link leads to the parent node itself. Trees read from text or
// copied take their nodes and arrays from an arena (xmlarena.h).

#include "foundation/xml/xmlarena.h"
#include "foundation/xml/xmlattributes.h"
#include "foundation/xml/xmltypes.h"

#include <span>

namespace dunel {

// A counted reference in one word, for the list objects that most nodes
// never have: the reference lives on the heap while there is one. The
// word's low bits carry a small tag of the owner's, as the heap aligns
// every block to 16 bytes.
template <typename T>
class TBoxedShared {
public:
    TBoxedShared() noexcept = default;
    TBoxedShared(const TBoxedShared&) = delete;
    TBoxedShared& operator=(const TBoxedShared&) = delete;
    ~TBoxedShared() { reset(); }

    TBoxedShared& operator=(std::shared_ptr<T>&& aValue) {
        if (!aValue) reset();
        else if (Box()) *Box() = std::move(aValue);
        else fBits = reinterpret_cast<uintptr_t>(new std::shared_ptr<T>(std::move(aValue))) | Tag();
        return *this;
    }
    explicit operator bool() const noexcept { return Box() != nullptr; }
    T* operator->() const noexcept { return Box()->get(); }
    long use_count() const noexcept { return Box() ? Box()->use_count() : 0; }
    void reset() noexcept {
        delete Box();
        fBits = Tag();
    }
    std::shared_ptr<T> Get() const { return Box() ? *Box() : nullptr; }

    static constexpr uintptr_t kTagMask = 15;
    uint8_t Tag() const noexcept { return static_cast<uint8_t>(fBits & kTagMask); }
    void SetTag(uint8_t aTag) noexcept { fBits = (fBits & ~kTagMask) | (aTag & kTagMask); }

private:
    std::shared_ptr<T>* Box() const noexcept { return reinterpret_cast<std::shared_ptr<T>*>(fBits & ~kTagMask); }
    static_assert(__STDCPP_DEFAULT_NEW_ALIGNMENT__ > kTagMask);

    uintptr_t fBits = 0;
};

class TLyxXmlNode final : public ILyxXmlNode, public TInterfacedObject {
public:
    using ILyxXmlNode::a;

    TLyxXmlNode(const ILyxXmlNodesPtr& aOwner, TNodeType aNodeType, QString aValue);
    TLyxXmlNode(const ILyxXmlNodesPtr& aOwner, QString aNodeName);
    explicit TLyxXmlNode(QString aNodeName);
    // Used by the library: aUp is the holding list, or the parent node when
    // aUpIsNode.
    TLyxXmlNode(std::weak_ptr<TInterfacedObject> aUp, bool aUpIsNode, TNodeType aNodeType, QString aValue)
        : fUp(std::move(aUp)), fValue(std::move(aValue)) {
        SetKind(aNodeType);
        SetUpIsNode(aUpIsNode);
    }
    ~TLyxXmlNode() override;

    ILyxXmlNodesPtr Owner() override;
    void SetOwner(const ILyxXmlNodesPtr& aValue) override;
    TNodeType NodeType() override { return Kind(); }
    void SetNodeType(TNodeType aValue) override { SetKind(aValue); }
    QString Value() override { return fValue; }
    void SetValue(const QString& aValue) override { fValue = aValue; }
    ILyxXmlNodePtr Parent() override;
    void SetParent(const ILyxXmlNodePtr& aValue) override;
    ILyxXmlNodesPtr ChildNodes() override;
    bool HasChildNodes() override { return HasChildren(); }
    bool HasChildNode(const QString& aName) override { return FindChildElement(aName) != nullptr; }

    ILyxXmlNodePtr a(const QString& aAttrName, const QString& aValue) override;
    ILyxXmlNodePtr a(const QString& aAttrName, int32_t aValue) override;
    ILyxXmlNodePtr a(const QString& aAttrName, bool aValue) override;
    ILyxXmlNodePtr a(const QString& aAttrName, TDateTime aValue) override;
    QString GetAttrs(const QString& aName) override { return AttrValueOrAdd(aName); }
    void SetAttrs(const QString& aName, const QString& aValue) override { SetAttr(aName, aValue); }
    int32_t GetAttrInt(const QString& aName) override { return XmlStrToInt(AttrValueOrAdd(aName)); }
    void SetAttrInt(const QString& aName, int32_t aValue) override { SetAttr(aName, XmlIntToStr(aValue)); }
    bool GetAttrBool(const QString& aName) override;
    void SetAttrBool(const QString& aName, bool aValue) override { SetAttr(aName, XmlBoolToStr(aValue)); }
    int32_t GetAttrHex(const QString& aName) override { return XmlHexToInt(AttrValueOrAdd(aName)); }
    void SetAttrHex(const QString& aName, int32_t aValue) override { SetAttr(aName, XmlIntToHex(aValue)); }
    ILyxXmlAttributesPtr Attributes() override;
    bool HasAttributes() override { return HasAttrs(); }
    bool HasAttribute(const QString& aName) override { return FindAttr(aName) != nullptr; }

    void Clear() override;
    void Assign(const ILyxXmlNodePtr& aSource) override;
    QString NodeName() override;
    void SetNodeName(const QString& aValue) override;
    QString Text() override;
    void SetText(const QString& aValue) override;
    void SetCData(const QString& aValue) override;
    bool IsText() override { return TextChild() != nullptr; }
    bool IsCData() override;
    void StreamLoad(TStream& aStream) override;
    void StreamSave(TStream& aStream) override;
    TDateTime AsDateTime() override;
    void SetAsDateTime(TDateTime aValue) override;
    ILyxXmlNodePtr NextSibling() override;
    void Delete() override;
    QString GetValueByPath(const QString& aPath) override;
    ILyxXmlNodePtr GetNodeByPath(const QString& aPath) override;
    ILyxXmlNodePtr AddElement(const QString& aNodeName) override { return AppendChild(ntElement, aNodeName); }
    ILyxXmlNodePtr AddChild(const QString& aNodeName) override { return AddElement(aNodeName); }
    ILyxXmlNodeEnumerablePtr Elements() override;

    // ---- the library's fast paths: no copies, no list objects made ----
    TNodeType Kind() const noexcept { return static_cast<TNodeType>(fAttributes.Tag()); }
    const QString& ValueRef() const noexcept { return fValue; }
    // Appends in place (the reader joins a text to the one before it).
    void AppendValue(QStringView aMore) { fValue += aMore; }
    using TChildArray = TXmlArray<ILyxXmlNodePtr>;
    using TAttrArray = TXmlArray<TXmlAttr>;
    std::span<ILyxXmlNodePtr> Children() noexcept;
    bool HasChildren() const noexcept;
    // The only child when it is text or CDATA, else null.
    TLyxXmlNode* TextChild() noexcept;
    // The first child element of that name as it is held, or null.
    const ILyxXmlNodePtr* FindChildElement(QStringView aName) noexcept;
    // A new child at the end.
    ILyxXmlNodePtr AppendChild(TNodeType aKind, QString aValue);
    // The upward link for new children: this node or its list object.
    std::weak_ptr<TInterfacedObject> ChildUpLink(bool& aIsNode);
    // The reader's children, on a node that has none yet.
    void SetChildren(TChildArray&& aChildren);

    bool HasAttrs() const noexcept;
    const QString* FindAttr(QStringView aName) noexcept;
    const QString& AttrValueOrAdd(const QString& aName);
    void SetAttr(const QString& aName, const QString& aValue);
    // Calls aProc(name, value) for each attribute in order.
    template <typename F>
    void ForEachAttr(F&& aProc);
    // The reader's attributes, on a node that has none yet.
    void SetAttrArray(TAttrArray&& aAttrs) { fAttrs = std::move(aAttrs); }

    // Takes over the contents of a node nobody else uses (the reader's result).
    void TakeContent(TLyxXmlNode& aSource);
    void SetUpLink(std::weak_ptr<TInterfacedObject> aUp, bool aIsNode) {
        fUp = std::move(aUp);
        SetUpIsNode(aIsNode);
    }
    // A counted reference to this node (not owning outside shared ownership).
    ILyxXmlNodePtr Self();
    // Copies of the nodes and their sub-trees, whose top nodes get aUp as
    // their upward link; no recursion.
    static TChildArray CopyTree(std::span<const ILyxXmlNodePtr> aSource, const std::weak_ptr<TInterfacedObject>& aUp,
                                bool aUpIsNode);
    // GetValueByPath of a node (aNode) or of a list of nodes (aItems, aNode empty).
    static QString ValueByPath(ILyxXmlNodePtr aNode, std::span<const ILyxXmlNodePtr> aItems, QStringView aPath);

private:
    void ReleaseChildren() noexcept;
    // The last child as it is held, or null; drops a list object that
    // somebody else holds (its nodes stay with it).
    ILyxXmlNodePtr* LastChildToRelease() noexcept;
    void ReplaceChildrenWith(TNodeType aKind, const QString& aValue);
    TAttrArray CopyOfAttrs(TXmlArena* aArena);
    // The children moved out, from the array or the list object.
    TChildArray TakeChildArray();

    std::weak_ptr<TInterfacedObject> fUp; // the holding list, or the parent node
    // The kind and whether the upward link leads to the parent node ride in
    // the tags of the list slots, which saves a word per node.
    void SetKind(TNodeType aKind) noexcept { fAttributes.SetTag(static_cast<uint8_t>(aKind)); }
    bool UpIsNode() const noexcept { return fChildNodes.Tag() != 0; }
    void SetUpIsNode(bool aIsNode) noexcept { fChildNodes.SetTag(aIsNode ? 1 : 0); }
    TBoxedShared<TLyxXmlAttributes> fAttributes; // once made, the attributes live here
    TBoxedShared<TLyxXmlNodes> fChildNodes;      // once made, the children live here
    TAttrArray fAttrs;
    TChildArray fChildren;
    QString fValue;
};

class TLyxXmlNodes final : public TInterfacedList<ILyxXmlNode>, public ILyxXmlNodes {
public:
    using TInterfacedList<ILyxXmlNode>::GetItems;
    using TInterfacedList<ILyxXmlNode>::FindAll;
    using TInterfacedList<ILyxXmlNode>::RawItems;

    TLyxXmlNodes();
    explicit TLyxXmlNodes(const ILyxXmlNodePtr& aOwner);

    // Appends and makes this list the node's owner.
    int32_t Add(ILyxXmlNodePtr aValue) override;
    // As the base list does, refusing a node that holds this list.
    void Insert(int32_t aIndex, ILyxXmlNodePtr aValue) override;
    void SetItems(int32_t aIndex, ILyxXmlNodePtr aValue) override;

    ILyxXmlNodePtr Owner() override { return fOwner.lock(); }
    ILyxXmlNodePtr Get(int32_t aIndex) override { return TInterfacedList<ILyxXmlNode>::GetItems(aIndex); }
    ILyxXmlNodePtr FindByNodeName(const QString& aNodeName) override;
    ILyxXmlNodePtr GetItems(const QString& aNodeName) override;
    void Assign(const ILyxXmlNodesPtr& aSource) override;
    ILyxXmlNodePtr AddChild(const QString& aNodeName) override { return AddElement(aNodeName); }
    ILyxXmlNodePtr AddElement(const QString& aNodeName) override { return Append(ntElement, aNodeName); }
    ILyxXmlNodePtr AddComment(const QString& aText) override { return Append(ntComment, aText); }
    ILyxXmlNodeEnumerablePtr Elements() override;
    ILyxXmlNodeEnumerablePtr Comments() override;
    ILyxXmlNodePtr FindNodeByAttr(const QString& aAttrName, const QString& aAttrValue, bool aIgnoreCase) override;
    std::vector<ILyxXmlNodePtr> FindAll(const QString& aXPathAttrs, bool aIgnoreCase) override;
    QString GetValueByPath(const QString& aPath) override;
    void DeleteByName(const QString& aNodeName) override;

    // The library's fast paths.
    const ILyxXmlNodePtr* FindElementItem(QStringView aNodeName) noexcept;
    ILyxXmlNodePtr Append(TNodeType aKind, QString aValue);
    const std::vector<ILyxXmlNodePtr>& Items() noexcept { return RawItems(); }

private:
    // A node that holds this list would hold itself and never be freed.
    void CheckNotAncestor(const ILyxXmlNodePtr& aNode);

    std::weak_ptr<ILyxXmlNode> fOwner;
};

// The enumeration of one kind of node in a list (Elements, Comments).
class TLyxXmlNodeEnumerable final : public ILyxXmlNodeEnumerable {
public:
    TLyxXmlNodeEnumerable(std::shared_ptr<IList<ILyxXmlNode>> aList, TNodeType aNodeType)
        : fList(std::move(aList)), fNodeType(aNodeType) {}
    std::shared_ptr<IEnumerator<ILyxXmlNode>> GetEnumerator() override;
    int32_t Count() override;

    class TElementsEnumerator final : public IEnumerator<ILyxXmlNode> {
    public:
        TElementsEnumerator(std::shared_ptr<IList<ILyxXmlNode>> aList, TNodeType aNodeType)
            : fList(std::move(aList)), fNodeType(aNodeType) {}
        bool MoveNext() override;
        void Reset() override { fIndex = -1; }
        ILyxXmlNodePtr GetCurrent() override { return fList->GetItems(fIndex); }

    private:
        std::shared_ptr<IList<ILyxXmlNode>> fList;
        TNodeType fNodeType;
        int32_t fIndex = -1;
    };

private:
    std::shared_ptr<IList<ILyxXmlNode>> fList;
    TNodeType fNodeType;
};

inline TLyxXmlNode& NodeImpl(ILyxXmlNode& aNode) { return static_cast<TLyxXmlNode&>(aNode); }
inline TLyxXmlNodes& NodesImpl(ILyxXmlNodes& aList) { return static_cast<TLyxXmlNodes&>(aList); }

template <typename F>
void TLyxXmlNode::ForEachAttr(F&& aProc) {
    if (fAttributes) {
        for (const ILyxXmlAttributePtr& a : fAttributes->RawItems()) aProc(AttrImpl(*a).NameRef(), AttrImpl(*a).ValueRef());
    } else {
        for (const TXmlAttr& a : fAttrs) aProc(a.Name, a.Value);
    }
}

} // namespace dunel
