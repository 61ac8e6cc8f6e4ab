/*
 * Converts between text and its XML form: UTF-16 goes out as UTF-8, with or without entity
 * escapes, and references in a text are turned back into characters. One list of names serves both
 * directions, as a table indexed by character for writing and as a list sorted by packed name for
 * reading; both are only read once built. Writing runs through InPieces, which reserves worst-case
 * room in the output and lets WriteUnits fill it. Reading runs through UnescapeXmlInPlace, which
 * hands the text between "&" and ";" to ReferenceChars. Units XML does not allow come out as
 * U+FFFD, so escaping and then unescaping does not bring those back.
 */
#include "foundation/xml/xmlentities.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <iterator>
#include <vector>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace dunel {

namespace {

struct TEntityDef {
    const char* Name;
    char16_t Char;
};

// The named character entities of HTML 4.01 and "apos", by code point.
constexpr TEntityDef kEntities[] = {
    {"quot", 0x0022}, {"amp", 0x0026}, {"apos", 0x0027}, {"lt", 0x003C},
    {"gt", 0x003E}, {"nbsp", 0x00A0}, {"iexcl", 0x00A1}, {"cent", 0x00A2},
    {"pound", 0x00A3}, {"curren", 0x00A4}, {"yen", 0x00A5}, {"brvbar", 0x00A6},
    {"sect", 0x00A7}, {"uml", 0x00A8}, {"copy", 0x00A9}, {"ordf", 0x00AA},
    {"laquo", 0x00AB}, {"not", 0x00AC}, {"shy", 0x00AD}, {"reg", 0x00AE},
    {"macr", 0x00AF}, {"deg", 0x00B0}, {"plusmn", 0x00B1}, {"sup2", 0x00B2},
    {"sup3", 0x00B3}, {"acute", 0x00B4}, {"micro", 0x00B5}, {"para", 0x00B6},
    {"middot", 0x00B7}, {"cedil", 0x00B8}, {"sup1", 0x00B9}, {"ordm", 0x00BA},
    {"raquo", 0x00BB}, {"frac14", 0x00BC}, {"frac12", 0x00BD}, {"frac34", 0x00BE},
    {"iquest", 0x00BF}, {"Agrave", 0x00C0}, {"Aacute", 0x00C1}, {"Acirc", 0x00C2},
    {"Atilde", 0x00C3}, {"Auml", 0x00C4}, {"Aring", 0x00C5}, {"AElig", 0x00C6},
    {"Ccedil", 0x00C7}, {"Egrave", 0x00C8}, {"Eacute", 0x00C9}, {"Ecirc", 0x00CA},
    {"Euml", 0x00CB}, {"Igrave", 0x00CC}, {"Iacute", 0x00CD}, {"Icirc", 0x00CE},
    {"Iuml", 0x00CF}, {"ETH", 0x00D0}, {"Ntilde", 0x00D1}, {"Ograve", 0x00D2},
    {"Oacute", 0x00D3}, {"Ocirc", 0x00D4}, {"Otilde", 0x00D5}, {"Ouml", 0x00D6},
    {"times", 0x00D7}, {"Oslash", 0x00D8}, {"Ugrave", 0x00D9}, {"Uacute", 0x00DA},
    {"Ucirc", 0x00DB}, {"Uuml", 0x00DC}, {"Yacute", 0x00DD}, {"THORN", 0x00DE},
    {"szlig", 0x00DF}, {"agrave", 0x00E0}, {"aacute", 0x00E1}, {"acirc", 0x00E2},
    {"atilde", 0x00E3}, {"auml", 0x00E4}, {"aring", 0x00E5}, {"aelig", 0x00E6},
    {"ccedil", 0x00E7}, {"egrave", 0x00E8}, {"eacute", 0x00E9}, {"ecirc", 0x00EA},
    {"euml", 0x00EB}, {"igrave", 0x00EC}, {"iacute", 0x00ED}, {"icirc", 0x00EE},
    {"iuml", 0x00EF}, {"eth", 0x00F0}, {"ntilde", 0x00F1}, {"ograve", 0x00F2},
    {"oacute", 0x00F3}, {"ocirc", 0x00F4}, {"otilde", 0x00F5}, {"ouml", 0x00F6},
    {"divide", 0x00F7}, {"oslash", 0x00F8}, {"ugrave", 0x00F9}, {"uacute", 0x00FA},
    {"ucirc", 0x00FB}, {"uuml", 0x00FC}, {"yacute", 0x00FD}, {"thorn", 0x00FE},
    {"yuml", 0x00FF}, {"OElig", 0x0152}, {"oelig", 0x0153}, {"Scaron", 0x0160},
    {"scaron", 0x0161}, {"Yuml", 0x0178}, {"fnof", 0x0192}, {"circ", 0x02C6},
    {"tilde", 0x02DC}, {"Alpha", 0x0391}, {"Beta", 0x0392}, {"Gamma", 0x0393},
    {"Delta", 0x0394}, {"Epsilon", 0x0395}, {"Zeta", 0x0396}, {"Eta", 0x0397},
    {"Theta", 0x0398}, {"Iota", 0x0399}, {"Kappa", 0x039A}, {"Lambda", 0x039B},
    {"Mu", 0x039C}, {"Nu", 0x039D}, {"Xi", 0x039E}, {"Omicron", 0x039F},
    {"Pi", 0x03A0}, {"Rho", 0x03A1}, {"Sigma", 0x03A3}, {"Tau", 0x03A4},
    {"Upsilon", 0x03A5}, {"Phi", 0x03A6}, {"Chi", 0x03A7}, {"Psi", 0x03A8},
    {"Omega", 0x03A9}, {"alpha", 0x03B1}, {"beta", 0x03B2}, {"gamma", 0x03B3},
    {"delta", 0x03B4}, {"epsilon", 0x03B5}, {"zeta", 0x03B6}, {"eta", 0x03B7},
    {"theta", 0x03B8}, {"iota", 0x03B9}, {"kappa", 0x03BA}, {"lambda", 0x03BB},
    {"mu", 0x03BC}, {"nu", 0x03BD}, {"xi", 0x03BE}, {"omicron", 0x03BF},
    {"pi", 0x03C0}, {"rho", 0x03C1}, {"sigmaf", 0x03C2}, {"sigma", 0x03C3},
    {"tau", 0x03C4}, {"upsilon", 0x03C5}, {"phi", 0x03C6}, {"chi", 0x03C7},
    {"psi", 0x03C8}, {"omega", 0x03C9}, {"thetasym", 0x03D1}, {"upsih", 0x03D2},
    {"piv", 0x03D6}, {"ensp", 0x2002}, {"emsp", 0x2003}, {"thinsp", 0x2009},
    {"zwnj", 0x200C}, {"zwj", 0x200D}, {"lrm", 0x200E}, {"rlm", 0x200F},
    {"ndash", 0x2013}, {"mdash", 0x2014}, {"lsquo", 0x2018}, {"rsquo", 0x2019},
    {"sbquo", 0x201A}, {"ldquo", 0x201C}, {"rdquo", 0x201D}, {"bdquo", 0x201E},
    {"dagger", 0x2020}, {"Dagger", 0x2021}, {"bull", 0x2022}, {"hellip", 0x2026},
    {"permil", 0x2030}, {"prime", 0x2032}, {"Prime", 0x2033}, {"lsaquo", 0x2039},
    {"rsaquo", 0x203A}, {"oline", 0x203E}, {"frasl", 0x2044}, {"euro", 0x20AC},
    {"image", 0x2111}, {"weierp", 0x2118}, {"real", 0x211C}, {"trade", 0x2122},
    {"alefsym", 0x2135}, {"larr", 0x2190}, {"uarr", 0x2191}, {"rarr", 0x2192},
    {"darr", 0x2193}, {"harr", 0x2194}, {"crarr", 0x21B5}, {"lArr", 0x21D0},
    {"uArr", 0x21D1}, {"rArr", 0x21D2}, {"dArr", 0x21D3}, {"hArr", 0x21D4},
    {"forall", 0x2200}, {"part", 0x2202}, {"exist", 0x2203}, {"empty", 0x2205},
    {"nabla", 0x2207}, {"isin", 0x2208}, {"notin", 0x2209}, {"ni", 0x220B},
    {"prod", 0x220F}, {"sum", 0x2211}, {"minus", 0x2212}, {"lowast", 0x2217},
    {"radic", 0x221A}, {"prop", 0x221D}, {"infin", 0x221E}, {"ang", 0x2220},
    {"and", 0x2227}, {"or", 0x2228}, {"cap", 0x2229}, {"cup", 0x222A},
    {"int", 0x222B}, {"there4", 0x2234}, {"sim", 0x223C}, {"cong", 0x2245},
    {"asymp", 0x2248}, {"ne", 0x2260}, {"equiv", 0x2261}, {"le", 0x2264},
    {"ge", 0x2265}, {"sub", 0x2282}, {"sup", 0x2283}, {"nsub", 0x2284},
    {"sube", 0x2286}, {"supe", 0x2287}, {"oplus", 0x2295}, {"otimes", 0x2297},
    {"perp", 0x22A5}, {"sdot", 0x22C5}, {"lceil", 0x2308}, {"rceil", 0x2309},
    {"lfloor", 0x230A}, {"rfloor", 0x230B}, {"lang", 0x2329}, {"rang", 0x232A},
    {"loz", 0x25CA}, {"spades", 0x2660}, {"clubs", 0x2663}, {"hearts", 0x2665},
    {"diams", 0x2666},
};
constexpr int kEntityCount = static_cast<int>(sizeof kEntities / sizeof kEntities[0]);
// The count has to stay below 256, because TEscapes::Index keeps index + 1 in one byte.
static_assert(kEntityCount == 253);

// Has to equal the highest Char in kEntities, since it sizes TEscapes::Index and bounds the
// lookups. A higher entry would be stored outside that array, which the compile-time evaluation of
// MakeEscapes rejects.
constexpr char16_t kMaxEntityChar = 0x2666;

// Up to eight ASCII characters packed into one integer: every entity name
// fits, so a lookup needs neither an allocation nor a string compare.
constexpr uint64_t PackName(const char* aS) {
    // The first character lands in the lowest byte: "lt" gives 0x6C | 0x74 << 8 = 0x746C. A ninth
    // character would need a shift by 64 bits, which is undefined, so names in kEntities may have
    // at most eight. PackView has to build its keys in the same byte order.
    uint64_t key = 0;
    for (int i = 0; aS[i] != 0; ++i) key |= uint64_t(uint8_t(aS[i])) << (8 * i);
    return key;
}

// Character to entity (XmlEntityNames), made while compiling: "&name;"
// padded with zeros to the longest, its length, and for each character up
// to the last that has an entity the index + 1 of its entity, 0 for none.
struct TEscapes {
    std::array<uint8_t, kMaxEntityChar + 1> Index{};
    // A row is not a C string: an entity that fills it leaves no terminating zero, so Size is
    // needed to read it.
    char Text[kEntityCount][kMaxEscapedXmlUnitBytes]{};
    // Counts the "&" and the ";" as well, so "&amp;" has size 5.
    uint8_t Size[kEntityCount]{};
};

constexpr TEscapes MakeEscapes() {
    TEscapes escapes;
    for (int i = 0; i < kEntityCount; ++i) {
        char* text = escapes.Text[i];
        int n = 0;
        text[n++] = '&';
        for (const char* c = kEntities[i].Name; *c != 0; ++c) text[n++] = *c;
        text[n++] = ';';
        escapes.Size[i] = static_cast<uint8_t>(n);
        // If two entries shared a character, the later one would win here and become the name that
        // is written, while both names would still be read.
        escapes.Index[kEntities[i].Char] = static_cast<uint8_t>(i + 1);
    }
    return escapes;
}

constexpr TEscapes kEscapes = MakeEscapes();

struct TEntityTables {
    // Name to character (XmlEntityChars), sorted by packed name.
    std::vector<std::pair<uint64_t, char16_t>> Chars;

    TEntityTables() {
        Chars.reserve(kEntityCount);
        for (const TEntityDef& e : kEntities) Chars.emplace_back(PackName(e.Name), e.Char);
        // FindPacked searches by halving and depends on this order. It is the order of the packed
        // integers, not the alphabet, as the last character of a name weighs most.
        std::sort(Chars.begin(), Chars.end());
    }
};

const TEntityTables& Tables() {
    // Built on the first call, so code that runs during static initialization may ask for it
    // before gBuiltAtStartup has been set.
    static const TEntityTables tables;
    return tables;
}

// Built while the program starts, before any thread parses or writes.
[[maybe_unused]] const TEntityTables& gBuiltAtStartup = Tables();

// Packs a name taken from a text the way PackName does, or returns false when it can't be an
// entity name; aKey may then be partly filled and must not be used.
bool PackView(QStringView aName, uint64_t& aKey, bool aFoldCase) {
    if (aName.isEmpty() || aName.size() > 8) return false;
    aKey = 0;
    for (qsizetype i = 0; i < aName.size(); ++i) {
        char16_t c = aName[i].unicode();
        // A zero unit would add nothing to the key, so "lt" followed by a zero would pass for
        // "lt". Units above 0x7F would spill into the next character's byte.
        if (c == 0 || c > 0x7F) return false;
        if (aFoldCase && c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c + 32);
        aKey |= uint64_t(c) << (8 * i);
    }
    return true;
}

bool FindPacked(uint64_t aKey, char16_t& aCh) {
    const auto& chars = Tables().Chars;
    // Paired with character 0, the key sorts no later than an entry of the same name, so
    // lower_bound stops at that entry if there is one.
    const auto it = std::lower_bound(chars.begin(), chars.end(), std::make_pair(aKey, char16_t(0)));
    if (it == chars.end() || it->first != aKey) return false;
    aCh = it->second;
    return true;
}

} // namespace

int XmlEntityCount() { return kEntityCount; }

// Case matters here, unlike in ReferenceChars: "Eacute" and "eacute" are two characters and
// "EACUTE" is none. aChar keeps its value when the result is false.
bool XmlEntityChar(QStringView aName, char16_t& aChar) {
    uint64_t key;
    return PackView(aName, key, false) && FindPacked(key, aChar);
}

QString XmlEntityName(char16_t aChar) {
    // The range test has to come first, as Index ends at kMaxEntityChar.
    if (aChar > kMaxEntityChar || kEscapes.Index[aChar] == 0) return QString();
    const int i = kEscapes.Index[aChar] - 1;
    // Drops the "&" in front and the ";" behind: the five bytes of "&amp;" give the three of
    // "amp".
    return QString::fromLatin1(kEscapes.Text[i] + 1, kEscapes.Size[i] - 2);
}

void ReplaceNonXmlChars(QString& aText) {
    const auto allowed = [&aText](qsizetype aIndex) {
        const char16_t c = aText[aIndex].unicode();
        // Only units from 0xD800 to 0xDFFF have the top five bits 11011, so the neighbours are
        // looked at for surrogates alone. Replacement is one unit for one, which keeps the length
        // and the positions in the text.
        return IsXmlUnit(c) && ((c & 0xF800) != 0xD800 || !IsLoneSurrogate(aText, aIndex));
    };
    qsizetype i = 0;
    while (i < aText.size() && allowed(i)) ++i;
    if (i == aText.size()) return; // mostly: nothing to change, nothing copied
    for (; i < aText.size(); ++i)
        if (!allowed(i)) aText[i] = QChar::ReplacementCharacter;
}

namespace {

// The units of a text in pieces that leave room for each in the output, so a
// long text needs no room for its worst case at once. A piece never ends
// between the two halves of a pair.
template <typename F>
void InPieces(TXmlOut& aOut, QStringView aText, size_t aUnitBytes, F&& aWrite) {
    constexpr qsizetype kPiece = 16384;
    while (!aText.isEmpty()) {
        qsizetype n = std::min(aText.size(), kPiece);
        // A high half at the end moves to the next piece, where its partner can follow it. The
        // piece still holds 16383 units, so the loop always advances; the last piece is never
        // shortened, and a high half ending the text is written with it.
        if (n < aText.size() && aText[n - 1].isHighSurrogate()) --n;
        // aWrite gets the start of the reserved room and returns the end of what it wrote, which
        // becomes the new position. The writers check no bounds, so aUnitBytes must cover the most
        // that one unit can take.
        aOut.SetPos(aWrite(aOut.Room(static_cast<size_t>(n) * aUnitBytes), aText.first(n)));
        aText = aText.sliced(n);
    }
}

// Writes one to four bytes without a terminator and returns the place after them. U+20AC, for
// example, becomes E2 82 AC. Surrogate halves are not checked for, so the caller has to combine or
// replace them first.
inline char* PutUtf8(char* aO, char32_t aC) {
    if (aC < 0x80) {
        *aO++ = static_cast<char>(aC);
    } else if (aC < 0x800) {
        *aO++ = static_cast<char>(0xC0 | (aC >> 6));
        *aO++ = static_cast<char>(0x80 | (aC & 0x3F));
    } else if (aC < 0x10000) {
        *aO++ = static_cast<char>(0xE0 | (aC >> 12));
        *aO++ = static_cast<char>(0x80 | ((aC >> 6) & 0x3F));
        *aO++ = static_cast<char>(0x80 | (aC & 0x3F));
    } else {
        *aO++ = static_cast<char>(0xF0 | (aC >> 18));
        *aO++ = static_cast<char>(0x80 | ((aC >> 12) & 0x3F));
        *aO++ = static_cast<char>(0x80 | ((aC >> 6) & 0x3F));
        *aO++ = static_cast<char>(0x80 | (aC & 0x3F));
    }
    return aO;
}

// Eight units at p that are ASCII from the blank on and none of the
// characters in aSpecial (up to five): copied as eight bytes, true;
// otherwise nothing, false.
inline bool CopyPlainAscii8(const char16_t* aP, char*& aO, const char16_t (&aSpecial)[5]) {
#ifdef __SSE2__
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(aP));
    // Lanes below 0x80 have none of the masked bits and compare equal to zero; the next step
    // inverts this, so that a set lane means the unit can't be copied.
    __m128i bad = _mm_cmpeq_epi16(_mm_and_si128(v, _mm_set1_epi16(static_cast<short>(0xFF80))), _mm_setzero_si128());
    bad = _mm_xor_si128(bad, _mm_set1_epi16(-1)); // lanes at or above 0x80
    // The comparison is signed, so units from 0x8000 on count as negative and match too; they are
    // already marked as non-ASCII. Tab and line breaks also fall below 0x20 and are left to the
    // caller's slower path.
    bad = _mm_or_si128(bad, _mm_cmplt_epi16(v, _mm_set1_epi16(0x20))); // control characters
    for (char16_t s : aSpecial) bad = _mm_or_si128(bad, _mm_cmpeq_epi16(v, _mm_set1_epi16(static_cast<short>(s))));
    if (_mm_movemask_epi8(bad) != 0) return false;
    // Each lane is now between 0x20 and 0x7F, so packing with saturation changes no value. The low
    // half holds the eight bytes.
    _mm_storel_epi64(reinterpret_cast<__m128i*>(aO), _mm_packus_epi16(v, v));
#else
    for (int k = 0; k < 8; ++k)
        if (aP[k] >= 0x80 || aP[k] < 0x20 || std::find(std::begin(aSpecial), std::end(aSpecial), aP[k]) != std::end(aSpecial))
            return false;
    for (int k = 0; k < 8; ++k) aO[k] = static_cast<char>(aP[k]);
#endif
    aO += 8;
    return true;
}

// UTF-8 of the text, escaped or as it is; a character XML does not allow
// becomes U+FFFD.
template <bool kEscape>
char* WriteUnits(char* aO, QStringView aText) {
    const char16_t* p = reinterpret_cast<const char16_t*>(aText.utf16());
    const qsizetype n = aText.size();
    // These are the entities below 0x80; the others start at U+00A0 and are turned away by the
    // ASCII test. An ASCII entity added to kEntities must be added here too, or CopyPlainAscii8
    // would copy it unescaped.
    static constexpr char16_t kSpecial[5] = {u'&', u'<', u'>', u'"', u'\''};
    // Filler that excludes nothing further, as CopyPlainAscii8 refuses 0x80 anyway.
    static constexpr char16_t kNone[5] = {0x80, 0x80, 0x80, 0x80, 0x80};
    qsizetype i = 0;
    while (i < n) {
        if (n - i >= 8 && CopyPlainAscii8(p + i, aO, kEscape ? kSpecial : kNone)) {
            i += 8;
            continue;
        }
        const char16_t c = p[i];
        const int entity = kEscape && c <= kMaxEntityChar ? kEscapes.Index[c] : 0;
        if (entity != 0) {
            // Copies the whole row, a fixed size, but advances only by the entity's length. The
            // zeros behind it are overwritten by the next output or lie past the returned end, so
            // the room must allow kMaxEscapedXmlUnitBytes for every unit, even for a short entity.
            std::memcpy(aO, kEscapes.Text[entity - 1], kMaxEscapedXmlUnitBytes);
            aO += kEscapes.Size[entity - 1];
            ++i;
        } else if (!IsXmlUnit(c)) {
            aO = PutUtf8(aO, QChar::ReplacementCharacter);
            ++i;
        } else if ((c & 0xF800) != 0xD800) {
            aO = PutUtf8(aO, c);
            ++i;
        } else if (!IsLoneSurrogate(aText, i)) {
            // Pairs are stepped over as a whole, so the loop does not stop at the low half of one:
            // c is the high half and p[i + 1] its partner.
            aO = PutUtf8(aO, QChar::surrogateToUcs4(c, p[i + 1]));
            i += 2;
        } else {
            aO = PutUtf8(aO, QChar::ReplacementCharacter);
            ++i;
        }
    }
    return aO;
}

} // namespace

// The caller provides kMaxEscapedXmlUnitBytes for each unit of aText. Returns the end of the
// output, which gets no terminator.
char* WriteEscapedXmlUtf8(char* aOut, QStringView aText) { return WriteUnits<true>(aOut, aText); }

char* WriteXmlUtf8(char* aOut, QStringView aText) { return WriteUnits<false>(aOut, aText); }

// Every character with an entity is escaped, not just the markup ones: "<é" becomes
// "&lt;&eacute;".
QString EscapeXmlText(const QString& aText) {
    TXmlOut out;
    AppendEscapedXml(out, aText);
    return out.ToString();
}

void AppendEscapedXml(TXmlOut& aOut, QStringView aText) { InPieces(aOut, aText, kMaxEscapedXmlUnitBytes, WriteEscapedXmlUtf8); }

void AppendUtf8(TXmlOut& aOut, QStringView aText) { InPieces(aOut, aText, kMaxUtf8UnitBytes, WriteXmlUtf8); }

namespace {

// "&#...;" with the key after "#": one character, a surrogate pair above
// U+FFFF; false when the digits do not form a code point.
bool NumericReference(QStringView aKey, char32_t& aCode) {
    // Skips the "#", which the caller has already seen.
    qsizetype i = 1;
    int base = 10;
    if (i < aKey.size() && (aKey[i] == u'x' || aKey[i] == u'X')) {
        base = 16;
        ++i;
    }
    // "#" and "#x" without a digit are no reference.
    if (i >= aKey.size()) return false;
    char32_t v = 0;
    for (; i < aKey.size(); ++i) {
        const char16_t c = aKey[i].unicode();
        int d;
        if (c >= u'0' && c <= u'9') d = c - u'0';
        else if (base == 16 && c >= u'a' && c <= u'f') d = c - u'a' + 10;
        else if (base == 16 && c >= u'A' && c <= u'F') d = c - u'A' + 10;
        else return false;
        v = v * base + d;
        // Tested after every digit, so v is at most 0x10FFFF before the next step and v * 16 + 15
        // can't overflow 32 bits, however many digits follow. Leading zeros do no harm.
        if (v > 0x10FFFF) return false;
    }
    aCode = v;
    return true;
}

// The characters a reference stands for, by the text between "&" and ";";
// none when it is kept as written.
int ReferenceChars(QStringView aKey, char16_t (&aUnits)[2]) {
    if (aKey.isEmpty()) return 0;
    if (aKey[0] == u'#') {
        char32_t code;
        if (!NumericReference(aKey, code)) return 0;
        if (code > 0xFFFF) {
            // "&#128512;", for example, is U+1F600 and gives 0xD83D and 0xDE00.
            aUnits[0] = QChar::highSurrogate(code);
            aUnits[1] = QChar::lowSurrogate(code);
            return 2;
        }
        // XML allows no reference to a control character, a surrogate,
        // U+FFFE or U+FFFF: read as the writer writes such a character.
        const auto unit = static_cast<char16_t>(code);
        // A surrogate half given by number becomes U+FFFD even when its partner follows, so
        // "&#xD83D;&#xDE00;" yields two replacement characters and not a pair.
        aUnits[0] = IsXmlUnit(unit) && (unit & 0xF800) != 0xD800 ? unit : char16_t(0xFFFD);
        return 1;
    }
    uint64_t packed;
    // The exact spelling is tried first, because case tells some names apart: "Dagger" is U+2021.
    // Only when that fails is the name folded to lower case, so "DAGGER" is read as "dagger",
    // U+2020.
    if ((PackView(aKey, packed, false) && FindPacked(packed, aUnits[0])) ||
        (PackView(aKey, packed, true) && FindPacked(packed, aUnits[0])))
        return 1;
    return 0;
}

} // namespace

// A reference is never shorter than what it stands for ("&;" and the
// others kept as written stay as long), so the text shrinks in place.
void UnescapeXmlInPlace(QString& aText) {
    const qsizetype first = aText.indexOf(u'&');
    if (first < 0) return;
    // Asking for writable data detaches a shared string, so it comes after the search: a text
    // without "&" returns before any copy is made.
    char16_t* const d = reinterpret_cast<char16_t*>(aText.data());
    const qsizetype n = aText.size();
    qsizetype r = first;
    // r reads and w writes, with w never ahead of r, so no unit is overwritten before it is read.
    // In "a&lt;b" the reference ends with w = 2 and r = 5, "b" moves to position 2 and the text is
    // cut to 3 units.
    qsizetype w = first;
    while (r < n) {
        if (d[r] != u'&') {
            d[w++] = d[r++];
            continue;
        }
        qsizetype semi = r + 1;
        while (semi < n && d[semi] != u';') ++semi;
        char16_t units[2];
        const int count = semi < n ? ReferenceChars(QStringView(d + r + 1, semi - r - 1), units) : 0;
        if (count == 0) { // kept as written; without a ";" all the rest is
            const qsizetype end = semi < n ? semi + 1 : n;
            while (r < end) d[w++] = d[r++];
            continue;
        }
        d[w++] = units[0];
        if (count == 2) d[w++] = units[1];
        // Reading goes on behind the ";", so what a reference produced is not looked at again:
        // "&amp;lt;" becomes "&lt;" and not "<".
        r = semi + 1;
    }
    aText.truncate(w);
}

QString UnescapeXmlText(QStringView aText) {
    // Works on a copy of its own, so the text behind the view stays as it is.
    QString out = aText.toString();
    UnescapeXmlInPlace(out);
    return out;
}

} // namespace dunel
