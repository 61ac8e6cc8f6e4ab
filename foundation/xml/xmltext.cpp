#include "foundation/xml/xmltext.h"

#include "foundation/format.h"
#include "foundation/utils.h"
#include "foundation/xml/xmlnodes.h"
#include "foundation/xml/xmlwritable.h"

#include <limits>
#include <span>
#include <unordered_map>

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

// ---- the XML form: what XML 1.0 with namespaces holds -------------------------------

enum class TNameKind : uint8_t { Element, Attribute, Instruction };

constexpr bool IsNameStartCode(char32_t aC) {
    if (aC < 0x80) return (aC >= 'A' && aC <= 'Z') || (aC >= 'a' && aC <= 'z') || aC == '_';
    return (aC >= 0xC0 && aC <= 0xD6) || (aC >= 0xD8 && aC <= 0xF6) || (aC >= 0xF8 && aC <= 0x2FF) ||
           (aC >= 0x370 && aC <= 0x37D) || (aC >= 0x37F && aC <= 0x1FFF) || (aC >= 0x200C && aC <= 0x200D) ||
           (aC >= 0x2070 && aC <= 0x218F) || (aC >= 0x2C00 && aC <= 0x2FEF) || (aC >= 0x3001 && aC <= 0xD7FF) ||
           (aC >= 0xF900 && aC <= 0xFDCF) || (aC >= 0xFDF0 && aC <= 0xFFFD) || (aC >= 0x10000 && aC <= 0xEFFFF);
}

constexpr bool IsNameCode(char32_t aC) {
    if (aC < 0x80) return IsNameStartCode(aC) || (aC >= '0' && aC <= '9') || aC == '-' || aC == '.';
    return IsNameStartCode(aC) || aC == 0xB7 || (aC >= 0x300 && aC <= 0x36F) || (aC >= 0x203F && aC <= 0x2040);
}

// The character at aIndex and the units it takes (a lone surrogate is one
// unit that no name holds).
char32_t CodeAt(QStringView aText, qsizetype aIndex, qsizetype& aUnits) {
    const QChar c = aText[aIndex];
    aUnits = 1;
    if (c.isHighSurrogate() && aIndex + 1 < aText.size() && aText[aIndex + 1].isLowSurrogate()) {
        aUnits = 2;
        return QChar::surrogateToUcs4(c, aText[aIndex + 1]);
    }
    return c.isSurrogate() ? 0 : c.unicode();
}

// Names XML keeps for itself: instructions beginning with "xml" (the
// declaration aside), and "xmlns", which would declare a namespace.
bool IsReservedName(QStringView aName, TNameKind aKind) {
    switch (aKind) {
    case TNameKind::Instruction:
        return aName.size() >= 3 && aName.first(3).compare(QLatin1String("xml"), Qt::CaseInsensitive) == 0;
    case TNameKind::Attribute:
        return aName == u"xmlns";
    case TNameKind::Element:
        break;
    }
    return false;
}

// An XML name without ":" (which namespaces give a meaning), not reserved.
bool IsXmlFormName(QStringView aName, TNameKind aKind) {
    if (aName.isEmpty()) return false;
    qsizetype units = 1;
    for (qsizetype i = 0; i < aName.size(); i += units) {
        const char32_t c = CodeAt(aName, i, units);
        if (!(i == 0 ? IsNameStartCode(c) : IsNameCode(c))) return false;
    }
    return !IsReservedName(aName, aKind);
}

// The name as it is written when it is no XML name: each character XML does
// not allow there becomes "_", one that may stand in a name but not begin it
// gets "_" in front, and so does a reserved name; an empty name is "_". The
// result is an XML name, written the same again.
QString XmlFormName(QStringView aName, TNameKind aKind) {
    QString out;
    qsizetype units = 1;
    for (qsizetype i = 0; i < aName.size(); i += units) {
        const char32_t c = CodeAt(aName, i, units);
        if (out.isEmpty() && !IsNameStartCode(c)) {
            out += u'_';
            if (!IsNameCode(c)) continue;
        } else if (!IsNameCode(c)) {
            out += u'_';
            continue;
        }
        out += aName.sliced(i, units);
    }
    if (out.isEmpty()) out = QStringLiteral("_");
    if (IsReservedName(out, aKind)) out.prepend(u'_');
    return out;
}

// A comment as XML takes it: no "--" inside, no "-" at its end; a blank
// goes between the hyphens.
bool IsXmlFormComment(QStringView aText) { return !aText.contains(u"--") && !aText.endsWith(u'-'); }

QString XmlFormComment(QStringView aText) {
    QString out;
    out.reserve(aText.size() + 2);
    for (const QChar c : aText) {
        if (c == u'-' && out.endsWith(u'-')) out += u' ';
        out += c;
    }
    if (out.endsWith(u'-')) out += u' ';
    return out;
}

// A section that reads back as itself, for XML (which ends it at the first
// "]]>") and for the reader (which counts the sections within it).
bool IsXmlFormCData(QStringView aText) { return !aText.contains(u"]]>") && !aText.contains(u"<![CDATA["); }

// The one declaration a document without a type definition of its own
// holds: "DOCTYPE" and the name of its root.
bool IsXmlFormDocType(QStringView aText) {
    constexpr QStringView kDocType = u"DOCTYPE";
    if (!aText.startsWith(kDocType) || aText.size() == kDocType.size() || !IsXmlSpace(aText[kDocType.size()])) return false;
    const QStringView rest = aText.sliced(kDocType.size());
    qsizetype from = 0, to = rest.size();
    while (from < to && IsXmlSpace(rest[from])) ++from;
    while (to > from && IsXmlSpace(rest[to - 1])) --to;
    return IsXmlFormName(rest.sliced(from, to - from), TNameKind::Element);
}

// The XML declaration as XML takes it: version 1.0, then optionally the
// encoding the writer writes (UTF-8) and "standalone".
bool IsXmlDeclaration(TLyxXmlNode& aNode) {
    if (aNode.Kind() != ntDocInfo || aNode.ValueRef() != u"xml") return false;
    int step = 0;
    bool valid = true;
    aNode.ForEachAttr([&](const QString& aName, const QString& aValue) {
        if (!valid) return;
        if (step == 0) {
            valid = aName == u"version" && aValue == u"1.0";
            step = 1;
        } else if (step == 1 && aName == u"encoding") {
            valid = aValue.compare(QLatin1String("utf-8"), Qt::CaseInsensitive) == 0;
            step = 2;
        } else if (aName == u"standalone") {
            valid = aValue == u"yes" || aValue == u"no";
            step = 3;
        } else {
            valid = false;
        }
    });
    return valid && step > 0;
}

// Names are short: compared at once, the same shared text first.
inline bool SameName(const QString& aA, const QString& aB) {
    const qsizetype n = aA.size();
    if (n != aB.size()) return false;
    const QChar* a = aA.constData();
    const QChar* b = aB.constData();
    if (a == b) return true;
    for (qsizetype i = 0; i < n; ++i)
        if (a[i] != b[i]) return false;
    return true;
}

// Texts, and sections that cannot stay sections: written as text, those
// side by side as one.
bool IsWrittenAsText(TLyxXmlNode& aNode) {
    const TNodeType kind = aNode.Kind();
    return kind == ntText || kind == ntUnknown || (kind == ntCData && !IsXmlFormCData(aNode.ValueRef()));
}

// What the text form cannot hold at all: refused before anything is
// handed on, so that a saved file always reads back.
class TWritableCheck {
public:
    static void CheckNode(TLyxXmlNode& aNode) {
        const QString& value = aNode.ValueRef();
        switch (aNode.Kind()) {
        case ntComment:
            if (value.contains(u"-->")) RaiseUnwritable("Комментарий", value);
            break;
        case ntDocType:
            if (value.contains(u'>') || value.startsWith(u"--") || value.startsWith(u"[CDATA[")) RaiseUnwritable("Объявление", value);
            break;
        default:
            break;
        }
        if (aNode.Kind() != ntElement && aNode.Kind() != ntDocInfo) {
            if (aNode.HasAttrs()) throw ELyxXmlException(QStringLiteral("Атрибуты в XML бывают только у элементов и объявлений"));
            if (aNode.HasChildren()) throw ELyxXmlException(QStringLiteral("Дочерние узлы в XML бывают только у элементов"));
        }
    }

    [[noreturn]] static void RaiseEmptyText() {
        throw ELyxXmlException(QStringLiteral("Пустой текст записывается в XML только как единственный дочерний узел элемента"));
    }

    // The name of an element or instruction as it is written: itself, or
    // its XML form. Refused: what the reader would split or take for other
    // markup (a blank, ">", an element's "/", "!" or "?" first).
    [[gnu::always_inline]] const QString& TagName(const TLyxXmlNode& aNode, TNameKind aKind) {
        const QString& name = aNode.ValueRef();
        return Seen(name, aKind) ? name : NewTagName(aNode, aKind);
    }

    // An attribute's name as it is written. aPlain: false for a name with
    // a quote, blank, "=" or ">", which CheckAttributes judges with the
    // names beside it.
    [[gnu::always_inline]] const QString& AttrName(const QString& aName, bool& aPlain) {
        aPlain = true;
        return Seen(aName, TNameKind::Attribute) ? aName : NewAttrName(aName, aPlain);
    }

    // The names of a tag of which some are not plain: the reader splits
    // attributes at blanks outside double quotes and takes the name up to
    // the first "=", so names it could not have read are refused.
    template <typename ForEach>
    void CheckAttributes(ForEach&& aForEach) {
        aForEach([&](const QString& aName, const QString&) {
            if (aName.contains(u'=') || aName.contains(u'>')) RaiseUnwritable("Имя атрибута", aName);
        });
        if (const QString* misquoted = MisquotedXmlAttrName(aForEach)) RaiseUnwritable("Имя атрибута", *misquoted);
    }

private:
    [[gnu::noinline]] const QString& NewTagName(const TLyxXmlNode& aNode, TNameKind aKind) {
        const QString& name = aNode.ValueRef();
        if (aNode.Kind() == ntElement && !name.isEmpty() && (name.front() == u'/' || name.front() == u'!' || name.front() == u'?'))
            RaiseUnwritable("Имя элемента", name);
        if (HasSpaceOr(name, u">")) RaiseUnwritable("Имя элемента", name);
        return Named(name, aKind);
    }

    [[gnu::noinline]] const QString& NewAttrName(const QString& aName, bool& aPlain) {
        aPlain = !HasSpaceOr(aName, u"\"=>");
        return Named(aName, TNameKind::Attribute);
    }

    // Names are few and shared, so a name written as it is is looked at
    // once; the record is by the name's text.
    [[gnu::always_inline]] bool Seen(const QString& aName, TNameKind aKind) const {
        if (aName.isEmpty()) return false;
        const auto key = reinterpret_cast<uintptr_t>(aName.constData());
        // Kept names lie side by side, a few bytes apart: all bits count.
        const TSeen& seen = fSeen[static_cast<size_t>(aKind)][(key * 0x9E3779B97F4A7C15ull) >> 58];
        return seen.Data == key && seen.Size == aName.size();
    }

    const QString& Named(const QString& aName, TNameKind aKind) {
        if (IsXmlFormName(aName, aKind)) {
            if (!aName.isEmpty()) {
                const auto key = reinterpret_cast<uintptr_t>(aName.constData());
                fSeen[static_cast<size_t>(aKind)][(key * 0x9E3779B97F4A7C15ull) >> 58] = {key, aName.size()};
            }
            return aName;
        }
        // Rare: the names of damaged files. Kept for the whole write, so
        // that a name is written the same each time.
        std::unordered_map<QString, QString>& renamed = fRenamed[static_cast<size_t>(aKind)];
        auto it = renamed.find(aName);
        if (it == renamed.end()) it = renamed.emplace(aName, XmlFormName(aName, aKind)).first;
        return it->second;
    }

    struct TSeen {
        uintptr_t Data = 0;
        qsizetype Size = 0;
    };
    static constexpr size_t kSeen = 64; // the hash above gives 6 bits
    TSeen fSeen[3][kSeen];
    std::unordered_map<QString, QString> fRenamed[3];
};

// Lines deeper than this are indented as at this level: an indent that kept
// growing would make the text of a deep tree grow with the square of its
// depth. The reader trims the indent, so the tree reads back the same.
constexpr int32_t kMaxIndentLevel = 64;

// Lays a tree out without recursion, as UTF-8: an element with children
// opens a frame on an explicit stack, and its closing tag is written when
// the frame runs out of children. Each node is checked as it is written.
// With kCount nothing is written: the nodes and attributes that would be
// are counted against limits at the levels the reader meets them, so that
// the check and the writer agree by construction.
template <bool kCount>
class TXmlWriter {
public:
    TXmlWriter(TXmlOut* aOut, QStringView aEOL, QStringView aIndent) : fOut(aOut) {
        if constexpr (!kCount) {
            const QByteArray eol = aEOL.toUtf8();
            fEOL.assign(eol.constData(), static_cast<size_t>(eol.size()));
            const QByteArray indent = aIndent.toUtf8();
            for (int32_t i = 0; i < kMaxIndentLevel; ++i) fIndents.append(indent.constData(), static_cast<size_t>(indent.size()));
            fIndentSize = static_cast<size_t>(indent.size());
        }
    }
    explicit TXmlWriter(const TXmlLimits& aLimits) : fOut(nullptr) {
        fMaxNodes = aLimits.MaxNodes > 0 ? aLimits.MaxNodes : std::numeric_limits<int64_t>::max();
        fMaxDepth = aLimits.MaxDepth > 0 ? aLimits.MaxDepth : std::numeric_limits<int32_t>::max();
        fLimits = aLimits;
    }

    // A node on its own is a list of one that belongs to no node.
    void WriteNode(const ILyxXmlNodePtr& aNode, int32_t aLevel) {
        fStack.push_back({std::span<const ILyxXmlNodePtr>(&aNode, 1), 0, aLevel, 1, nullptr, 0, true, false});
        RunWithFirstNodeUnindented();
    }

    // A list that belongs to no node is a top level: it may hold the
    // declaration first and a document type before its first element. A
    // document also holds one element and no text outside it.
    void WriteList(TLyxXmlNodes& aList, int32_t aLevel, bool aDocument = false) {
        const bool top = aDocument || !aList.Owner();
        fStack.push_back({aList.Items(), 0, aLevel, 1, nullptr, 0, top, aDocument});
        Run();
        if (aDocument && !fElementAtTop) throw ELyxXmlException(QStringLiteral("Документ без корневого элемента нельзя записать в XML"));
    }

    void WriteAttributes(TLyxXmlAttributes& aAttributes) {
        const auto forEach = [&aAttributes](auto&& aProc) {
            for (const ILyxXmlAttributePtr& item : aAttributes.RawItems()) aProc(AttrImpl(*item).NameRef(), AttrImpl(*item).ValueRef());
        };
        WriteAttributeList(forEach, 0);
    }

private:
    struct TFrame {
        std::span<const ILyxXmlNodePtr> Items;
        size_t Next;
        int32_t Level;          // of the items; negative: one line
        int32_t Depth;          // of the items as the reader counts: the top is 1
        const QString* Element; // the name in the closing tag that follows the items, or null
        int32_t ElementLevel;
        bool Top;               // a list that belongs to no node
        bool Document;
    };

    // How an element's content is written.
    enum class TContent { None, Text, Section, Children };

    // NodeToXmlText at a level: the node's own first line is not indented.
    void RunWithFirstNodeUnindented() {
        fNoIndent = true;
        Run();
    }

    void Run() {
        while (!fStack.empty()) {
            TFrame& frame = fStack.back();
            if (frame.Next == frame.Items.size()) {
                const TFrame done = frame;
                fStack.pop_back();
                if (done.Element) {
                    if (done.ElementLevel >= 0) Indent(done.ElementLevel);
                    Put("</");
                    PutName(*done.Element);
                    Put('>');
                    if (done.ElementLevel >= 0) PutEOL();
                }
                continue;
            }
            const size_t index = frame.Next;
            TLyxXmlNode& node = NodeImpl(*frame.Items[frame.Next++]);
            const int32_t level = frame.Level; // frame may move when Open pushes
            const int32_t depth = frame.Depth;
            if (IsWrittenAsText(node)) {
                // The texts side by side are one text: written as one, they
                // read back as one.
                size_t end = frame.Next;
                while (end < frame.Items.size() && IsWrittenAsText(NodeImpl(*frame.Items[end]))) ++end;
                const std::span<const ILyxXmlNodePtr> run = frame.Items.subspan(index, end - index);
                frame.Next = end;
                for (const ILyxXmlNodePtr& text : run) TWritableCheck::CheckNode(NodeImpl(*text));
                if (frame.Document) continue; // a document holds no text outside its element
                if (RunIsEmpty(run)) TWritableCheck::RaiseEmptyText();
                Counted(depth);
                if (frame.Top) fWrittenAtTop = true;
                if (level >= 0) Indent(level);
                WriteRun(run);
                if (level >= 0) PutEOL();
                continue;
            }
            // A document holds one element, and no section outside it.
            if (frame.Document && ((node.Kind() == ntElement && fElementAtTop) || node.Kind() == ntCData)) continue;
            TWritableCheck::CheckNode(node);
            if (level >= 0) Indent(level);
            const bool first = frame.Top && !fWrittenAtTop;
            if (frame.Top) fWrittenAtTop = true;
            if (!Open(node, level, depth, frame.Top, first) && level >= 0) PutEOL();
        }
    }

    // Writes a node whole, or the start of an element with children and
    // pushes the frame of its children (returns true).
    // aTop: at a top level; aFirst: nothing written before it there.
    bool Open(TLyxXmlNode& aNode, int32_t aLevel, int32_t aDepth, bool aTop, bool aFirst) {
        Counted(aDepth);
        switch (aNode.Kind()) {
        case ntElement: {
            if (aTop) fElementAtTop = true;
            const QString& name = fCheck.TagName(aNode, TNameKind::Element);
            Put('<');
            PutName(name);
            if (aNode.HasAttrs()) WriteAttributesOf(aNode, aDepth);
            const std::span<const ILyxXmlNodePtr> children = aNode.Children();
            switch (ContentOf(children)) {
            case TContent::None:
                Put("/>");
                return false;
            case TContent::Text:
                for (const ILyxXmlNodePtr& text : children) TWritableCheck::CheckNode(NodeImpl(*text));
                Counted(aDepth + 1);
                Put('>');
                WriteRun(children);
                break;
            case TContent::Section:
                TWritableCheck::CheckNode(NodeImpl(*children.front()));
                Counted(aDepth + 1);
                Put('>');
                WriteCData(NodeImpl(*children.front()).ValueRef());
                break;
            case TContent::Children:
                Put('>');
                if (aLevel >= 0) PutEOL();
                fStack.push_back({children, 0, aLevel >= 0 ? aLevel + 1 : -1, aDepth + 1, &name, aLevel, false, false});
                return true;
            }
            Put("</");
            PutName(name);
            Put('>');
            return false;
        }
        case ntComment:
            WriteComment(aNode.ValueRef());
            return false;
        case ntDocInfo:
            Put("<?");
            // The declaration only first at a top level; other instructions
            // may not take its name.
            PutName(aTop && aFirst && IsXmlDeclaration(aNode) ? aNode.ValueRef() : fCheck.TagName(aNode, TNameKind::Instruction));
            if (aNode.HasAttrs()) WriteAttributesOf(aNode, aDepth);
            Put("?>");
            return false;
        case ntCData:
            WriteCData(aNode.ValueRef()); // only a section that stays one comes here
            return false;
        case ntDocType:
            // A document type only at a top level before its element, once;
            // any other declaration is kept as a comment.
            if (aTop && !fElementAtTop && !fDocTypeAtTop && IsXmlFormDocType(aNode.ValueRef())) {
                fDocTypeAtTop = true;
                Put("<!");
                PutText(aNode.ValueRef());
                Put('>');
            } else {
                WriteComment(aNode.ValueRef());
            }
            return false;
        case ntText:
        case ntUnknown:
            break;
        }
        WriteAsText(aNode.ValueRef()); // a text on its own (NodeToXmlText)
        return false;
    }

    static TContent ContentOf(std::span<const ILyxXmlNodePtr> aChildren) {
        if (aChildren.empty()) return TContent::None;
        if (aChildren.size() == 1 && NodeImpl(*aChildren.front()).Kind() == ntCData && !IsWrittenAsText(NodeImpl(*aChildren.front())))
            return TContent::Section;
        for (const ILyxXmlNodePtr& child : aChildren)
            if (!IsWrittenAsText(NodeImpl(*child))) return TContent::Children;
        // Only text: on one line, or none when it is empty (which reads back
        // as no child).
        return RunIsEmpty(aChildren) ? TContent::None : TContent::Text;
    }

    static bool RunIsEmpty(std::span<const ILyxXmlNodePtr> aRun) {
        for (const ILyxXmlNodePtr& text : aRun)
            if (!NodeImpl(*text).ValueRef().isEmpty()) return false;
        return true;
    }

    // The texts of a run as one text.
    void WriteRun(std::span<const ILyxXmlNodePtr> aRun) {
        if constexpr (kCount) return;
        if (aRun.size() == 1) {
            WriteAsText(NodeImpl(*aRun.front()).ValueRef());
            return;
        }
        QString text;
        for (const ILyxXmlNodePtr& piece : aRun) text += NodeImpl(*piece).ValueRef();
        WriteAsText(text);
    }

    // Only a section that reads back as itself comes here.
    void WriteCData(QStringView aText) {
        if constexpr (kCount) return;
        Put("<![CDATA[");
        PutText(aText);
        Put("]]>");
    }

    void WriteComment(QStringView aText) {
        if constexpr (kCount) return;
        Put("<!--");
        if (IsXmlFormComment(aText)) PutText(aText);
        else PutText(XmlFormComment(aText));
        Put("-->");
    }

    // Escaped text whose blanks at either end are references, so that the
    // reader, which trims text, keeps them.
    void WriteAsText(QStringView aText) {
        if constexpr (kCount) return;
        qsizetype from = 0, to = aText.size();
        while (from < to && IsXmlSpace(aText[from])) ++from;
        while (to > from && IsXmlSpace(aText[to - 1])) --to;
        PutBlankReferences(aText.first(from));
        AppendEscapedXml(*fOut, aText.sliced(from, to - from));
        PutBlankReferences(aText.sliced(to));
    }

    void WriteAttributesOf(TLyxXmlNode& aNode, int32_t aDepth) {
        WriteAttributeList([&aNode](auto&& aProc) { aNode.ForEachAttr(aProc); }, aDepth);
    }

    // A tag's attributes with their names in XML form; of those that share
    // a written name only the first, which is the one every lookup finds.
    template <typename ForEach>
    void WriteAttributeList(ForEach&& aForEach, int32_t aDepth) {
        bool plain = true;
        fWrittenNames.clear();
        aForEach([&](const QString& aName, const QString& aValue) {
            bool plainName;
            const QString& name = fCheck.AttrName(aName, plainName);
            plain = plain && plainName;
            for (const QString* written : fWrittenNames)
                if (SameName(*written, name)) return;
            fWrittenNames.push_back(&name);
            if constexpr (kCount) {
                (void)aValue;
                Counted(aDepth, false);
                return;
            } else if (aValue.size() <= kShortValue) {
                // The usual attribute, written at once.
                char* o = fOut->Room(1 + name.size() * kMaxUtf8UnitBytes + 3 + aValue.size() * kMaxEscapedXmlUnitBytes);
                *o++ = ' ';
                o = NameAt(o, name);
                *o++ = '=';
                *o++ = '"';
                o = WriteEscapedXmlUtf8(o, aValue);
                *o++ = '"';
                fOut->SetPos(o);
            } else {
                Put(' ');
                PutName(name);
                Put("=\"");
                AppendEscapedXml(*fOut, aValue);
                Put('"');
            }
        });
        if (!plain) fCheck.CheckAttributes(aForEach);
    }

    // A node (or attribute) the reader meets at aDepth.
    void Counted(int32_t aDepth, bool aNode = true) {
        if constexpr (kCount) {
            if (aNode && aDepth > fMaxDepth) throw ELyxXmlException(Format(QStringLiteral("XML вложен глубже %d уровней"), {fLimits.MaxDepth}));
            if (++fCount > fMaxNodes) throw ELyxXmlException(Format(QStringLiteral("В XML больше %d узлов и атрибутов"), {fLimits.MaxNodes}));
        } else {
            (void)aDepth;
            (void)aNode;
        }
    }

    void Put(std::string_view aText) {
        if constexpr (!kCount) fOut->Put(aText);
    }
    void Put(char aChar) {
        if constexpr (!kCount) fOut->Put(aChar);
    }

    // Text as it is, but characters XML does not allow as U+FFFD.
    void PutText(QStringView aText) {
        if constexpr (!kCount) AppendUtf8(*fOut, aText);
    }

    void PutBlankReferences(QStringView aBlanks) {
        for (QChar c : aBlanks) Put(c == u' ' ? "&#32;" : c == u'\t' ? "&#9;" : c == u'\r' ? "&#13;" : "&#10;");
    }

    [[gnu::always_inline]] void PutName(const QString& aName) {
        if constexpr (!kCount) fOut->SetPos(NameAt(fOut->Room(aName.size() * kMaxUtf8UnitBytes), aName));
    }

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

    void PutEOL() {
        if constexpr (!kCount) fOut->Put(fEOL);
    }

    void Indent(int32_t aLevel) {
        if constexpr (!kCount) {
            if (fNoIndent) {
                fNoIndent = false;
                return;
            }
            if (aLevel <= 0) return;
            fOut->Put(std::string_view(fIndents).substr(0, static_cast<size_t>(std::min(aLevel, kMaxIndentLevel)) * fIndentSize));
        }
    }

    TXmlOut* fOut;
    std::string fEOL;
    std::string fIndents; // the indent repeated for the deepest indented level
    size_t fIndentSize = 0;
    bool fNoIndent = false;
    std::vector<TFrame> fStack;
    TWritableCheck fCheck;
    std::vector<const QString*> fWrittenNames; // of the tag being written
    bool fElementAtTop = false;
    bool fWrittenAtTop = false;
    bool fDocTypeAtTop = false;
    TXmlLimits fLimits;
    int64_t fMaxNodes = 0;
    int32_t fMaxDepth = 0;
    int64_t fCount = 0;
};

} // namespace

void CheckXmlLimits(const ILyxXmlDocumentPtr& aDocument, const TXmlLimits& aLimits) {
    CheckAssigned(aDocument, QStringLiteral("CheckXmlLimits"), QStringLiteral("aDocument"));
    TXmlWriter<true>(aLimits).WriteList(NodesImpl(*aDocument->ChildNodes()), 0, true);
}

QString AttrsToXmlText(const ILyxXmlAttributesPtr& aAttributes) {
    CheckAssigned(aAttributes, QStringLiteral("AttrsToXmlText"), QStringLiteral("aAttributes"));
    TXmlOut out;
    TXmlWriter<false>(&out, {}, {}).WriteAttributes(static_cast<TLyxXmlAttributes&>(*aAttributes));
    // Written as they stand in a tag, after its name.
    QString text = out.ToString();
    if (text.startsWith(u' ')) text.remove(0, 1);
    return text;
}

QString NodeToXmlText(const ILyxXmlNodePtr& aNode, int32_t aLevel, const QString& aEOL, const QString& aIndent) {
    CheckAssigned(aNode, QStringLiteral("NodeToXmlText"), QStringLiteral("aNode"));
    TXmlOut out;
    TXmlWriter<false>(&out, aEOL, aIndent).WriteNode(aNode, aLevel);
    QString text = out.ToString();
    // The node's own line has no line break after it.
    if (aLevel >= 0 && !aEOL.isEmpty() && text.endsWith(aEOL)) text.chop(aEOL.size());
    return text;
}

QString ChildNodesToXmlText(const ILyxXmlNodesPtr& aNodes, int32_t aLevel, const QString& aEOL, const QString& aIndent) {
    CheckAssigned(aNodes, QStringLiteral("ChildNodesToXmlText"), QStringLiteral("aNodes"));
    TXmlOut out;
    TXmlWriter<false>(&out, aEOL, aIndent).WriteList(NodesImpl(*aNodes), aLevel);
    return out.ToString();
}

void WriteDocumentXml(TXmlOut& aOut, const ILyxXmlDocumentPtr& aDocument, const QString& aEOL, const QString& aIndent) {
    CheckAssigned(aDocument, QStringLiteral("DocumentToXmlText"), QStringLiteral("aDocument"));
    TXmlWriter<false>(&aOut, aEOL, aIndent).WriteList(NodesImpl(*aDocument->ChildNodes()), aEOL.isEmpty() ? -1 : 0, true);
}

QString DocumentToXmlText(const ILyxXmlDocumentPtr& aDocument, const QString& aEOL, const QString& aIndent) {
    TXmlOut out;
    WriteDocumentXml(out, aDocument, aEOL, aIndent);
    return out.ToString();
}

} // namespace dunel
