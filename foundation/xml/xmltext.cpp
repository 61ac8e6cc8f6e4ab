#include "foundation/xml/xmltext.h"

#include "foundation/format.h"
#include "foundation/utils.h"
#include "foundation/xml/xmlnodes.h"
#include "foundation/xml/xmlwritable.h"

#include <span>

namespace dunel {

// ---- writer ------------------------------------------------------------------------

namespace {

bool HasSpaceOr(QStringView aText, QStringView aAlso) {
    for (QChar c : aText)
        if (IsXmlSpace(c) || aAlso.contains(c)) return true;
    return false;
}

[[noreturn]] void RaiseUnwritable(const char* aWhat, const QString& aText) {
    throw ELyxXmlException(Format(QStringLiteral("%s нельзя записать в XML: \"%s\""), {QString::fromUtf8(aWhat), aText}));
}

// Whether "<![CDATA[" aText "]]>" reads back as aText: the reader counts
// nested sections and ends at the "]]>" that closes the outermost one.
bool CDataReadsBack(QStringView aText) {
    int depth = 1;
    for (qsizetype p = 0; p < aText.size();) {
        if (aText[p] == u'<' && aText.sliced(p).startsWith(u"<![CDATA[")) {
            ++depth;
            p += 9;
        } else if (aText[p] == u']' && aText.sliced(p).startsWith(u"]]>")) {
            if (--depth == 0) return false;
            p += 3;
        } else {
            ++p;
        }
    }
    return depth == 1;
}

// A section that reads back as itself, in any encoding.
bool CDataWritable(QStringView aText) { return CDataReadsBack(aText) && !HasLoneSurrogate(aText); }

// What the text form can hold, checked over a whole tree before anything
// is written, so that a saved file always reads back as the tree it was
// written from and a refused one leaves nothing half written. Names are
// few and shared, so each is checked once.
class TWritableCheck {
public:
    // The nodes of a list, and everything below them.
    void CheckList(std::span<const ILyxXmlNodePtr> aItems) {
        for (const ILyxXmlNodePtr& item : aItems) CheckNode(NodeImpl(*item), false);
        while (!fWork.empty()) {
            const std::span<const ILyxXmlNodePtr> children = fWork.back();
            fWork.pop_back();
            for (const ILyxXmlNodePtr& item : children) CheckNode(NodeImpl(*item), children.size() == 1);
        }
    }

    // aOnlyChild: the node is an element's only child. Its children wait
    // for CheckList.
    void CheckNode(TLyxXmlNode& aNode, bool aOnlyChild) {
        const QString& value = aNode.ValueRef();
        switch (aNode.Kind()) {
        case ntElement:
            // The start tag ends at the first blank or ">", and "</", "<!"
            // and "<?" begin other constructs.
            if (!value.isEmpty() && (value.front() == u'/' || value.front() == u'!' || value.front() == u'?'))
                RaiseUnwritable("Имя элемента", value);
            [[fallthrough]];
        case ntDocInfo:
            CheckName(value, u">", "Имя элемента");
            if (aNode.HasAttrs()) CheckAttributes([&aNode](auto&& aProc) { aNode.ForEachAttr(aProc); });
            break;
        case ntComment:
            if (value.contains(u"-->") || HasLoneSurrogate(value)) RaiseUnwritable("Комментарий", value);
            break;
        case ntDocType:
            if (value.contains(u'>') || value.startsWith(u"--") || value.startsWith(u"[CDATA[") || HasLoneSurrogate(value))
                RaiseUnwritable("Объявление", value);
            break;
        case ntCData:
            // An only child that cannot stay a section is written as text,
            // which can hold any character.
            if (!aOnlyChild && HasLoneSurrogate(value)) RaiseUnwritable("Раздел CDATA", value);
            break;
        case ntText:
        case ntUnknown:
            break;
        }
        if (aNode.Kind() != ntElement && aNode.Kind() != ntDocInfo && aNode.HasAttrs())
            throw ELyxXmlException(QStringLiteral("Атрибуты в XML бывают только у элементов и объявлений"));
        if (aNode.HasChildren()) {
            if (aNode.Kind() != ntElement) throw ELyxXmlException(QStringLiteral("Дочерние узлы в XML бывают только у элементов"));
            fWork.push_back(aNode.Children());
        }
    }

    // Names with quotes or blanks are checked together (MisquotedXmlAttrName).
    template <typename ForEach>
    void CheckAttributes(ForEach&& aForEach) {
        bool plain = true;
        aForEach([&](const QString& name, const QString&) {
            if (CheckName(name, u"\"=>", nullptr)) return;
            if (name.contains(u'=') || name.contains(u'>') || HasLoneSurrogate(name)) RaiseUnwritable("Имя атрибута", name);
            plain = false;
        });
        if (plain) return;
        if (const QString* misquoted = MisquotedXmlAttrName(aForEach)) RaiseUnwritable("Имя атрибута", *misquoted);
    }

private:
    // True when the name holds no blank and none of aStops; without aWhat
    // such a name is no error. Names are few and shared, so each is looked
    // at once.
    bool CheckName(const QString& aName, QStringView aStops, const char* aWhat) {
        if (aName.isEmpty()) return true;
        // Element and attribute names stop at different characters, so each
        // kind has its own record of the names seen.
        const auto key = reinterpret_cast<uintptr_t>(aName.constData());
        TSeen& seen = fSeen[aStops.size() > 1][(key >> 4) % kSeen];
        if (seen.Data == key && seen.Size == aName.size()) return true;
        if (HasSpaceOr(aName, aStops) || HasLoneSurrogate(aName)) {
            if (aWhat) RaiseUnwritable(aWhat, aName);
            return false;
        }
        seen = {key, aName.size()};
        return true;
    }

    struct TSeen {
        uintptr_t Data = 0;
        qsizetype Size = 0;
    };
    static constexpr size_t kSeen = 64;
    TSeen fSeen[2][kSeen];
    std::vector<std::span<const ILyxXmlNodePtr>> fWork;
};

// Lines deeper than this are indented as at this level: an indent that kept
// growing would make the text of a deep tree grow with the square of its
// depth. The reader trims the indent, so the tree reads back the same.
constexpr int32_t kMaxIndentLevel = 64;

// Lays a tree out without recursion: an element with children opens a
// frame on an explicit stack, and its closing tag is written when the frame
// runs out of children.
class TXmlWriter {
public:
    TXmlWriter(TXmlOut& aOut, QStringView aEOL, QStringView aIndent) : fOut(aOut), fEOL(aEOL), fIndent(aIndent) {}

    void WriteNode(TLyxXmlNode& aNode, int32_t aLevel) {
        TWritableCheck check;
        check.CheckNode(aNode, false);
        check.CheckList({}); // what is below it
        if (Open(aNode, aLevel, false)) Run();
    }

    void WriteList(TLyxXmlNodes& aList, int32_t aLevel) {
        TWritableCheck().CheckList(aList.Items());
        fStack.push_back({aList.Items(), 0, aLevel, nullptr, 0, false});
        Run();
    }

    void WriteAttributes(TLyxXmlAttributes& aAttributes) {
        const auto forEach = [&aAttributes](auto&& aProc) {
            for (const ILyxXmlAttributePtr& item : aAttributes.RawItems()) aProc(AttrImpl(*item).NameRef(), AttrImpl(*item).ValueRef());
        };
        TWritableCheck().CheckAttributes(forEach);
        bool first = true, quoted = false;
        forEach([&](const QString& name, const QString& value) { WriteAttribute(name, value, first, quoted); });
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
                // "</>" would be a closing tag
                fOut.Put(aNode.ValueRef().isEmpty() && !aNode.HasAttrs() ? u"></>" : u"/>");
                return false;
            }
            // "<a/>" would be an empty element
            if (aNode.ValueRef().endsWith(u'/') && !aNode.HasAttrs()) fOut.Put(u' ');
            if (TLyxXmlNode* text = aNode.TextChild()) {
                fOut.Put(u'>');
                if (text->Kind() == ntCData && !CDataWritable(text->ValueRef())) WriteAsText(text->ValueRef());
                else Open(*text, aLevel, false);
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
            WriteCData(aNode.ValueRef());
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
        WriteAsText(aNode.ValueRef());
        return false;
    }

    // A section that would not read back as itself is split into sections
    // that hold neither "]]>" nor "<![CDATA[" whole; they read back as
    // adjacent sections of the same text.
    void WriteCData(QStringView aText) {
        if (CDataReadsBack(aText)) {
            PutCData(aText);
            return;
        }
        qsizetype from = 0;
        for (qsizetype p = 0; p < aText.size(); ++p) {
            const QStringView rest = aText.sliced(p);
            const qsizetype cut = rest.startsWith(u"]]>") ? p + 2 : rest.startsWith(u"<![CDATA[") ? p + 8 : -1;
            if (cut < 0) continue;
            PutCData(aText.sliced(from, cut - from));
            from = cut;
        }
        PutCData(aText.sliced(from));
    }

    void PutCData(QStringView aText) {
        fOut.Put(u"<![CDATA[");
        fOut.Put(aText);
        fOut.Put(u"]]>");
    }

    // Escaped text whose blanks at either end are references, so that the
    // reader, which trims text, keeps them.
    void WriteAsText(QStringView aText) {
        qsizetype from = 0, to = aText.size();
        while (from < to && IsXmlSpace(aText[from])) ++from;
        while (to > from && IsXmlSpace(aText[to - 1])) --to;
        PutBlankReferences(aText.first(from));
        AppendEscapedXml(fOut, aText.sliced(from, to - from));
        PutBlankReferences(aText.sliced(to));
    }

    void TagText(TLyxXmlNode& aNode) {
        fOut.Put(aNode.ValueRef());
        if (aNode.HasAttrs()) {
            fOut.Put(u' ');
            bool first = true, quoted = false;
            aNode.ForEachAttr([&](const QString& name, const QString& value) { WriteAttribute(name, value, first, quoted); });
        }
    }

    // aQuoted follows the reader's double-quote state along the tag: after
    // a name with an odd number of quotes the value stands outside quotes,
    // where its blanks would split it, so they are written as references.
    void WriteAttribute(const QString& aName, const QString& aValue, bool& aFirst, bool& aQuoted) {
        if (!aFirst) fOut.Put(u' ');
        aFirst = false;
        fOut.Put(aName);
        if (aName.contains(u'"')) aQuoted ^= (aName.count(u'"') & 1) != 0;
        fOut.Put(u"=\"");
        if (aQuoted) WriteWithBlankReferences(aValue);
        else AppendEscapedXml(fOut, aValue);
        fOut.Put(u'"');
    }

    void PutBlankReferences(QStringView aBlanks) {
        for (QChar c : aBlanks) fOut.Put(c == u' ' ? u"&#32;" : c == u'\t' ? u"&#9;" : c == u'\r' ? u"&#13;" : u"&#10;");
    }

    void WriteWithBlankReferences(QStringView aText) {
        qsizetype run = 0;
        for (qsizetype i = 0; i < aText.size(); ++i) {
            if (!IsXmlSpace(aText[i])) continue;
            AppendEscapedXml(fOut, aText.sliced(run, i - run));
            PutBlankReferences(aText.sliced(i, 1));
            run = i + 1;
        }
        AppendEscapedXml(fOut, aText.sliced(run));
    }

    void Indent(int32_t aLevel) {
        if (aLevel <= 0 || fIndent.isEmpty()) return;
        const qsizetype need = std::min(aLevel, kMaxIndentLevel) * fIndent.size();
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
