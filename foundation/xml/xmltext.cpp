#include "foundation/xml/xmltext.h"

#include "foundation/format.h"
#include "foundation/utils.h"
#include "foundation/xml/xmlnodes.h"

#include <QHashFunctions>
#include <string_view>
#include <unordered_map>

namespace dunel {

// ---- writer ------------------------------------------------------------------------

namespace {

// Lays a tree out without recursion: an element with children opens a
// frame on an explicit stack, and its closing tag is written when the frame
// runs out of children.
class TXmlWriter {
public:
    TXmlWriter(QString& aOut, QStringView aEOL, QStringView aIndent) : fOut(aOut), fEOL(aEOL), fIndent(aIndent) {}

    void WriteNode(TLyxXmlNode& aNode, int32_t aLevel) {
        if (Open(aNode, aLevel, false)) Run();
    }

    void WriteList(TLyxXmlNodes& aList, int32_t aLevel) {
        fStack.push_back({&aList.Items(), 0, aLevel, nullptr, 0, false});
        Run();
    }

    void WriteAttributes(TLyxXmlAttributes& aAttributes) {
        bool first = true;
        for (const ILyxXmlAttributePtr& item : aAttributes.RawItems()) {
            const TLyxXmlAttribute& attr = AttrImpl(*item);
            if (!first) fOut += u' ';
            first = false;
            fOut += attr.NameRef();
            fOut += u"=\"";
            AppendEscapedXml(fOut, attr.ValueRef());
            fOut += u'"';
        }
    }

private:
    struct TFrame {
        const std::vector<ILyxXmlNodePtr>* Items;
        size_t Next;
        int32_t Level;          // of the items; negative: one line
        TLyxXmlNode* Element;   // whose closing tag follows the items
        int32_t ElementLevel;
        bool ElementIsItem;     // the element is itself an item of a list
    };

    void Run() {
        while (!fStack.empty()) {
            TFrame& frame = fStack.back();
            if (frame.Next == frame.Items->size()) {
                const TFrame done = frame;
                fStack.pop_back();
                if (done.Element) {
                    if (done.ElementLevel >= 0) Indent(done.ElementLevel);
                    fOut += u"</";
                    fOut += done.Element->ValueRef();
                    fOut += u'>';
                    if (done.ElementIsItem && done.ElementLevel >= 0) fOut += fEOL;
                }
                continue;
            }
            TLyxXmlNode& node = NodeImpl(*(*frame.Items)[frame.Next++]);
            const int32_t level = frame.Level; // frame may move when Open pushes
            if (level >= 0) Indent(level);
            if (!Open(node, level, true) && level >= 0) fOut += fEOL;
        }
    }

    // Writes a node whole, or the start of an element with children and
    // pushes the frame of its children (returns true).
    bool Open(TLyxXmlNode& aNode, int32_t aLevel, bool aIsItem) {
        switch (aNode.Kind()) {
        case ntElement:
            fOut += u'<';
            TagText(aNode);
            if (!aNode.HasChildren()) {
                fOut += u"/>";
                return false;
            }
            if (TLyxXmlNode* text = aNode.TextChild()) {
                fOut += u'>';
                Open(*text, aLevel, false);
                fOut += u"</";
                fOut += aNode.ValueRef();
                fOut += u'>';
                return false;
            }
            fOut += u'>';
            if (aLevel >= 0) fOut += fEOL;
            fStack.push_back({&aNode.ChildList()->Items(), 0, aLevel >= 0 ? aLevel + 1 : -1, &aNode, aLevel, aIsItem});
            return true;
        case ntComment:
            fOut += u"<!--";
            fOut += aNode.ValueRef();
            fOut += u"-->";
            return false;
        case ntDocInfo:
            fOut += u"<?";
            TagText(aNode);
            fOut += u"?>";
            return false;
        case ntCData:
            fOut += u"<![CDATA[";
            fOut += aNode.ValueRef();
            fOut += u"]]>";
            return false;
        case ntDocType:
            fOut += u"<!";
            fOut += aNode.ValueRef();
            fOut += u'>';
            return false;
        case ntText:
        case ntUnknown:
            break;
        }
        AppendEscapedXml(fOut, aNode.ValueRef());
        return false;
    }

    void TagText(TLyxXmlNode& aNode) {
        fOut += aNode.ValueRef();
        if (aNode.HasAttrs()) {
            fOut += u' ';
            WriteAttributes(*aNode.AttrList());
        }
    }

    void Indent(int32_t aLevel) {
        if (aLevel <= 0 || fIndent.isEmpty()) return;
        const qsizetype need = aLevel * fIndent.size();
        while (fIndents.size() < need) fIndents += fIndent;
        fOut += QStringView(fIndents).left(need);
    }

    QString& fOut;
    QStringView fEOL;
    QStringView fIndent;
    QString fIndents; // the indent repeated as often as the deepest level needs
    std::vector<TFrame> fStack;
};

} // namespace

QString AttrsToXmlText(const ILyxXmlAttributesPtr& aAttributes) {
    CheckAssigned(aAttributes, QStringLiteral("AttrsToXmlText"), QStringLiteral("aAttributes"));
    QString out;
    TXmlWriter(out, {}, {}).WriteAttributes(static_cast<TLyxXmlAttributes&>(*aAttributes));
    return out;
}

QString NodeToXmlText(const ILyxXmlNodePtr& aNode, int32_t aLevel, const QString& aEOL, const QString& aIndent) {
    CheckAssigned(aNode, QStringLiteral("NodeToXmlText"), QStringLiteral("aNode"));
    QString out;
    TXmlWriter(out, aEOL, aIndent).WriteNode(NodeImpl(*aNode), aLevel);
    return out;
}

QString ChildNodesToXmlText(const ILyxXmlNodesPtr& aNodes, int32_t aLevel, const QString& aEOL, const QString& aIndent) {
    CheckAssigned(aNodes, QStringLiteral("ChildNodesToXmlText"), QStringLiteral("aNodes"));
    QString out;
    TXmlWriter(out, aEOL, aIndent).WriteList(NodesImpl(*aNodes), aLevel);
    return out;
}

QString DocumentToXmlText(const ILyxXmlDocumentPtr& aDocument, const QString& aEOL, const QString& aIndent) {
    CheckAssigned(aDocument, QStringLiteral("DocumentToXmlText"), QStringLiteral("aDocument"));
    return ChildNodesToXmlText(aDocument->ChildNodes(), aEOL.isEmpty() ? -1 : 0, aEOL, aIndent);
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
// saves an allocation per use.
class TStringPool {
public:
    QString Get(QStringView aText) {
        if (aText.isEmpty()) return QString();
        const auto it = fMap.find(Key(aText));
        if (it != fMap.end()) return it->second;
        QString text = aText.toString();
        if (fMap.size() < kMaxEntries) fMap.emplace(Key(text), text);
        return text;
    }

private:
    static constexpr size_t kMaxEntries = 16384;
    struct THash {
        size_t operator()(std::u16string_view k) const noexcept {
            return qHash(QStringView(k.data(), static_cast<qsizetype>(k.size())));
        }
    };
    static std::u16string_view Key(QStringView v) {
        return {reinterpret_cast<const char16_t*>(v.utf16()), static_cast<size_t>(v.size())};
    }
    // Keys view the characters of the stored strings, which never change.
    std::unordered_map<std::u16string_view, QString, THash> fMap;
};

class TXmlParser {
public:
    TXmlParser(TLyxXmlNodes& aTop, QStringView aText, bool aStrictMode, const QStringList& aAutoCloseTagNames)
        : fText(reinterpret_cast<const char16_t*>(aText.utf16())), fSize(aText.size()), fStrict(aStrictMode),
          fAutoClose(aAutoCloseTagNames), fTop{&aTop, aTop.WeakSelf(), nullptr} {}

    void Run() {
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

private:
    struct TParent {
        TLyxXmlNodes* List;
        std::weak_ptr<ILyxXmlNodes> ListWeak;
        TLyxXmlNode* Node; // null for the list being filled
    };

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

    TParent& Current() { return fStack.empty() ? fTop : fStack.back(); }

    // A node appended to the current parent; the reference stays valid
    // until the next node is added to that parent.
    const ILyxXmlNodePtr& AddNode(TNodeType aKind, QString aValue) {
        TParent& parent = Current();
        std::vector<ILyxXmlNodePtr>& items = parent.List->RawItems();
        items.push_back(std::make_shared<TLyxXmlNode>(parent.ListWeak, aKind, std::move(aValue)));
        return items.back();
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
            if (!empty && !IsAutoClose(NodeImpl(*node).ValueRef())) Push(node);
        }
        return gt < 0 ? fSize : gt + 1;
    }

    // An element or declaration from its name and attribute text.
    const ILyxXmlNodePtr& StartTag(QStringView contents, TNodeType aKind) {
        qsizetype nameEnd = 0;
        while (nameEnd < contents.size() && !IsSpace(contents[nameEnd].unicode())) ++nameEnd;
        const ILyxXmlNodePtr& node = AddNode(aKind, fPool.Get(contents.left(nameEnd)));
        if (nameEnd + 1 < contents.size()) Attributes(node, contents.sliced(nameEnd + 1));
        return node;
    }

    // Pieces split at white space outside double quotes; name before the
    // first "=", the value after it, unquoted and unescaped.
    void Attributes(const ILyxXmlNodePtr& aNode, QStringView text) {
        fPairs.clear();
        const qsizetype n = text.size();
        qsizetype i = 0;
        for (;;) {
            while (i < n && IsSpace(text[i].unicode())) ++i;
            if (i >= n) break;
            const qsizetype start = i;
            bool quoted = false;
            for (; i < n; ++i) {
                const char16_t c = text[i].unicode();
                if (c == u'"') quoted = !quoted;
                else if (!quoted && IsSpace(c)) break;
            }
            const QStringView piece = text.mid(start, i - start);
            const qsizetype eq = piece.indexOf(u'=');
            QStringView value = eq < 0 ? piece : piece.sliced(eq + 1);
            if (value.size() >= 2 && value.front() == u'"' && value.back() == u'"') value = value.mid(1, value.size() - 2);
            fPairs.emplace_back(eq < 0 ? QString() : fPool.Get(piece.left(eq)),
                                value.size() <= kPooledValue && !value.contains(u'&') ? fPool.Get(value)
                                                                                      : UnescapeXmlText(value));
        }
        if (fPairs.empty()) return;
        TLyxXmlAttributes& attrs = NodeImpl(*aNode).EnsureAttrList(aNode);
        const std::weak_ptr<ILyxXmlAttributes> owner = attrs.WeakSelf();
        std::vector<ILyxXmlAttributePtr>& items = attrs.RawItems();
        items.reserve(fPairs.size());
        for (auto& [name, value] : fPairs)
            items.push_back(std::make_shared<TLyxXmlAttribute>(owner, std::move(name), std::move(value)));
    }

    bool IsAutoClose(const QString& aName) const {
        for (const QString& name : fAutoClose)
            if (SameFolded(name, aName)) return true;
        return false;
    }

    void Push(const ILyxXmlNodePtr& aNode) {
        if (fStack.size() >= static_cast<size_t>(kXmlMaxDepth))
            throw ELyxXmlParsingError(
                Format(QStringLiteral("Слишком глубокая вложенность тегов: больше %d уровней"), {kXmlMaxDepth}));
        TLyxXmlNode& node = NodeImpl(*aNode);
        TLyxXmlNodes& list = node.EnsureChildList(aNode);
        fStack.push_back({&list, list.WeakSelf(), &node});
    }

    void CloseTag(QStringView aName) {
        if (fStrict) {
            if (fStack.empty())
                throw ELyxXmlParsingError(Format(QStringLiteral("Нет ранее открытого тега \"%s\""), {aName.toString()}));
            const QString& open = fStack.back().Node->ValueRef();
            if (!SameFolded(open, aName))
                throw ELyxXmlParsingError(Format(QStringLiteral("Закрывающий тег должен быть \"%s\", а найден \"%s\""),
                                                 {open, aName.toString()}));
            fStack.pop_back();
            return;
        }
        for (size_t i = fStack.size(); i-- > 0;) {
            if (SameFolded(fStack[i].Node->ValueRef(), aName)) {
                fStack.resize(i);
                return;
            }
        }
    }

    static constexpr qsizetype kPooledValue = 16;

    const char16_t* fText;
    qsizetype fSize;
    bool fStrict;
    const QStringList& fAutoClose;
    TParent fTop;
    std::vector<TParent> fStack;
    TStringPool fPool;
    std::vector<std::pair<QString, QString>> fPairs;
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
