// The reader of the XML text form (xmltext.h).

#include "foundation/xml/xmltext.h"

#include "foundation/format.h"
#include "foundation/utils.h"
#include "foundation/xml/xmlnodes.h"
#include "foundation/xml/xmlwritable.h"

#include <QHashFunctions>
#include <QStringDecoder>
#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <limits>
#include <mutex>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_set>

namespace dunel {

namespace {

// The reader runs over UTF-16 text, or straight over the bytes of UTF-8
// text: every character the markup is made of is ASCII, which UTF-8 keeps
// as one byte of the same value, so only the pieces that become names and
// values are decoded, each straight into its own string.
template <typename C>
using TView = std::basic_string_view<C>;

template <typename C>
inline bool IsSpace(C aC) {
    constexpr uint64_t kSpaces = (1ull << ' ') | (1ull << '\t') | (1ull << '\r') | (1ull << '\n');
    const auto u = static_cast<std::make_unsigned_t<C>>(aC);
    return u <= ' ' && ((kSpaces >> u) & 1) != 0;
}

// Where the name of an attribute can end: white space, "=", a quote or "&".
template <typename C>
inline bool EndsName(C aC) {
    return IsSpace(aC) || aC == C('=') || aC == C('"') || aC == C('&');
}

template <typename C>
inline C FoldAZ(C aC) {
    return aC >= C('A') && aC <= C('Z') ? static_cast<C>(aC + 32) : aC;
}

// Equal after converting the letters A to Z to lower case.
template <typename C>
bool SameFolded(TView<C> aA, TView<C> aB) {
    if (aA.size() != aB.size()) return false;
    for (size_t i = 0; i < aA.size(); ++i)
        if (FoldAZ(aA[i]) != FoldAZ(aB[i])) return false;
    return true;
}

// Raised by the UTF-8 reader at the first byte sequence that is not UTF-8.
struct TNotUtf8 {};

// The string of a piece of valid UTF-8. ASCII is copied as it is; a piece
// with other characters keeps the few units its bytes have over them. A
// character XML does not allow becomes U+FFFD (IsXmlUnit).
QString Utf8Piece(TView<char> aPiece) {
    const auto* p = reinterpret_cast<const uint8_t*>(aPiece.data());
    const size_t n = aPiece.size();
    QString out(static_cast<qsizetype>(n), Qt::Uninitialized); // never fewer bytes than units
    char16_t* const begin = reinterpret_cast<char16_t*>(out.data());
    char16_t* w = begin;
    size_t i = 0;
    constexpr uint64_t kHigh = 0x8080808080808080ull;
    constexpr uint64_t kSpace = 0x2020202020202020ull;
    while (i < n) {
        // Eight bytes of ASCII at or above the blank at once (a control
        // byte, or borrow into a higher one, only sends them one by one).
        if (i + 8 <= n) {
            uint64_t word;
            std::memcpy(&word, p + i, 8);
            if (((word | ((word - kSpace) & ~word)) & kHigh) == 0) {
                for (size_t k = 0; k < 8; ++k) w[k] = p[i + k];
                w += 8;
                i += 8;
                continue;
            }
        }
        const uint8_t b = p[i];
        if (b < 0x80) {
            *w++ = IsXmlUnit(b) ? b : char16_t(0xFFFD);
            ++i;
            continue;
        }
        // Two bytes, as Cyrillic takes, at once.
        if (b >= 0xC2 && b <= 0xDF && i + 1 < n && (p[i + 1] & 0xC0) == 0x80) {
            *w++ = static_cast<char16_t>(((b & 0x1F) << 6) | (p[i + 1] & 0x3F));
            i += 2;
            continue;
        }
        size_t len;
        char32_t c;
        uint8_t lo = 0x80, hi = 0xBF; // the range of the second byte
        if (b >= 0xC2 && b <= 0xDF) {
            len = 2;
            c = b & 0x1F;
        } else if (b >= 0xE0 && b <= 0xEF) {
            len = 3;
            c = b & 0x0F;
            if (b == 0xE0) lo = 0xA0;      // no overlong forms
            else if (b == 0xED) hi = 0x9F; // no surrogates
        } else if (b >= 0xF0 && b <= 0xF4) {
            len = 4;
            c = b & 0x07;
            if (b == 0xF0) lo = 0x90;      // no overlong forms
            else if (b == 0xF4) hi = 0x8F; // nothing above U+10FFFF
        } else {
            throw TNotUtf8();
        }
        if (n - i < len || p[i + 1] < lo || p[i + 1] > hi) throw TNotUtf8();
        for (size_t k = 1; k < len; ++k) {
            if ((p[i + k] & 0xC0) != 0x80) throw TNotUtf8();
            c = (c << 6) | (p[i + k] & 0x3F);
        }
        if (c >= 0x10000) {
            *w++ = QChar::highSurrogate(c);
            *w++ = QChar::lowSurrogate(c);
        } else {
            *w++ = IsXmlUnit(static_cast<char16_t>(c)) ? static_cast<char16_t>(c) : char16_t(0xFFFD);
        }
        i += len;
    }
    out.truncate(w - begin);
    return out;
}

TView<char16_t> U16(const QString& aS) {
    return TView<char16_t>(QStringView(aS).utf16(), static_cast<size_t>(aS.size()));
}

QString MakeString(TView<char16_t> aS) {
    QString text(reinterpret_cast<const QChar*>(aS.data()), static_cast<qsizetype>(aS.size()));
    ReplaceNonXmlChars(text);
    return text;
}
QString MakeString(TView<char> aS) { return Utf8Piece(aS); }

QString Unescaped(TView<char16_t> aS) {
    QString text = UnescapeXmlText(QStringView(aS.data(), static_cast<qsizetype>(aS.size())));
    ReplaceNonXmlChars(text);
    return text;
}
QString Unescaped(TView<char> aS) {
    QString text = Utf8Piece(aS);
    UnescapeXmlInPlace(text);
    return text;
}

// Up to eight bytes from p, the first in the lowest bits, zero beyond
// aLeft; whole words are read while aEnd allows.
[[gnu::always_inline]] inline uint64_t LoadWord(const char* aP, size_t aLeft, const char* aEnd) {
    uint64_t w = 0;
    if (std::endian::native == std::endian::little && aEnd - aP >= 8) {
        std::memcpy(&w, aP, 8);
        return aLeft >= 8 ? w : w & ((uint64_t(1) << (8 * aLeft)) - 1);
    }
    for (size_t i = 0; i < aLeft && i < 8; ++i) w |= uint64_t(static_cast<uint8_t>(aP[i])) << (8 * i);
    return w;
}

inline uint64_t Mix(uint64_t aH) {
    aH *= 0xFF51AFD7ED558CCDull;
    return aH ^ (aH >> 32);
}

// Names and short values repeat throughout a document: one shared copy each
// saves an allocation per use. A direct-mapped cache: a miss replaces the
// entry, so lookups stay O(1) whatever the document holds. Names come from
// the process-wide table, so that only misses take its lock; a value comes
// from the process-wide value table once it repeats, and from then on its
// copies cost no reference count. A piece of up to 16 bytes is kept in its
// slot as two words and compared as such.
template <typename C>
class TStringPool {
public:
    // Sized by the text, so a small text pays for a small table.
    explicit TStringPool(TView<C> aText) : fEnd(reinterpret_cast<const char*>(aText.data() + aText.size())) {
        size_t count = kMinSlots;
        while (count < kMaxSlots && count * 64 < aText.size()) count *= 2;
        fSlots.resize(count);
        fMask = count - 1;
    }

    // An attribute name, as kept in the name table when it is (aKept
    // receives the entry, or null).
    TXmlName GetName(TView<C> aText, const QString*& aKept) {
        aKept = nullptr;
        if (aText.empty()) return TXmlName();
        const QString text = Get(aText, true);
        aKept = LastKept();
        return TXmlName(aKept, text);
    }

    const char* End() const noexcept { return fEnd; }

    // Inlined where it is used: most calls end at the first comparison.
    [[gnu::always_inline]] QString Get(TView<C> aText, bool aName) {
        const char* p = reinterpret_cast<const char*>(aText.data());
        const size_t n = aText.size() * sizeof(C);
        if (n - 1 >= 16) return GetOther(aText, aName); // empty or long
        const uint64_t k0 = LoadWord(p, n, fEnd);
        const uint64_t k1 = n > 8 ? LoadWord(p + 8, n - 8, fEnd) : 0;
        const uint64_t h = Mix(k0 ^ Mix(k1 ^ (n << 1 | aName)));
        TSlot& slot = fSlots[h & fMask];
        fLast = &slot;
        if (slot.Hash == h && slot.K0 == k0 && slot.K1 == k1 && slot.Size == n) {
            if (!slot.Settled) Settle(slot);
            return slot.Text;
        }
        return Fill(slot, h, k0, k1, aText, aName);
    }

private:
    static constexpr size_t kMinSlots = 16;
    static constexpr size_t kMaxSlots = 4096;
    struct TSlot {
        uint64_t Hash = 0;
        uint64_t K0 = 0, K1 = 0; // a short piece's bytes, zero after its end
        size_t Size = 0;
        std::string Long; // a longer piece
        QString Text;
        const QString* Kept = nullptr; // the entry in the name or value table
        bool Settled = false;          // a name, or a value looked up in the value table
    };

    // A value met again: kept in the value table when the table takes it.
    [[gnu::noinline]] void Settle(TSlot& aSlot) {
        aSlot.Settled = true;
        if (const QString* kept = InternXmlValue(aSlot.Text)) {
            aSlot.Text = *kept;
            aSlot.Kept = kept;
        }
    }

    [[gnu::noinline]] QString GetOther(TView<C> aText, bool aName) {
        if (aText.empty()) return QString();
        const std::string_view bytes(reinterpret_cast<const char*>(aText.data()), aText.size() * sizeof(C));
        const uint64_t h = Mix(std::hash<std::string_view>()(bytes) ^ aName);
        TSlot& slot = fSlots[h & fMask];
        fLast = &slot;
        if (slot.Hash == h && slot.Size == bytes.size() && slot.Long == bytes) return slot.Text;
        return Fill(slot, h, 0, 0, aText, aName);
    }

    [[gnu::noinline]] QString Fill(TSlot& aSlot, uint64_t aHash, uint64_t aK0, uint64_t aK1, TView<C> aText, bool aName) {
        QString text = MakeString(aText); // may raise before the slot changes
        const QString* kept = aName ? InternXmlName(text) : nullptr;
        if (kept) text = *kept;
        const size_t n = aText.size() * sizeof(C);
        aSlot.Hash = aHash;
        aSlot.K0 = aK0;
        aSlot.K1 = aK1;
        aSlot.Size = n;
        if (n > 16) aSlot.Long.assign(reinterpret_cast<const char*>(aText.data()), n);
        aSlot.Text = text;
        aSlot.Kept = kept;
        aSlot.Settled = aName;
        return text;
    }

    // The name table's entry of the last piece that Get gave.
    const QString* LastKept() const noexcept { return fLast ? fLast->Kept : nullptr; }

    const char* fEnd;
    std::vector<TSlot> fSlots;
    size_t fMask;
    TSlot* fLast = nullptr;
};

template <typename C>
class TXmlParser {
public:
    using TStr = TView<C>;

    TXmlParser(TLyxXmlNodes& aTop, TStr aText, bool aStrictMode, const QStringList& aAutoCloseTagNames,
               const TXmlLimits& aLimits)
        : fText(aText.data()), fSize(static_cast<qsizetype>(aText.size())), fStrict(aStrictMode),
          fAutoClose(aAutoCloseTagNames), fTop(aTop), fPool(aText) {
        constexpr int64_t kNone = std::numeric_limits<int64_t>::max();
        fMaxDepth = aLimits.MaxDepth > 0 ? static_cast<size_t>(aLimits.MaxDepth) : std::numeric_limits<size_t>::max();
        fNodesLeft = aLimits.MaxNodes > 0 ? aLimits.MaxNodes : kNone;
        fLimits = aLimits;
        fStack.push_back({nullptr, 0, aTop.weak_from_this(), false, {}});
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
        TStr Name; // as written
    };

    void Scan() {
        qsizetype pending = 0;
        qsizetype pos = 0;
        for (;;) {
            // Mostly only white space stands between two tags.
            pending = pos = SkipSpace(pos);
            const qsizetype lt = pos < fSize && fText[pos] == C('<') ? pos : Find(C('<'), pos);
            if (lt < 0) break;
            TextNode(pending, lt);
            if (lt == fSize - 1) return; // a final "<" ends the text
            const C next = fText[lt + 1];
            if (next == C('!')) {
                if (At(lt + 2, "[CDATA[")) pos = CData(lt + 9);
                else if (At(lt + 2, "--")) pos = Comment(lt + 4);
                else pos = Declaration(lt + 2);
            } else if (next == C('?')) {
                pos = Instruction(lt + 2);
            } else {
                pos = Tag(lt + 1);
            }
            pending = pos;
        }
        TextNode(pending, fSize);
    }

    // Indents are runs of spaces: those go eight bytes at a time.
    qsizetype SkipSpace(qsizetype aPos) const {
        constexpr qsizetype kUnits = 8 / sizeof(C);
        constexpr uint64_t kSpaces = sizeof(C) == 1 ? 0x2020202020202020ull : 0x0020002000200020ull;
        if constexpr (std::endian::native == std::endian::little) {
            while (fSize - aPos >= kUnits) {
                uint64_t w;
                std::memcpy(&w, fText + aPos, 8);
                const uint64_t other = w ^ kSpaces;
                if (other == 0) {
                    aPos += kUnits;
                    continue;
                }
                aPos += std::countr_zero(other) / (8 * static_cast<int>(sizeof(C)));
                if (!IsSpace(fText[aPos])) return aPos;
                ++aPos;
            }
        }
        while (aPos < fSize && IsSpace(fText[aPos])) ++aPos;
        return aPos;
    }

    TStr View(qsizetype aFrom, qsizetype aTo) const { return TStr(fText + aFrom, static_cast<size_t>(aTo - aFrom)); }

    qsizetype Find(C aC, qsizetype aFrom) const {
        if (aFrom >= fSize) return -1;
        if constexpr (sizeof(C) == 1) {
            const void* hit = std::memchr(fText + aFrom, aC, static_cast<size_t>(fSize - aFrom));
            return hit ? static_cast<const C*>(hit) - fText : -1;
        } else {
            const qsizetype i = QStringView(fText + aFrom, fSize - aFrom).indexOf(QChar(aC));
            return i < 0 ? -1 : aFrom + i;
        }
    }

    // Whether the ASCII text s stands at pos.
    bool At(qsizetype aPos, std::string_view aS) const {
        if (aPos + static_cast<qsizetype>(aS.size()) > fSize) return false;
        for (size_t i = 0; i < aS.size(); ++i)
            if (fText[aPos + static_cast<qsizetype>(i)] != C(aS[i])) return false;
        return true;
    }

    // A node for the current parent; the reference stays valid until the
    // next node is added.
    const ILyxXmlNodePtr& AddNode(TNodeType aKind, QString aValue) {
        const TOpen& parent = fStack.back();
        // The stack holds the list and the open elements: its size is the new node's level.
        if (--fNodesLeft < 0 || fStack.size() > fMaxDepth) RaiseLimit();
        // The upward link follows when the parent closes (Close).
        return fPending.emplace_back(
            MakeInArena<TLyxXmlNode>(fArena, std::weak_ptr<TInterfacedObject>(), parent.UpIsNode, aKind, std::move(aValue)));
    }

    void Close() {
        TOpen& open = fStack.back();
        const auto first = fPending.begin() + static_cast<std::ptrdiff_t>(open.Start);
        // Each weak link counts atomically once a thread has started: the
        // last child takes over the parent's own instead of a copy.
        if (first != fPending.end()) {
            for (auto child = first; child + 1 != fPending.end(); ++child) NodeImpl(**child).SetUpLink(open.Up, open.UpIsNode);
            NodeImpl(*fPending.back()).SetUpLink(std::move(open.Up), open.UpIsNode);
        }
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

    void TextNode(qsizetype aFrom, qsizetype aTo) {
        while (aFrom < aTo && IsSpace(fText[aFrom])) ++aFrom;
        while (aTo > aFrom && IsSpace(fText[aTo - 1])) --aTo;
        if (aFrom < aTo) {
            const TStr text = View(aFrom, aTo);
            AddText(Value(text, text.find(C('&')) != TStr::npos));
        }
    }

    // A text joins the text before it (after a closing tag that tolerant
    // reading passes over): texts side by side are one text in XML.
    void AddText(QString aValue) {
        const TOpen& parent = fStack.back();
        if (fPending.size() > parent.Start) {
            TLyxXmlNode& last = NodeImpl(*fPending.back());
            if (last.Kind() == ntText) {
                last.AppendValue(aValue);
                return;
            }
        }
        AddNode(ntText, std::move(aValue));
    }

    // Returns the position after the section.
    qsizetype CData(qsizetype aStart) {
        int depth = 1;
        qsizetype p = aStart;
        while (p < fSize) {
            const C c = fText[p];
            if (c == C('<') && At(p, "<![CDATA[")) {
                ++depth;
                p += 9;
                continue;
            }
            if (c == C(']') && At(p, "]]>")) {
                --depth;
                p += 2; // on the ">"
                if (depth == 0) break;
            }
            ++p;
        }
        const qsizetype stop = depth == 0 ? p : fSize;
        qsizetype end = stop;
        if (end - aStart >= 2 && At(end - 2, "]]")) end -= 2;
        // Cut off inside a section within the section: no section can hold
        // that, so it is the text the writer would write it as.
        if (depth > 1) AddText(MakeString(View(aStart, end)));
        else AddNode(ntCData, MakeString(View(aStart, end)));
        return depth == 0 ? stop + 1 : fSize;
    }

    qsizetype Comment(qsizetype aStart) {
        qsizetype close = aStart;
        while ((close = Find(C('-'), close)) >= 0 && !At(close, "-->")) ++close;
        qsizetype end = close < 0 ? fSize : close + 2;
        if (end - aStart >= 2 && At(end - 2, "--")) end -= 2;
        AddNode(ntComment, MakeString(View(aStart, end)));
        return close < 0 ? fSize : close + 3;
    }

    qsizetype Declaration(qsizetype aStart) {
        const qsizetype gt = Find(C('>'), aStart);
        AddNode(ntDocType, MakeString(View(aStart, gt < 0 ? fSize : gt)));
        return gt < 0 ? fSize : gt + 1;
    }

    qsizetype Instruction(qsizetype aStart) {
        const qsizetype gt = Find(C('>'), aStart);
        TStr contents = View(aStart, gt < 0 ? fSize : gt);
        if (!contents.empty() && contents.back() == C('?')) contents.remove_suffix(1);
        TStr name;
        StartTag(contents, ntDocInfo, name);
        return gt < 0 ? fSize : gt + 1;
    }

    qsizetype Tag(qsizetype aStart) {
        const qsizetype gt = Find(C('>'), aStart);
        TStr contents = View(aStart, gt < 0 ? fSize : gt);
        if (!contents.empty() && contents.front() == C('/')) {
            CloseTag(contents.substr(1));
        } else {
            const bool empty = !contents.empty() && contents.back() == C('/');
            if (empty) contents.remove_suffix(1);
            TStr name;
            TLyxXmlNode& node = NodeImpl(*StartTag(contents, ntElement, name));
            if (!empty && !IsAutoClose(node.ValueRef())) Open(node, name);
        }
        return gt < 0 ? fSize : gt + 1;
    }

    // An element or declaration from its name and attribute text.
    const ILyxXmlNodePtr& StartTag(TStr aContents, TNodeType aKind, TStr& aName) {
        size_t nameEnd = 0;
        while (nameEnd < aContents.size() && !IsSpace(aContents[nameEnd])) ++nameEnd;
        aName = aContents.substr(0, nameEnd);
        const ILyxXmlNodePtr& node = AddNode(aKind, fPool.Get(aName, true));
        if (nameEnd + 1 < aContents.size()) Attributes(NodeImpl(*node), aContents.substr(nameEnd + 1));
        return node;
    }

    // Pieces split at white space outside double quotes; name before the
    // first "=", the value after it, unquoted and unescaped. One pass over
    // the characters finds the pieces, their "=" and any "&".
    void Attributes(TLyxXmlNode& aNode, TStr aText) {
        fAttrs.clear();
        // Names are kept strings: the same name, the same address.
        fRecentNames = fRecentNameSets[(reinterpret_cast<uintptr_t>(aNode.ValueRef().constData()) * 0x9E3779B97F4A7C15ull) >> 60];
        bool quotedName = false;
        const C* t = aText.data();
        const size_t n = aText.size();
        size_t i = 0;
        for (;;) {
            while (i < n && IsSpace(t[i])) ++i;
            if (i >= n) break;
            const size_t start = i;
            // The usual form, name="value" followed by white space or the
            // end, read at once; anything else by the general rule below.
            size_t j = i;
            while (j < n && !EndsName(t[j])) ++j;
            if (j + 1 < n && t[j] == C('=') && t[j + 1] == C('"')) {
                bool reference = false;
                const size_t q = ValueEnd(t, j + 2, n, reference);
                if (q < n && (q + 1 == n || IsSpace(t[q + 1]))) {
                    fAttrs.push_back({AttrName(TStr(t + start, j - start)), Value(TStr(t + j + 2, q - j - 2), reference)});
                    i = q + 1;
                    continue;
                }
            }
            size_t eq = TStr::npos;
            size_t amp = TStr::npos;
            bool quoted = false;
            for (; i < n; ++i) {
                const C c = t[i];
                if (c == C('"')) quoted = !quoted;
                else if (!quoted && IsSpace(c)) break;
                else if (c == C('=') && eq == TStr::npos) eq = i;
                else if (c == C('&')) amp = i;
            }
            size_t from = eq == TStr::npos ? start : eq + 1;
            size_t to = i;
            if (to - from >= 2 && t[from] == C('"') && t[to - 1] == C('"')) {
                ++from;
                --to;
            }
            const TStr value(t + from, to - from);
            const TStr name = eq == TStr::npos ? TStr() : TStr(t + start, eq - start);
            quotedName = quotedName || name.find(C('"')) != TStr::npos;
            fAttrs.push_back({AttrName(name), Value(value, amp != TStr::npos && amp >= from)});
        }
        fNodesLeft -= static_cast<int64_t>(fAttrs.size());
        if (fNodesLeft < 0) RaiseLimit();
        CheckAttrNames(aNode, quotedName);
        if (!fAttrs.empty()) aNode.SetAttrArray(TLyxXmlNode::TAttrArray::MoveFrom(fAttrs.begin(), fAttrs.end(), &fArena));
    }

    // The closing quote of a value from aFrom on (aEnd when none), and
    // whether an "&" comes before it; UTF-8 goes eight bytes at a time.
    size_t ValueEnd(const C* aT, size_t aFrom, size_t aEnd, bool& aReference) const {
        size_t q = aFrom;
        if constexpr (sizeof(C) == 1 && std::endian::native == std::endian::little) {
            constexpr uint64_t kOnes = 0x0101010101010101ull, kHigh = 0x8080808080808080ull;
            const auto zeroByte = [](uint64_t aV) { return (aV - kOnes) & ~aV & kHigh; }; // lowest set: first zero byte
            for (; q + 8 <= aEnd; q += 8) {
                uint64_t w;
                std::memcpy(&w, aT + q, 8);
                const uint64_t quote = zeroByte(w ^ (kOnes * '"'));
                const uint64_t amp = zeroByte(w ^ (kOnes * '&'));
                if (quote) {
                    const uint64_t before = (quote & (~quote + 1)) - 1; // the bits below the first quote
                    aReference |= (amp & before) != 0;
                    return q + static_cast<size_t>(std::countr_zero(quote) / 8);
                }
                aReference |= amp != 0;
            }
        }
        while (q < aEnd && aT[q] != C('"')) aReference |= aT[q++] == C('&');
        return q;
    }

    // The name of the next attribute of the tag. Elements of one name
    // mostly repeat their attributes in the same order, so a short kept name
    // is first compared with the name at the same place in the last tag of
    // that element name.
    TXmlName AttrName(TStr aText) {
        const size_t at = fAttrs.size();
        const size_t bytes = aText.size() * sizeof(C);
        const QString* kept;
        if (at >= kRecentNames || bytes - 1 >= 8) return fPool.GetName(aText, kept);
        const uint64_t word = LoadWord(reinterpret_cast<const char*>(aText.data()), bytes, fPool.End());
        TRecentName& recent = fRecentNames[at];
        if (recent.Kept && recent.Word == word && recent.Bytes == bytes) return TXmlName(recent.Kept, *recent.Kept);
        TXmlName name = fPool.GetName(aText, kept);
        recent = {word, bytes, kept};
        return name;
    }

    // A value or text, unescaped when it holds an "&"; short ones are shared.
    QString Value(TStr aText, bool aHasReference) {
        if (aHasReference) return Unescaped(aText);
        return aText.size() * sizeof(C) <= kPooledBytes ? fPool.Get(aText, false) : MakeString(aText);
    }

    [[noreturn]] void RaiseLimit() const {
        if (fStack.size() > fMaxDepth)
            throw ELyxXmlParsingError(Format(QStringLiteral("XML вложен глубже %d уровней"), {fLimits.MaxDepth}));
        throw ELyxXmlParsingError(Format(QStringLiteral("В XML больше %d узлов и атрибутов"), {fLimits.MaxNodes}));
    }

    // What the writer could not write back is refused in either mode.
    void CheckAttrNames(const TLyxXmlNode& aNode, bool aQuotedName) const {
        if (!aQuotedName) return;
        const auto forEach = [this](auto&& aProc) {
            for (const TXmlAttr& attr : fAttrs) aProc(attr.Name.Ref(), attr.Value);
        };
        if (const QString* misquoted = MisquotedXmlAttrName(forEach))
            throw ELyxXmlParsingError(Format(QStringLiteral("Имя атрибута \"%s\" в теге \"%s\" нельзя записать в XML"),
                                             {*misquoted, aNode.ValueRef()}));
    }

    bool IsAutoClose(const QString& aName) const {
        for (const QString& name : fAutoClose)
            if (SameFolded(U16(name), U16(aName))) return true;
        return false;
    }

    void Open(TLyxXmlNode& aNode, TStr aName) {
        bool upIsNode;
        std::weak_ptr<TInterfacedObject> up = aNode.ChildUpLink(upIsNode);
        fStack.push_back({&aNode, fPending.size(), std::move(up), upIsNode, aName});
    }

    void CloseTag(TStr aName) {
        // Names are compared as written; bytes that are not UTF-8 have to
        // go to the decoder first, as everywhere else.
        if constexpr (sizeof(C) == 1)
            if (std::any_of(aName.begin(), aName.end(), [](C aC) { return static_cast<uint8_t>(aC) >= 0x80; }))
                Utf8Piece(aName);
        const size_t open = fStack.size() - 1; // elements open above the list
        if (fStrict) {
            if (open == 0) throw ELyxXmlParsingError(Format(QStringLiteral("Нет ранее открытого тега \"%s\""), {MakeString(aName)}));
            const TOpen& top = fStack.back();
            if (!SameFolded(top.Name, aName))
                throw ELyxXmlParsingError(Format(QStringLiteral("Закрывающий тег должен быть \"%s\", а найден \"%s\""),
                                                 {top.Node->ValueRef(), MakeString(aName)}));
            Close();
            return;
        }
        for (size_t i = fStack.size(); i-- > 1;) {
            if (SameFolded(fStack[i].Name, aName)) {
                while (fStack.size() > i) Close();
                return;
            }
        }
    }

    static constexpr size_t kPooledBytes = 16;

    const C* fText;
    qsizetype fSize;
    bool fStrict;
    const QStringList& fAutoClose;
    TXmlLimits fLimits;
    size_t fMaxDepth;  // of the stack, the list included
    int64_t fNodesLeft; // below 0: too many
    TLyxXmlNodes& fTop;
    std::vector<TOpen> fStack;
    std::vector<ILyxXmlNodePtr> fPending;
    std::vector<TXmlAttr> fAttrs; // the attributes of the tag being read
    struct TRecentName {
        uint64_t Word = 0; // the name's bytes
        size_t Bytes = 0;
        const QString* Kept = nullptr;
    };
    static constexpr size_t kRecentNames = 8;
    TRecentName fRecentNameSets[16][kRecentNames]; // by element name
    TRecentName* fRecentNames = fRecentNameSets[0]; // of the tag being read
    TStringPool<C> fPool;
    TXmlArena fArena;
};

} // namespace

QString DecodeXmlText(QStringConverter::Encoding aEncoding, QByteArrayView aBytes) {
    // A mark here is text: the loaders have removed the one that chose the encoding.
    QStringDecoder decoder(aEncoding, QStringConverter::Flag::ConvertInitialBom);
    return decoder.decode(aBytes);
}

void ParseXmlText(const ILyxXmlNodesPtr& aNodes, QStringView aText, bool aStrictMode, const QStringList& aAutoCloseTagNames,
                  const TXmlLimits& aLimits) {
    CheckAssigned(aNodes, QStringLiteral("ParseXmlText"), QStringLiteral("aNodes"));
    aNodes->Clear();
    const TView<char16_t> text(reinterpret_cast<const char16_t*>(aText.utf16()), static_cast<size_t>(aText.size()));
    TXmlParser<char16_t>(NodesImpl(*aNodes), text, aStrictMode, aAutoCloseTagNames, aLimits).Run();
}

void ParseXmlUtf8(const ILyxXmlNodesPtr& aNodes, QByteArrayView aBytes, bool aStrictMode, const QStringList& aAutoCloseTagNames,
                  const TXmlLimits& aLimits) {
    CheckAssigned(aNodes, QStringLiteral("ParseXmlText"), QStringLiteral("aNodes"));
    aNodes->Clear();
    try {
        const TView<char> text(aBytes.data(), static_cast<size_t>(aBytes.size()));
        TXmlParser<char>(NodesImpl(*aNodes), text, aStrictMode, aAutoCloseTagNames, aLimits).Run();
    } catch (const TNotUtf8&) {
        // What such bytes read as is the decoder's matter, so the text is
        // decoded whole and read again.
        ParseXmlText(aNodes, DecodeXmlText(QStringConverter::Utf8, aBytes), aStrictMode, aAutoCloseTagNames, aLimits);
    }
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
