#pragma once
// The node and node-list classes of the XML document model.
//
// Ownership runs downward only: a node holds its lists, a list its nodes;
// every upward link is weak. Copying and destroying a tree never recurse,
// so trees of any depth are safe.

#include "foundation/xml/xmlattributes.h"
#include "foundation/xml/xmltypes.h"

namespace dunel {

class TLyxXmlNode final : public ILyxXmlNode, public TInterfacedObject {
public:
    using ILyxXmlNode::a;

    TLyxXmlNode(const ILyxXmlNodesPtr& aOwner, TNodeType aNodeType, QString aValue);
    TLyxXmlNode(const ILyxXmlNodesPtr& aOwner, QString aNodeName);
    explicit TLyxXmlNode(QString aNodeName);
    // Used by the library's reader and copier, which hold the list already.
    TLyxXmlNode(const std::weak_ptr<ILyxXmlNodes>& aOwner, TNodeType aNodeType, QString aValue)
        : fOwner(aOwner), fNodeType(aNodeType), fValue(std::move(aValue)) {}
    ~TLyxXmlNode() override;

    ILyxXmlNodesPtr Owner() override { return fOwner.lock(); }
    void SetOwner(const ILyxXmlNodesPtr& Value) override { fOwner = Value; }
    TNodeType NodeType() override { return fNodeType; }
    void SetNodeType(TNodeType Value) override { fNodeType = Value; }
    QString Value() override { return fValue; }
    void SetValue(const QString& Value) override { fValue = Value; }
    ILyxXmlNodePtr Parent() override;
    void SetParent(const ILyxXmlNodePtr& Value) override;
    ILyxXmlNodesPtr ChildNodes() override;
    bool HasChildNodes() override { return HasChildren(); }
    bool HasChildNode(const QString& aName) override;

    ILyxXmlNodePtr a(const QString& aAttrName, const QString& aValue) override;
    ILyxXmlNodePtr a(const QString& aAttrName, int32_t aValue) override;
    ILyxXmlNodePtr a(const QString& aAttrName, bool aValue) override;
    ILyxXmlNodePtr a(const QString& aAttrName, TDateTime aValue) override;
    QString GetAttrs(const QString& Name) override;
    void SetAttrs(const QString& Name, const QString& aValue) override;
    int32_t GetAttrInt(const QString& Name) override;
    void SetAttrInt(const QString& Name, int32_t aValue) override;
    bool GetAttrBool(const QString& Name) override;
    void SetAttrBool(const QString& Name, bool aValue) override;
    int32_t GetAttrHex(const QString& Name) override;
    void SetAttrHex(const QString& Name, int32_t aValue) override;
    ILyxXmlAttributesPtr Attributes() override;
    bool HasAttributes() override { return HasAttrs(); }
    bool HasAttribute(const QString& aName) override;

    void Clear() override;
    void Assign(const ILyxXmlNodePtr& Source) override;
    QString NodeName() override;
    void SetNodeName(const QString& Value) override;
    QString Text() override;
    void SetText(const QString& Value) override;
    void SetCData(const QString& Value) override;
    bool IsText() override { return TextChild() != nullptr; }
    bool IsCData() override;
    void StreamLoad(TStream& Stream) override;
    void StreamSave(TStream& Stream) override;
    TDateTime AsDateTime() override;
    void SetAsDateTime(TDateTime Value) override;
    ILyxXmlNodePtr NextSibling() override;
    void Delete() override;
    QString GetValueByPath(const QString& aPath) override;
    ILyxXmlNodePtr GetNodeByPath(const QString& aPath) override;
    ILyxXmlNodePtr AddElement(const QString& aNodeName) override;
    ILyxXmlNodePtr AddChild(const QString& aNodeName) override { return AddElement(aNodeName); }
    ILyxXmlNodeEnumerablePtr Elements() override;

    // The library's fast paths: no copies, no lists made.
    TNodeType Kind() const noexcept { return fNodeType; }
    const QString& ValueRef() const noexcept { return fValue; }
    bool HasChildren() const noexcept;
    bool HasAttrs() const noexcept;
    TLyxXmlNodes* ChildList() const noexcept { return fChildNodes.get(); }
    TLyxXmlAttributes* AttrList() const noexcept { return fAttributes.get(); }
    // The only child when it is text or CDATA, else null.
    TLyxXmlNode* TextChild() const noexcept;
    // The child list and the attribute list, made when missing. aSelf is this node.
    TLyxXmlNodes& EnsureChildList(const ILyxXmlNodePtr& aSelf);
    TLyxXmlAttributes& EnsureAttrList(const ILyxXmlNodePtr& aSelf);
    // Takes over the contents of a node nobody else uses (the reader's result).
    void TakeContent(TLyxXmlNode& aSource);
    void SetOwnerWeak(const std::weak_ptr<ILyxXmlNodes>& aOwner) { fOwner = aOwner; }
    // A counted reference to this node (not owning outside shared ownership).
    ILyxXmlNodePtr Self();
    // Appends copies of the nodes and their sub-trees to aTarget, without recursion.
    static void CopyTree(const std::vector<ILyxXmlNodePtr>& aSource, TLyxXmlNodes& aTarget);
    // GetValueByPath of a node (aNode) or of a list (aList, aNode empty).
    static QString ValueByPath(ILyxXmlNodePtr aNode, TLyxXmlNodes* aList, QStringView aPath);

private:
    static void ReleaseTree(std::shared_ptr<TLyxXmlNodes> aList) noexcept;
    TLyxXmlAttributes& Attrs();
    void ReplaceChildrenWith(TNodeType aKind, const QString& aValue);

    std::weak_ptr<ILyxXmlNodes> fOwner;
    std::shared_ptr<TLyxXmlAttributes> fAttributes;
    std::shared_ptr<TLyxXmlNodes> fChildNodes;
    TNodeType fNodeType = ntUnknown;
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
    int32_t Add(ILyxXmlNodePtr Value) override;

    ILyxXmlNodePtr Owner() override { return fOwner.lock(); }
    ILyxXmlNodePtr Get(int32_t aIndex) override { return TInterfacedList<ILyxXmlNode>::GetItems(aIndex); }
    ILyxXmlNodePtr FindByNodeName(const QString& aNodeName) override;
    ILyxXmlNodePtr GetItems(const QString& aNodeName) override;
    void Assign(const ILyxXmlNodesPtr& Source) override;
    ILyxXmlNodePtr AddChild(const QString& aNodeName) override { return AddElement(aNodeName); }
    ILyxXmlNodePtr AddElement(const QString& aNodeName) override;
    ILyxXmlNodePtr AddComment(const QString& aText) override;
    ILyxXmlNodeEnumerablePtr Elements() override;
    ILyxXmlNodeEnumerablePtr Comments() override;
    ILyxXmlNodePtr FindNodeByAttr(const QString& aAttrName, const QString& aAttrValue, bool aIgnoreCase) override;
    std::vector<ILyxXmlNodePtr> FindAll(const QString& aXPathAttrs, bool aIgnoreCase) override;
    QString GetValueByPath(const QString& aPath) override;
    void DeleteByName(const QString& aNodeName) override;

    // The library's fast paths.
    // The first element of that name as it is held in the list, or null.
    const ILyxXmlNodePtr* FindElementItem(QStringView aNodeName) noexcept;
    ILyxXmlNodePtr Append(TNodeType aKind, QString aValue);
    std::weak_ptr<ILyxXmlNodes> WeakSelf();
    void SetOwnerNode(const ILyxXmlNodePtr& aOwner) { fOwner = aOwner; }
    const std::vector<ILyxXmlNodePtr>& Items() noexcept { return RawItems(); }

private:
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

inline TLyxXmlNode& NodeImpl(ILyxXmlNode& n) { return static_cast<TLyxXmlNode&>(n); }
inline TLyxXmlNodes& NodesImpl(ILyxXmlNodes& l) { return static_cast<TLyxXmlNodes&>(l); }

} // namespace dunel
