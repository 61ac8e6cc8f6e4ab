#include "foundation/xml/xmltext.h"

#include "foundation/format.h"
#include "foundation/utils.h"
#include "foundation/xml/xmlnodes.h"

#include <string_view>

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

// ---- reader ------------------------------------------------------------------------

namespace {

inline bool IsSpace(char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; }

inline char16_t FoldAZ(char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c; }

// Equal after converting the letters A to Z to lower case.
bool SameFolded(QStringView a, QStringView b) {
    if (a.size() != b.size()) return false;
    for (qsizetype i = 0; i < a.size(); ++i)
        if (FoldAZ(a[i].unicode()) != FoldAZ(b[i].unicode())) return false;
    return true;
}

// Names and short values repeat throughout a document: one shared copy each
// saves an allocation per use. A direct-mapped cache: a miss replaces the
// entry, so lookups stay O(1) whatever the document holds.
class TStringPool {
public:
    // Sized by the text, so a small text pays for a small table.
    explicit TStringPool(qsizetype aTextSize) {
        size_t count = kMinSlots;
        while (count < kMaxSlots && static_cast<qsizetype>(count * 64) < aTextSize) count *= 2;
        fSlots.resize(count);
        fMask = count - 1;
    }

    QString Get(QStringView aText) {
        if (aText.isEmpty()) return QString();
        const size_t h = Hash(aText);
        TSlot& slot = fSlots[h & fMask];
        if (slot.Hash == h && QStringView(slot.Text) == aText) return slot.Text;
        slot.Hash = h;
        slot.Text = aText.toString();
        return slot.Text;
    }

private:
    static constexpr size_t kMinSlots = 16;
    static constexpr size_t kMaxSlots = 4096;
    struct TSlot {
        size_t Hash = 0;
        QString Text;
    };
    static size_t Hash(QStringView s) {
        size_t h = 14695981039346656037ull; // FNV-1a over the code units
        for (const QChar c : s) h = (h ^ c.unicode()) * 1099511628211ull;
        return h;
    }
    std::vector<TSlot> fSlots;
    size_t fMask;
};

class TXmlParser {
public:
    TXmlParser(TLyxXmlNodes& aTop, QStringView aText, bool aStrictMode, const QStringList& aAutoCloseTagNames)
        : fText(reinterpret_cast<const char16_t*>(aText.utf16())), fSize(aText.size()), fStrict(aStrictMode),
          fAutoClose(aAutoCloseTagNames), fTop(aTop), fPool(aText.size()), fArena(static_cast<size_t>(aText.size()) * 4) {
        fStack.push_back({nullptr, 0, aTop.weak_from_this(), false});
    }

    void Run() {
        try {
            Scan();
        } catch (...) {
            CloseAll(); // the list keeps what was read
            throw;
        }
        CloseAll();
    }

private:
    // An open element (or the list being filled, at the bottom). Its
    // children wait in fPending from Start on until it is closed, so each
    // gets an array of the right size at once.
    struct TOpen {
        TLyxXmlNode* Node;
        size_t Start;
        std::weak_ptr<TInterfacedObject> Up; // for its children
        bool UpIsNode;
    };

    void Scan() {
        qsizetype pending = 0;
        qsizetype pos = 0;
        for (;;) {
            const qsizetype lt = Find(u'<', pos);
            if (lt < 0) break;
            TextNode(pending, lt);
            if (lt == fSize - 1) return; // a final "<" ends the text
            const char16_t next = fText[lt + 1];
            if (next == u'!') {
                if (At(lt + 2, u"[CDATA[")) pos = CData(lt + 9);
                else if (At(lt + 2, u"--")) pos = Comment(lt + 4);
                else pos = Declaration(lt + 2);
            } else if (next == u'?') {
                pos = Instruction(lt + 2);
            } else {
                pos = Tag(lt + 1);
            }
            pending = pos;
        }
        TextNode(pending, fSize);
    }

    QStringView View(qsizetype from, qsizetype to) const { return QStringView(fText + from, to - from); }

    qsizetype Find(char16_t c, qsizetype from) const {
        if (from >= fSize) return -1;
        const qsizetype i = View(from, fSize).indexOf(QChar(c));
        return i < 0 ? -1 : from + i;
    }

    qsizetype Find(std::u16string_view s, qsizetype from) const {
        if (from >= fSize) return -1;
        const qsizetype i = View(from, fSize).indexOf(QStringView(s.data(), static_cast<qsizetype>(s.size())));
        return i < 0 ? -1 : from + i;
    }

    bool At(qsizetype pos, std::u16string_view s) const {
        return pos + static_cast<qsizetype>(s.size()) <= fSize && std::u16string_view(fText + pos, s.size()) == s;
    }

    // A node for the current parent; the reference stays valid until the
    // next node is added.
    const ILyxXmlNodePtr& AddNode(TNodeType aKind, QString aValue) {
        const TOpen& parent = fStack.back();
        return fPending.emplace_back(std::allocate_shared<TLyxXmlNode>(TXmlArenaAllocator<TLyxXmlNode>(fArena), parent.Up,
                                                                        parent.UpIsNode, aKind, std::move(aValue)));
    }

    void Close() {
        TOpen& open = fStack.back();
        const auto first = fPending.begin() + static_cast<std::ptrdiff_t>(open.Start);
        if (open.Node) {
            open.Node->SetChildren(TLyxXmlNode::TChildArray::MoveFrom(first, fPending.end(), &fArena));
        } else {
            std::vector<ILyxXmlNodePtr>& items = fTop.RawItems();
            items.insert(items.end(), std::make_move_iterator(first), std::make_move_iterator(fPending.end()));
        }
        fPending.resize(open.Start);
        fStack.pop_back();
    }

    void CloseAll() {
        while (!fStack.empty()) Close();
    }

    void TextNode(qsizetype from, qsizetype to) {
        while (from < to && IsSpace(fText[from])) ++from;
        while (to > from && IsSpace(fText[to - 1])) --to;
        if (from < to) AddNode(ntText, UnescapeXmlText(View(from, to)));
    }

    // Returns the position after the section.
    qsizetype CData(qsizetype start) {
        int depth = 1;
        qsizetype p = start;
        while (p < fSize) {
            const char16_t c = fText[p];
            if (c == u'<' && At(p, u"<![CDATA[")) {
                ++depth;
                p += 9;
                continue;
            }
            if (c == u']' && At(p, u"]]>")) {
                --depth;
                p += 2; // on the ">"
                if (depth == 0) break;
            }
            ++p;
        }
        const qsizetype stop = depth == 0 ? p : fSize;
        QStringView contents = View(start, stop);
        if (contents.endsWith(u"]]")) contents.chop(2);
        AddNode(ntCData, contents.toString());
        return depth == 0 ? stop + 1 : fSize;
    }

    qsizetype Comment(qsizetype start) {
        const qsizetype close = Find(u"-->", start);
        QStringView contents = View(start, close < 0 ? fSize : close + 2);
        if (contents.endsWith(u"--")) contents.chop(2);
        AddNode(ntComment, contents.toString());
        return close < 0 ? fSize : close + 3;
    }

    qsizetype Declaration(qsizetype start) {
        const qsizetype gt = Find(u'>', start);
        AddNode(ntDocType, View(start, gt < 0 ? fSize : gt).toString());
        return gt < 0 ? fSize : gt + 1;
    }

    qsizetype Instruction(qsizetype start) {
        const qsizetype gt = Find(u'>', start);
        QStringView contents = View(start, gt < 0 ? fSize : gt);
        if (contents.endsWith(u'?')) contents.chop(1);
        StartTag(contents, ntDocInfo);
        return gt < 0 ? fSize : gt + 1;
    }

    qsizetype Tag(qsizetype start) {
        const qsizetype gt = Find(u'>', start);
        QStringView contents = View(start, gt < 0 ? fSize : gt);
        if (contents.startsWith(u'/')) {
            CloseTag(contents.sliced(1));
        } else {
            const bool empty = contents.endsWith(u'/');
            if (empty) contents.chop(1);
            const ILyxXmlNodePtr& node = StartTag(contents, ntElement);
            if (!empty && !IsAutoClose(NodeImpl(*node).ValueRef())) Open(NodeImpl(*node));
        }
        return gt < 0 ? fSize : gt + 1;
    }

    // An element or declaration from its name and attribute text.
    const ILyxXmlNodePtr& StartTag(QStringView contents, TNodeType aKind) {
        qsizetype nameEnd = 0;
        while (nameEnd < contents.size() && !IsSpace(contents[nameEnd].unicode())) ++nameEnd;
        const ILyxXmlNodePtr& node = AddNode(aKind, fPool.Get(contents.left(nameEnd)));
        if (nameEnd + 1 < contents.size()) Attributes(NodeImpl(*node), contents.sliced(nameEnd + 1));
        return node;
    }

    // Pieces split at white space outside double quotes; name before the
    // first "=", the value after it, unquoted and unescaped. One pass over
    // the characters finds the pieces, their "=" and any "&".
    void Attributes(TLyxXmlNode& aNode, QStringView text) {
        fAttrs.clear();
        const char16_t* t = reinterpret_cast<const char16_t*>(text.utf16());
        const qsizetype n = text.size();
        qsizetype i = 0;
        for (;;) {
            while (i < n && IsSpace(t[i])) ++i;
            if (i >= n) break;
            const qsizetype start = i;
            qsizetype eq = -1;
            qsizetype amp = -1;
            bool quoted = false;
            for (; i < n; ++i) {
                const char16_t c = t[i];
                if (c == u'"') quoted = !quoted;
                else if (!quoted && IsSpace(c)) break;
                else if (c == u'=' && eq < 0) eq = i;
                else if (c == u'&') amp = i;
            }
            qsizetype from = eq < 0 ? start : eq + 1;
            qsizetype to = i;
            if (to - from >= 2 && t[from] == u'"' && t[to - 1] == u'"') {
                ++from;
                --to;
            }
            const QStringView value(t + from, to - from);
            fAttrs.push_back({eq < 0 ? QString() : fPool.Get(QStringView(t + start, eq - start)),
                              amp >= from ? UnescapeXmlText(value)
                                          : value.size() <= kPooledValue ? fPool.Get(value) : value.toString()});
        }
        if (!fAttrs.empty())
            aNode.SetAttrArray(TLyxXmlNode::TAttrArray::MoveFrom(fAttrs.begin(), fAttrs.end(), &fArena));
    }

    bool IsAutoClose(const QString& aName) const {
        for (const QString& name : fAutoClose)
            if (SameFolded(name, aName)) return true;
        return false;
    }

    void Open(TLyxXmlNode& aNode) {
        if (fStack.size() > static_cast<size_t>(kXmlMaxDepth)) // the list itself is the first entry
            throw ELyxXmlParsingError(
                Format(QStringLiteral("Слишком глубокая вложенность тегов: больше %d уровней"), {kXmlMaxDepth}));
        bool upIsNode;
        std::weak_ptr<TInterfacedObject> up = aNode.ChildUpLink(upIsNode);
        fStack.push_back({&aNode, fPending.size(), std::move(up), upIsNode});
    }

    void CloseTag(QStringView aName) {
        const size_t open = fStack.size() - 1; // elements open above the list
        if (fStrict) {
            if (open == 0)
                throw ELyxXmlParsingError(Format(QStringLiteral("Нет ранее открытого тега \"%s\""), {aName.toString()}));
            const QString& name = fStack.back().Node->ValueRef();
            if (!SameFolded(name, aName))
                throw ELyxXmlParsingError(Format(QStringLiteral("Закрывающий тег должен быть \"%s\", а найден \"%s\""),
                                                 {name, aName.toString()}));
            Close();
            return;
        }
        for (size_t i = fStack.size(); i-- > 1;) {
            if (SameFolded(fStack[i].Node->ValueRef(), aName)) {
                while (fStack.size() > i) Close();
                return;
            }
        }
    }

    static constexpr qsizetype kPooledValue = 8;

    const char16_t* fText;
    qsizetype fSize;
    bool fStrict;
    const QStringList& fAutoClose;
    TLyxXmlNodes& fTop;
    std::vector<TOpen> fStack;
    std::vector<ILyxXmlNodePtr> fPending;
    std::vector<TXmlAttr> fAttrs; // the attributes of the tag being read
    TStringPool fPool;
    TXmlArena fArena;
};

} // namespace

void ParseXmlText(const ILyxXmlNodesPtr& aNodes, QStringView aText, bool aStrictMode, const QStringList& aAutoCloseTagNames) {
    CheckAssigned(aNodes, QStringLiteral("ParseXmlText"), QStringLiteral("aNodes"));
    aNodes->Clear();
    TXmlParser(NodesImpl(*aNodes), aText, aStrictMode, aAutoCloseTagNames).Run();
}

void LoadNodeFromXmlText(const ILyxXmlNodePtr& aNode, const QString& aText, bool aStrictMode,
                         const QStringList& aAutoCloseTagNames) {
    CheckAssigned(aNode, QStringLiteral("LoadNodeFromXmlText"), QStringLiteral("aNode"));
    if (aText.isEmpty()) {
        aNode->Clear();
        return;
    }
    const auto nodes = std::make_shared<TLyxXmlNodes>();
    ParseXmlText(nodes, aText, aStrictMode, aAutoCloseTagNames);
    if (nodes->Items().empty()) aNode->Clear();
    else NodeImpl(*aNode).TakeContent(NodeImpl(*nodes->Items().front())); // the parsed node is nobody else's
}

} // namespace dunel
