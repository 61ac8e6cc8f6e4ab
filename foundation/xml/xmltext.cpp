#include "foundation/xml/xmltext.h"

#include "foundation/format.h"
#include "foundation/utils.h"
#include "foundation/xml/xmlnodes.h"
#include "foundation/xml/xmlwritable.h"

#include <limits>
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

// What the text form can hold, checked node by node as the tree is written,
// so that a saved file always reads back as the tree it was written from.
// The writer's output is handed on only when the whole tree has passed, so
// a refused tree leaves nothing half written. Names are few and shared, so
// each is checked once.
class TWritableCheck {
public:
    // aOnlyChild: the node is an element's only child; aBesideText: a text
    // stands next to it. Attribute names are the writer's to check
    // (PlainName, CheckAttributes).
    static void CheckNode(TLyxXmlNode& aNode, bool aOnlyChild, bool aBesideText = false) {
        const QString& value = aNode.ValueRef();
        switch (aNode.Kind()) {
        case ntElement:
        case ntDocInfo:
            break; // CheckName
        case ntComment:
            if (value.contains(u"-->")) RaiseUnwritable("Комментарий", value);
            break;
        case ntDocType:
            if (value.contains(u'>') || value.startsWith(u"--") || value.startsWith(u"[CDATA[")) RaiseUnwritable("Объявление", value);
            break;
        case ntCData:
            // An only child that cannot stay a section is written as text,
            // which can hold any text; among other nodes it would come back
            // as other nodes.
            if (!aOnlyChild && !CDataReadsBack(value)) RaiseUnwritable("Раздел CDATA", value);
            break;
        case ntText:
        case ntUnknown:
            // The reader makes no empty text; an element whose only child it
            // is reads back without children, its text the same, and one
            // beside another text is written as part of it.
            if (value.isEmpty() && !aOnlyChild && !aBesideText)
                throw ELyxXmlException(QStringLiteral("Пустой текст записывается в XML только как единственный дочерний узел элемента"));
            break;
        }
        if (aNode.Kind() != ntElement && aNode.Kind() != ntDocInfo) {
            if (aNode.HasAttrs()) throw ELyxXmlException(QStringLiteral("Атрибуты в XML бывают только у элементов и объявлений"));
            if (aNode.HasChildren()) throw ELyxXmlException(QStringLiteral("Дочерние узлы в XML бывают только у элементов"));
        }
    }

    static bool IsTextKind(const TLyxXmlNode& aNode) { return aNode.Kind() == ntText || aNode.Kind() == ntUnknown; }

    // The name of an element or declaration: the start tag ends at the
    // first blank or ">", and "</", "<!" and "<?" begin other constructs.
    void CheckTagName(const TLyxXmlNode& aNode) {
        const QString& name = aNode.ValueRef();
        if (aNode.Kind() == ntElement && !name.isEmpty() && (name.front() == u'/' || name.front() == u'!' || name.front() == u'?'))
            RaiseUnwritable("Имя элемента", name);
        CheckName(name, u">", "Имя элемента");
    }

    // True for an attribute name that holds no blank, quote, "=" or ">";
    // the others are checked together by CheckAttributes.
    bool PlainName(const QString& aName) { return CheckName(aName, u"\"=>", nullptr); }

    // The names of a tag of which some are not plain.
    template <typename ForEach>
    void CheckAttributes(ForEach&& aForEach) {
        aForEach([&](const QString& aName, const QString&) {
            if (aName.contains(u'=') || aName.contains(u'>')) RaiseUnwritable("Имя атрибута", aName);
        });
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
        // Kept names lie side by side, a few bytes apart: all bits count.
        TSeen& seen = fSeen[aStops.size() > 1][(key * 0x9E3779B97F4A7C15ull) >> 58];
        if (seen.Data == key && seen.Size == aName.size()) return true;
        if (HasSpaceOr(aName, aStops)) {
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
    static constexpr size_t kSeen = 64; // the hash above gives 6 bits
    TSeen fSeen[2][kSeen];
};

// Lines deeper than this are indented as at this level: an indent that kept
// growing would make the text of a deep tree grow with the square of its
// depth. The reader trims the indent, so the tree reads back the same.
constexpr int32_t kMaxIndentLevel = 64;

// Lays a tree out without recursion, as UTF-8: an element with children
// opens a frame on an explicit stack, and its closing tag is written when
// the frame runs out of children. Each node is checked as it is written.
class TXmlWriter {
public:
    TXmlWriter(TXmlOut& aOut, QStringView aEOL, QStringView aIndent) : fOut(aOut) {
        const QByteArray eol = aEOL.toUtf8();
        fEOL.assign(eol.constData(), static_cast<size_t>(eol.size()));
        const QByteArray indent = aIndent.toUtf8();
        for (int32_t i = 0; i < kMaxIndentLevel; ++i) fIndents.append(indent.constData(), static_cast<size_t>(indent.size()));
        fIndentSize = static_cast<size_t>(indent.size());
    }

    void WriteNode(TLyxXmlNode& aNode, int32_t aLevel) {
        TWritableCheck::CheckNode(aNode, false);
        if (Open(aNode, aLevel, false)) Run();
    }

    void WriteList(TLyxXmlNodes& aList, int32_t aLevel) {
        fStack.push_back({aList.Items(), 0, aLevel, nullptr, 0, false});
        Run();
    }

    void WriteAttributes(TLyxXmlAttributes& aAttributes) {
        const auto forEach = [&aAttributes](auto&& aProc) {
            for (const ILyxXmlAttributePtr& item : aAttributes.RawItems()) aProc(AttrImpl(*item).NameRef(), AttrImpl(*item).ValueRef());
        };
        WriteAttributeList(forEach);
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
                    fOut.Put(std::string_view("</"));
                    PutName(done.Element->ValueRef());
                    fOut.Put('>');
                    if (done.ElementIsItem && done.ElementLevel >= 0) PutEOL();
                }
                continue;
            }
            TLyxXmlNode& node = NodeImpl(*frame.Items[frame.Next++]);
            // Texts side by side are written as one: nothing between them,
            // so they read back as that one text.
            const bool text = TWritableCheck::IsTextKind(node);
            const bool afterText = text && frame.Next >= 2 && TWritableCheck::IsTextKind(NodeImpl(*frame.Items[frame.Next - 2]));
            const bool beforeText =
                text && frame.Next < frame.Items.size() && TWritableCheck::IsTextKind(NodeImpl(*frame.Items[frame.Next]));
            TWritableCheck::CheckNode(node, frame.Element && frame.Items.size() == 1, afterText || beforeText);
            const int32_t level = frame.Level; // frame may move when Open pushes
            if (level >= 0 && !afterText) Indent(level);
            if (!Open(node, level, true) && level >= 0 && !beforeText) PutEOL();
        }
    }

    // Writes a node whole, or the start of an element with children and
    // pushes the frame of its children (returns true).
    bool Open(TLyxXmlNode& aNode, int32_t aLevel, bool aIsItem) {
        switch (aNode.Kind()) {
        case ntElement:
            fOut.Put('<');
            TagText(aNode);
            if (!aNode.HasChildren()) {
                // "</>" would be a closing tag
                fOut.Put(std::string_view(aNode.ValueRef().isEmpty() && !aNode.HasAttrs() ? "></>" : "/>"));
                return false;
            }
            // "<a/>" would be an empty element
            if (aNode.ValueRef().endsWith(u'/') && !aNode.HasAttrs()) fOut.Put(' ');
            if (TLyxXmlNode* text = aNode.TextChild()) {
                TWritableCheck::CheckNode(*text, true);
                fOut.Put('>');
                if (text->Kind() == ntCData && !CDataReadsBack(text->ValueRef())) WriteAsText(text->ValueRef());
                else Open(*text, aLevel, false);
                fOut.Put(std::string_view("</"));
                PutName(aNode.ValueRef());
                fOut.Put('>');
                return false;
            }
            fOut.Put('>');
            if (aLevel >= 0) PutEOL();
            fStack.push_back({aNode.Children(), 0, aLevel >= 0 ? aLevel + 1 : -1, &aNode, aLevel, aIsItem});
            return true;
        case ntComment:
            fOut.Put(std::string_view("<!--"));
            AppendUtf8(fOut, aNode.ValueRef());
            fOut.Put(std::string_view("-->"));
            return false;
        case ntDocInfo:
            fOut.Put(std::string_view("<?"));
            TagText(aNode);
            fOut.Put(std::string_view("?>"));
            return false;
        case ntCData:
            WriteCData(aNode.ValueRef());
            return false;
        case ntDocType:
            fOut.Put(std::string_view("<!"));
            AppendUtf8(fOut, aNode.ValueRef());
            fOut.Put('>');
            return false;
        case ntText:
        case ntUnknown:
            break;
        }
        WriteAsText(aNode.ValueRef());
        return false;
    }

    // Only a section that reads back as itself comes here (CheckNode).
    void WriteCData(QStringView aText) {
        fOut.Put(std::string_view("<![CDATA["));
        AppendUtf8(fOut, aText);
        fOut.Put(std::string_view("]]>"));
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
        fCheck.CheckTagName(aNode);
        PutName(aNode.ValueRef());
        if (aNode.HasAttrs()) {
            fOut.Put(' ');
            WriteAttributeList([&aNode](auto&& aProc) { aNode.ForEachAttr(aProc); });
        }
    }

    // aQuoted follows the reader's double-quote state along the tag: after
    // a name with an odd number of quotes the value stands outside quotes,
    // where its blanks would split it, so they are written as references.
    template <typename ForEach>
    void WriteAttributeList(ForEach&& aForEach) {
        bool first = true, quoted = false, plain = true;
        aForEach([&](const QString& aName, const QString& aValue) {
            const bool plainName = fCheck.PlainName(aName);
            if (plainName && !quoted && aValue.size() <= kShortValue) {
                // The usual attribute, written at once.
                char* o = fOut.Room(1 + aName.size() * kMaxUtf8UnitBytes + 3 + aValue.size() * kMaxEscapedXmlUnitBytes);
                if (!first) *o++ = ' ';
                o = NameAt(o, aName);
                *o++ = '=';
                *o++ = '"';
                o = WriteEscapedXmlUtf8(o, aValue);
                *o++ = '"';
                fOut.SetPos(o);
                first = false;
                return;
            }
            if (!first) fOut.Put(' ');
            first = false;
            if (!plainName) {
                plain = false;
                if (aName.contains(u'"')) quoted ^= (aName.count(u'"') & 1) != 0;
            }
            PutName(aName);
            fOut.Put(std::string_view("=\""));
            if (quoted) WriteWithBlankReferences(aValue);
            else AppendEscapedXml(fOut, aValue);
            fOut.Put('"');
        });
        if (!plain) fCheck.CheckAttributes(aForEach);
    }

    void PutBlankReferences(QStringView aBlanks) {
        for (QChar c : aBlanks)
            fOut.Put(std::string_view(c == u' ' ? "&#32;" : c == u'\t' ? "&#9;" : c == u'\r' ? "&#13;" : "&#10;"));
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

    void PutName(const QString& aName) { fOut.SetPos(NameAt(fOut.Room(aName.size() * kMaxUtf8UnitBytes), aName)); }

    // Names are short and mostly ASCII: copied as bytes when they are.
    static char* NameAt(char* aO, const QString& aName) {
        const qsizetype n = aName.size();
        // constData: utf16() would copy a kept name, which refers to the name table as a literal does
        const char16_t* p = reinterpret_cast<const char16_t*>(aName.constData());
        for (qsizetype i = 0; i < n; ++i) {
            if (p[i] >= 0x80 || p[i] < 0x20) return WriteXmlUtf8(aO, aName);
            aO[i] = static_cast<char>(p[i]);
        }
        return aO + n;
    }

    // Values up to this size are written with room for their worst case.
    static constexpr qsizetype kShortValue = 4096;

    void PutEOL() { fOut.Put(fEOL); }

    void Indent(int32_t aLevel) {
        if (aLevel <= 0) return;
        fOut.Put(std::string_view(fIndents).substr(0, static_cast<size_t>(std::min(aLevel, kMaxIndentLevel)) * fIndentSize));
    }

    TXmlOut& fOut;
    std::string fEOL;
    std::string fIndents; // the indent repeated for the deepest indented level
    size_t fIndentSize;
    std::vector<TFrame> fStack;
    TWritableCheck fCheck;
};

} // namespace

void CheckXmlLimits(const ILyxXmlNodesPtr& aNodes, const TXmlLimits& aLimits) {
    CheckAssigned(aNodes, QStringLiteral("CheckXmlLimits"), QStringLiteral("aNodes"));
    // Counted as the reader counts the text: every node and attribute, each
    // node at its level (the top level is 1). An empty text that is an
    // element's only child is written as nothing.
    const int64_t maxNodes = aLimits.MaxNodes > 0 ? aLimits.MaxNodes : std::numeric_limits<int64_t>::max();
    const int32_t maxDepth = aLimits.MaxDepth > 0 ? aLimits.MaxDepth : std::numeric_limits<int32_t>::max();
    int64_t count = 0;
    struct TLevel {
        std::span<const ILyxXmlNodePtr> Items;
        size_t Next;
    };
    std::vector<TLevel> stack{{NodesImpl(*aNodes).Items(), 0}};
    while (!stack.empty()) {
        TLevel& level = stack.back();
        if (level.Next == level.Items.size()) {
            stack.pop_back();
            continue;
        }
        const bool onlyChild = stack.size() > 1 && level.Items.size() == 1;
        TLyxXmlNode& node = NodeImpl(*level.Items[level.Next++]);
        if (onlyChild && TWritableCheck::IsTextKind(node) && node.ValueRef().isEmpty()) continue;
        // A text written as part of the text before it.
        if (TWritableCheck::IsTextKind(node) && level.Next >= 2 && TWritableCheck::IsTextKind(NodeImpl(*level.Items[level.Next - 2])))
            continue;
        if (static_cast<int64_t>(stack.size()) > maxDepth)
            throw ELyxXmlException(Format(QStringLiteral("XML вложен глубже %d уровней"), {aLimits.MaxDepth}));
        ++count;
        node.ForEachAttr([&](const QString&, const QString&) { ++count; });
        if (count > maxNodes) throw ELyxXmlException(Format(QStringLiteral("В XML больше %d узлов и атрибутов"), {aLimits.MaxNodes}));
        if (node.HasChildren()) stack.push_back({node.Children(), 0}); // level is not used after this
    }
}

QString AttrsToXmlText(const ILyxXmlAttributesPtr& aAttributes) {
    CheckAssigned(aAttributes, QStringLiteral("AttrsToXmlText"), QStringLiteral("aAttributes"));
    TXmlOut out;
    TXmlWriter(out, {}, {}).WriteAttributes(static_cast<TLyxXmlAttributes&>(*aAttributes));
    return out.ToString();
}

QString NodeToXmlText(const ILyxXmlNodePtr& aNode, int32_t aLevel, const QString& aEOL, const QString& aIndent) {
    CheckAssigned(aNode, QStringLiteral("NodeToXmlText"), QStringLiteral("aNode"));
    TXmlOut out;
    TXmlWriter(out, aEOL, aIndent).WriteNode(NodeImpl(*aNode), aLevel);
    return out.ToString();
}

QString ChildNodesToXmlText(const ILyxXmlNodesPtr& aNodes, int32_t aLevel, const QString& aEOL, const QString& aIndent) {
    CheckAssigned(aNodes, QStringLiteral("ChildNodesToXmlText"), QStringLiteral("aNodes"));
    TXmlOut out;
    TXmlWriter(out, aEOL, aIndent).WriteList(NodesImpl(*aNodes), aLevel);
    return out.ToString();
}

void WriteDocumentXml(TXmlOut& aOut, const ILyxXmlDocumentPtr& aDocument, const QString& aEOL, const QString& aIndent) {
    CheckAssigned(aDocument, QStringLiteral("DocumentToXmlText"), QStringLiteral("aDocument"));
    TXmlWriter(aOut, aEOL, aIndent).WriteList(NodesImpl(*aDocument->ChildNodes()), aEOL.isEmpty() ? -1 : 0);
}

QString DocumentToXmlText(const ILyxXmlDocumentPtr& aDocument, const QString& aEOL, const QString& aIndent) {
    TXmlOut out;
    WriteDocumentXml(out, aDocument, aEOL, aIndent);
    return out.ToString();
}

} // namespace dunel
