/*
 * Splits a text by remembering only where its tokens start; a token is cut out when asked for.
 * Each setter scans the whole text again, so the positions always fit the text, the splitters and
 * the quote mode. The free token functions build a splitter for one call. The file name and
 * percent routines are single passes over the text, and the hex ones leave the work to the integer
 * conversion.
 */
#include "foundation/tokenizer.h"

#include "foundation/dataparts.h"
#include "foundation/formatsettings.h"
#include "foundation/strings.h"
#include "foundation/utils.h"

#include <algorithm>

namespace dunel {

TLyxToken::TLyxToken(const QString& aText, const QString& aSplitters, bool aQuotedTokens)
    : fSplitters(aSplitters), fQuotedTokens(aQuotedTokens) {
    SetDataString(aText);
}

void TLyxToken::SetDataString(const QString& aValue) {
    fData = aValue;
    Rebuild();
}

void TLyxToken::SetSplitters(const QString& aValue) {
    fSplitters = aValue;
    Rebuild();
}

void TLyxToken::SetQuotedTokens(bool aValue) {
    fQuotedTokens = aValue;
    Rebuild();
}

// The first token starts at 0, and a splitter at i starts another at i + 1: "a,,b" gives 0, 2, 3.
// An unclosed quote keeps the rest of the text in one token.
void TLyxToken::Rebuild() {
    fList.assign(1, 0);
    bool inQuotes = false;
    for (int i = 0; i < fData.size(); ++i) {
        const QChar c = fData[i];
        if (!inQuotes && CharInStr(c, fSplitters)) fList.push_back(i + 1);
        else if (fQuotedTokens && c == u'"') inQuotes = !inQuotes;
    }
}

QString TLyxToken::Items(int aIndex) const {
    if (aIndex < 0 || aIndex >= Count()) return QString();
    const int from = fList[aIndex];
    // The splitter sits just before the next start and is left out. In "a,,b" token 1 runs from 2
    // to 3 - 1 = 2 and is empty.
    const int to = aIndex + 1 < Count() ? fList[aIndex + 1] - 1 : fData.size();
    return fData.mid(from, to - from);
}

void TLyxToken::SetItems(int aIndex, const QString& aValue) {
    if (aIndex < 0 || aIndex >= Count()) return;
    const QString replacement = fQuotedTokens ? u'"' + aValue + u'"' : aValue;
    // The tail begins at the splitter, which is thus kept. For token 1 of "a,b,c" it is ",c",
    // joined to the "a," on the left.
    const QString tail = aIndex + 1 < Count() ? fData.mid(fList[aIndex + 1] - 1) : QString();
    SetDataString(fData.left(fList[aIndex]) + replacement + tail);
}

int TLyxToken::IndexOf(const QString& aText) const {
    for (int i = 0; i < Count(); ++i)
        if (SameText(Items(i), aText)) return i;
    return -1;
}

QString GetToken(const QString& aText, const QString& aSplitters, int aNumber, bool aQuoted) {
    // Number 0 becomes index -1 and gives the empty text. Each call scans the whole text, so a
    // loop over many tokens is better served by one TLyxToken.
    return TLyxToken(aText, aSplitters, aQuoted).Items(aNumber - 1);
}

int GetTokenCount(const QString& aText, const QString& aSplitters, bool aQuoted) {
    return TLyxToken(aText, aSplitters, aQuoted).Count();
}

QString MakeValidFileName(const QString& aText) {
    static const QString invalid = QStringLiteral("\\/:*?\"<>|");
    QString out;
    out.reserve(aText.size());
    for (int i = 0; i < aText.size(); ++i) {
        const QChar c = aText[i];
        if (c.unicode() < 32 || CharInStr(c, invalid)) {
            // Looks at the input, not at out: "a :b" gets no second blank, while "a::b" gets two.
            if (i == 0 || aText[i - 1] != u' ') out += u' ';
        } else {
            out += c;
        }
    }
    out = Trim(out);
    bool onlyDotsAndBlanks = true;
    for (QChar c : out)
        if (c != u'.' && c != u' ') onlyDotsAndBlanks = false;
    // An empty result never enters the loop above and so counts as dots and blanks too.
    if (onlyDotsAndBlanks) out.prepend(u'_');
    return out;
}

QString PercentEncode(const QString& aText, const QString& aExtra) {
    // '%' is encoded whatever aExtra holds, or PercentDecode would take a plain one for the start
    // of a code.
    const auto encoded = [&](QChar aC) { return aC.unicode() < 32 || aC == u'%' || CharInStr(aC, aExtra); };
    // Most texts (numbers, names) hold nothing to encode: they are shared, not copied.
    if (std::none_of(aText.cbegin(), aText.cend(), encoded)) return aText;
    QString out;
    out.reserve(aText.size());
    for (QChar c : aText) {
        if (encoded(c))
            out += u'%' + QString::number(c.unicode(), 16).rightJustified(2, u'0'); // lower-case digits
        else
            out += c;
    }
    return out;
}

QString PercentDecode(const QString& aText) {
    if (!aText.contains(u'%')) return aText;
    QString out;
    out.reserve(aText.size());
    const int n = aText.size();
    for (int i = 0; i < n; ++i) {
        if (aText[i] != u'%') {
            out += aText[i];
            continue;
        }
        // A pair cut off by the end of the text counts as not hex.
        char16_t code = u' ';
        // Both digits must lie inside the text: in "ab%4" the '%' is at 2 and n is 4, so the blank
        // stays.
        if (i + 2 < n) {
            const int hi = HexDigitValue(aText[i + 1]);
            const int lo = HexDigitValue(aText[i + 2]);
            if (hi >= 0 && lo >= 0) code = static_cast<char16_t>(hi * 16 + lo);
        }
        out += QChar(code);
        // Skips both characters even when they were not hex; the loop itself steps over the '%'.
        i += 2;
    }
    return out;
}

// The "$" marks the number as hexadecimal for StrToInt.
int32_t HexToInt(const QString& aText) { return StrToInt(u'$' + aText); }

int32_t HexToIntDef(const QString& aText, int32_t aDefault) { return StrToIntDef(u'$' + aText, aDefault); }

} // namespace dunel
