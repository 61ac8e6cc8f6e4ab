#pragma once
// The XML document model: node kinds, the interfaces of nodes, node lists,
// attributes, attribute lists and documents, and the library's exceptions.
//
// The node, node-list, attribute and attribute-list interfaces have exactly
// one implementation each in this library (their constructors are private
// to it), so the library's own readers, writers and copiers may work on the
// classes directly.

#include "foundation/datetime.h"
#include "foundation/exceptions.h"
#include "foundation/streams.h"
#include "generics/collections/interfacedlist.h"

#include <QString>
#include <QStringList>
#include <cstdint>
#include <memory>
#include <vector>

namespace dunel {

enum class TNodeType : uint8_t {
    ntUnknown = 0, // a text; a node made blank before it is filled by copying
    ntElement = 1, // Value is the element's name
    ntText = 2,    // character data, unescaped
    ntComment = 3, // the text between "<!--" and "-->"
    ntDocInfo = 4, // a processing instruction; Value is its target ("xml")
    ntCData = 5,   // the contents of a CDATA section
    ntDocType = 6, // the text of a "<!...>" declaration
};
using enum TNodeType;

DUNEL_DECLARE_EXCEPTION(ELyxXmlException, Exception);
DUNEL_DECLARE_EXCEPTION(ELyxXmlParsingError, ELyxXmlException);
DUNEL_DECLARE_EXCEPTION(ELyxXmlWrongNodeType, ELyxXmlException);

// Bounds on what the reader builds from one text, so that hostile text is
// refused (ELyxXmlParsingError) before it takes the machine's memory and
// time. 0 sets no bound.
struct TXmlLimits {
    int32_t MaxDepth = 0; // levels of nodes; the top level is level 1
    int64_t MaxNodes = 0; // nodes and attributes together
};

class ILyxXmlNode;
class ILyxXmlNodes;
class ILyxXmlAttribute;
class ILyxXmlAttributes;
class ILyxXmlNodeEnumerable;
class ILyxXmlDocument;
class TLyxXmlNode;
class TLyxXmlNodes;
class TLyxXmlAttribute;
class TLyxXmlAttributes;

using ILyxXmlNodePtr = std::shared_ptr<ILyxXmlNode>;
using ILyxXmlNodesPtr = std::shared_ptr<ILyxXmlNodes>;
using ILyxXmlAttributePtr = std::shared_ptr<ILyxXmlAttribute>;
using ILyxXmlAttributesPtr = std::shared_ptr<ILyxXmlAttributes>;
using ILyxXmlNodeEnumerablePtr = std::shared_ptr<ILyxXmlNodeEnumerable>;
using ILyxXmlDocumentPtr = std::shared_ptr<ILyxXmlDocument>;

// One name-value pair of an element or declaration. Typed values are
// converted on every access, never stored.
class ILyxXmlAttribute {
public:
    virtual ~ILyxXmlAttribute() = default;
    virtual ILyxXmlAttributesPtr Owner() = 0;
    virtual ILyxXmlNodePtr Node() = 0;
    virtual QString Name() = 0;
    virtual void SetName(const QString& aValue) = 0;
    virtual QString Value() = 0;
    virtual void SetValue(const QString& aValue) = 0;
    virtual int32_t AsInteger() = 0;
    virtual void SetAsInteger(int32_t aValue) = 0;
    virtual bool AsBoolean() = 0;
    virtual void SetAsBoolean(bool aValue) = 0;
    virtual TDateTime AsDateTime() = 0;
    virtual void SetAsDateTime(TDateTime aValue) = 0;
    virtual void Delete() = 0;

private:
    ILyxXmlAttribute() = default;
    friend class TLyxXmlAttribute;
};

// The ordered attributes of one node. Names are not kept unique: lookups
// by name find the first.
class ILyxXmlAttributes : public virtual IList<ILyxXmlAttribute> {
public:
    using IList<ILyxXmlAttribute>::GetItems;
    using IList<ILyxXmlAttribute>::Add;
    using IList<ILyxXmlAttribute>::Insert;

    virtual ILyxXmlNodePtr Node() = 0;
    virtual ILyxXmlAttributePtr FindByName(const QString& aName) = 0;
    // FindByName, adding an empty attribute of that name when there is none.
    virtual ILyxXmlAttributePtr GetItems(const QString& aName) = 0;
    virtual ILyxXmlAttributesPtr Add(const QString& aName, const QString& aValue) = 0;
    virtual ILyxXmlAttributesPtr Insert(int32_t aIndex, const QString& aName, const QString& aValue) = 0;
    virtual void Assign(const ILyxXmlAttributesPtr& aSource) = 0;
    virtual ILyxXmlAttributePtr Get(int32_t aIndex) = 0;
    virtual void DeleteByName(const QString& aName) = 0;

private:
    ILyxXmlAttributes() = default;
    friend class TLyxXmlAttributes;
};

// The nodes of one kind in a list, read live.
class ILyxXmlNodeEnumerable {
public:
    virtual ~ILyxXmlNodeEnumerable() = default;
    virtual std::shared_ptr<IEnumerator<ILyxXmlNode>> GetEnumerator() = 0;
    virtual int32_t Count() = 0;
};

// Range-for over an enumerable: for (const auto& e : Enumerate(node->Elements())).
inline TLiveRange<ILyxXmlNode> Enumerate(const ILyxXmlNodeEnumerablePtr& aEnumerable) {
    return TLiveRange<ILyxXmlNode>(aEnumerable->GetEnumerator());
}

// An ordered list of nodes: the children of a node or a document's top level.
class ILyxXmlNodes : public virtual IList<ILyxXmlNode> {
public:
    using IList<ILyxXmlNode>::GetItems;
    using IList<ILyxXmlNode>::FindAll;

    virtual ILyxXmlNodePtr Owner() = 0;
    virtual ILyxXmlNodePtr Get(int32_t aIndex) = 0;
    // The first element of that name (case-sensitive); empty when none.
    virtual ILyxXmlNodePtr FindByNodeName(const QString& aNodeName) = 0;
    // FindByNodeName, adding an element of that name when there is none.
    virtual ILyxXmlNodePtr GetItems(const QString& aNodeName) = 0;
    virtual void Assign(const ILyxXmlNodesPtr& aSource) = 0;
    virtual ILyxXmlNodePtr AddChild(const QString& aNodeName) = 0;
    virtual ILyxXmlNodePtr AddElement(const QString& aNodeName) = 0;
    virtual ILyxXmlNodePtr AddComment(const QString& aText) = 0;
    virtual ILyxXmlNodeEnumerablePtr Elements() = 0;
    virtual ILyxXmlNodeEnumerablePtr Comments() = 0;
    virtual ILyxXmlNodePtr FindNodeByAttr(const QString& aAttrName, const QString& aAttrValue, bool aIgnoreCase) = 0;
    // Elements matching "name[@attr='value'][...]".
    virtual std::vector<ILyxXmlNodePtr> FindAll(const QString& aXPathAttrs, bool aIgnoreCase) = 0;
    virtual QString GetValueByPath(const QString& aPath) = 0;
    virtual void DeleteByName(const QString& aNodeName) = 0;

private:
    ILyxXmlNodes() = default;
    friend class TLyxXmlNodes;
};

// One node of the tree. Child and attribute lists are made on first access.
class ILyxXmlNode {
public:
    virtual ~ILyxXmlNode() = default;

    virtual ILyxXmlNodesPtr Owner() = 0;
    virtual void SetOwner(const ILyxXmlNodesPtr& aValue) = 0;
    virtual TNodeType NodeType() = 0;
    virtual void SetNodeType(TNodeType aValue) = 0;
    virtual QString Value() = 0;
    virtual void SetValue(const QString& aValue) = 0;
    virtual ILyxXmlNodePtr Parent() = 0;
    // Moves the node to the end of aValue's children (or out of its list).
    virtual void SetParent(const ILyxXmlNodePtr& aValue) = 0;
    virtual ILyxXmlNodesPtr ChildNodes() = 0;
    virtual bool HasChildNodes() = 0;
    virtual bool HasChildNode(const QString& aName) = 0;

    // Set an attribute and return the node itself, for chaining.
    virtual ILyxXmlNodePtr a(const QString& aAttrName, const QString& aValue) = 0;
    virtual ILyxXmlNodePtr a(const QString& aAttrName, int32_t aValue) = 0;
    virtual ILyxXmlNodePtr a(const QString& aAttrName, bool aValue) = 0;
    virtual ILyxXmlNodePtr a(const QString& aAttrName, TDateTime aValue) = 0;
    // A literal would otherwise pick the bool overload.
    ILyxXmlNodePtr a(const QString& aAttrName, const char* aValue) { return a(aAttrName, QString::fromUtf8(aValue)); }

    virtual QString GetAttrs(const QString& aName) = 0;
    virtual void SetAttrs(const QString& aName, const QString& aValue) = 0;
    virtual int32_t GetAttrInt(const QString& aName) = 0;
    virtual void SetAttrInt(const QString& aName, int32_t aValue) = 0;
    virtual bool GetAttrBool(const QString& aName) = 0;
    virtual void SetAttrBool(const QString& aName, bool aValue) = 0;
    virtual int32_t GetAttrHex(const QString& aName) = 0;
    virtual void SetAttrHex(const QString& aName, int32_t aValue) = 0;
    virtual ILyxXmlAttributesPtr Attributes() = 0;
    virtual bool HasAttributes() = 0;
    virtual bool HasAttribute(const QString& aName) = 0;

    virtual void Clear() = 0;
    virtual void Assign(const ILyxXmlNodePtr& aSource) = 0;
    virtual QString NodeName() = 0;
    virtual void SetNodeName(const QString& aValue) = 0;
    virtual QString Text() = 0;
    virtual void SetText(const QString& aValue) = 0;
    QString CData() { return Text(); }
    virtual void SetCData(const QString& aValue) = 0;
    virtual bool IsText() = 0;
    virtual bool IsCData() = 0;
    // The text as Base64 to and from a stream, at the stream's position.
    virtual void StreamLoad(TStream& aStream) = 0;
    virtual void StreamSave(TStream& aStream) = 0;
    virtual TDateTime AsDateTime() = 0;
    virtual void SetAsDateTime(TDateTime aValue) = 0;
    virtual ILyxXmlNodePtr NextSibling() = 0;
    virtual void Delete() = 0;
    virtual QString GetValueByPath(const QString& aPath) = 0;
    virtual ILyxXmlNodePtr GetNodeByPath(const QString& aPath) = 0;
    virtual ILyxXmlNodePtr AddElement(const QString& aNodeName) = 0;
    virtual ILyxXmlNodePtr AddChild(const QString& aNodeName) = 0;
    virtual ILyxXmlNodeEnumerablePtr Elements() = 0;

private:
    ILyxXmlNode() = default;
    friend class TLyxXmlNode;
};

template <typename T>
class ILoader {
public:
    virtual ~ILoader() = default;
    virtual void Load(const std::shared_ptr<T>& aObject) = 0;
};

template <typename T>
class ISaver {
public:
    virtual ~ISaver() = default;
    virtual void Save(const std::shared_ptr<T>& aObject) = 0;
};

using ILyxXmlLoaderPtr = std::shared_ptr<ILoader<ILyxXmlDocument>>;
using ILyxXmlSaverPtr = std::shared_ptr<ISaver<ILyxXmlDocument>>;

// A document: its top level holds the declaration, comments and the root.
class ILyxXmlDocument {
public:
    virtual ~ILyxXmlDocument() = default;
    virtual ILyxXmlNodesPtr ChildNodes() = 0;
    virtual ILyxXmlNodePtr XmlTag() = 0;
    virtual bool IsRootExists() = 0;
    // The first top-level element; Exception "Root element not assigned!".
    virtual ILyxXmlNodePtr Root() = 0;
    virtual void Init(const QString& aRootNodeName) = 0;
    virtual void Load(const ILyxXmlLoaderPtr& aLoader) = 0;
    virtual void Save(const ILyxXmlSaverPtr& aSaver) = 0;
};

} // namespace dunel
