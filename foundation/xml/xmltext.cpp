#include "foundation/xml/xmltext.h"

#include "foundation/utils.h"
#include "foundation/xml/xmlnodes.h"

#include <span>

namespace dunel {

// ---- writer ------------------------------------------------------------------------

namespace {

// Lays a tree out without recursion: an element with children opens a
// frame on an explicit stack, and its closing tag is written when the frame
// runs out of children.
class TXmlWriter {
public:
    TXmlWriter(TXmlOut& aOut, QStringView aEOL, QStringView aIndent) : fOut(aOut), fEOL(aEOL), fIndent(aIndent) {}

    void WriteNode(TLyxXmlNode& aNode, int32_t aLevel) {
        if (Open(aNode, aLevel, false)) Run();
    }

    void WriteList(TLyxXmlNodes& aList, int32_t aLevel) {
        fStack.push_back({aList.Items(), 0, aLevel, nullptr, 0, false});
        Run();
    }

    void WriteAttributes(TLyxXmlAttributes& aAttributes) {
        bool first = true;
        for (const ILyxXmlAttributePtr& item : aAttributes.RawItems())
            WriteAttribute(AttrImpl(*item).NameRef(), AttrImpl(*item).ValueRef(), first);
    }

private:
    struct TFrame {
        std::span<const ILyxXmlNodePtr> Items;
        size_t Next;
        int32_t Level;          // of the items; negative: one line
        TLyxXmlNode* Element;   // whose closing tag follows the items
        int32_t ElementLevel;
        bool ElementIsItem;     // the element is itself an item of a list
    };

    void Run() {
        while (!fStack.empty()) {
            TFrame& frame = fStack.back();
            if (frame.Next == frame.Items.size()) {
                const TFrame done = frame;
                fStack.pop_back();
                if (done.Element) {
                    if (done.ElementLevel >= 0) Indent(done.ElementLevel);
                    fOut.Put(u"</");
                    fOut.Put(done.Element->ValueRef());
                    fOut.Put(u'>');
                    if (done.ElementIsItem && done.ElementLevel >= 0) fOut.Put(fEOL);
                }
                continue;
            }
            TLyxXmlNode& node = NodeImpl(*frame.Items[frame.Next++]);
            const int32_t level = frame.Level; // frame may move when Open pushes
            if (level >= 0) Indent(level);
            if (!Open(node, level, true) && level >= 0) fOut.Put(fEOL);
        }
    }

    // Writes a node whole, or the start of an element with children and
    // pushes the frame of its children (returns true).
    bool Open(TLyxXmlNode& aNode, int32_t aLevel, bool aIsItem) {
        switch (aNode.Kind()) {
        case ntElement:
            fOut.Put(u'<');
            TagText(aNode);
            if (!aNode.HasChildren()) {
                fOut.Put(u"/>");
                return false;
            }
            if (TLyxXmlNode* text = aNode.TextChild()) {
                fOut.Put(u'>');
                Open(*text, aLevel, false);
                fOut.Put(u"</");
                fOut.Put(aNode.ValueRef());
                fOut.Put(u'>');
                return false;
            }
            fOut.Put(u'>');
            if (aLevel >= 0) fOut.Put(fEOL);
            fStack.push_back({aNode.Children(), 0, aLevel >= 0 ? aLevel + 1 : -1, &aNode, aLevel, aIsItem});
            return true;
        case ntComment:
            fOut.Put(u"<!--");
            fOut.Put(aNode.ValueRef());
            fOut.Put(u"-->");
            return false;
        case ntDocInfo:
            fOut.Put(u"<?");
            TagText(aNode);
            fOut.Put(u"?>");
            return false;
        case ntCData:
            fOut.Put(u"<![CDATA[");
            fOut.Put(aNode.ValueRef());
            fOut.Put(u"]]>");
            return false;
        case ntDocType:
            fOut.Put(u"<!");
            fOut.Put(aNode.ValueRef());
            fOut.Put(u'>');
            return false;
        case ntText:
        case ntUnknown:
            break;
        }
        AppendEscapedXml(fOut, aNode.ValueRef());
        return false;
    }

    void TagText(TLyxXmlNode& aNode) {
        fOut.Put(aNode.ValueRef());
        if (aNode.HasAttrs()) {
            fOut.Put(u' ');
            bool first = true;
            aNode.ForEachAttr([&](const QString& name, const QString& value) { WriteAttribute(name, value, first); });
        }
    }

    void WriteAttribute(const QString& aName, const QString& aValue, bool& aFirst) {
        if (!aFirst) fOut.Put(u' ');
        aFirst = false;
        fOut.Put(aName);
        fOut.Put(u"=\"");
        AppendEscapedXml(fOut, aValue);
        fOut.Put(u'"');
    }

    void Indent(int32_t aLevel) {
        if (aLevel <= 0 || fIndent.isEmpty()) return;
        const qsizetype need = aLevel * fIndent.size();
        while (fIndents.size() < need) fIndents += fIndent;
        fOut.Put(QStringView(fIndents).left(need));
    }

    TXmlOut& fOut;
    QStringView fEOL;
    QStringView fIndent;
    QString fIndents; // the indent repeated as often as the deepest level needs
    std::vector<TFrame> fStack;
};

} // namespace

QString AttrsToXmlText(const ILyxXmlAttributesPtr& aAttributes) {
    CheckAssigned(aAttributes, QStringLiteral("AttrsToXmlText"), QStringLiteral("aAttributes"));
    return CollectXmlText([&](TXmlOut& out) {
        TXmlWriter(out, {}, {}).WriteAttributes(static_cast<TLyxXmlAttributes&>(*aAttributes));
    });
}

QString NodeToXmlText(const ILyxXmlNodePtr& aNode, int32_t aLevel, const QString& aEOL, const QString& aIndent) {
    CheckAssigned(aNode, QStringLiteral("NodeToXmlText"), QStringLiteral("aNode"));
    return CollectXmlText([&](TXmlOut& out) { TXmlWriter(out, aEOL, aIndent).WriteNode(NodeImpl(*aNode), aLevel); });
}

QString ChildNodesToXmlText(const ILyxXmlNodesPtr& aNodes, int32_t aLevel, const QString& aEOL, const QString& aIndent) {
    CheckAssigned(aNodes, QStringLiteral("ChildNodesToXmlText"), QStringLiteral("aNodes"));
    return CollectXmlText([&](TXmlOut& out) { TXmlWriter(out, aEOL, aIndent).WriteList(NodesImpl(*aNodes), aLevel); });
}

void WriteDocumentXml(TXmlOut& aOut, const ILyxXmlDocumentPtr& aDocument, const QString& aEOL, const QString& aIndent) {
    CheckAssigned(aDocument, QStringLiteral("DocumentToXmlText"), QStringLiteral("aDocument"));
    TXmlWriter(aOut, aEOL, aIndent).WriteList(NodesImpl(*aDocument->ChildNodes()), aEOL.isEmpty() ? -1 : 0);
}

QString DocumentToXmlText(const ILyxXmlDocumentPtr& aDocument, const QString& aEOL, const QString& aIndent) {
    return CollectXmlText([&](TXmlOut& out) { WriteDocumentXml(out, aDocument, aEOL, aIndent); });
}

} // namespace dunel
