#pragma once
// Splitting a text at separator characters (optionally leaving double-quoted
// stretches whole) with in-place rewriting of one token, and the small text
// routines beside it: valid file names, percent coding, hex numbers.

#include <QString>
#include <cstdint>
#include <vector>

namespace dunel {

class TLyxToken {
public:
    explicit TLyxToken(const QString& aText = QString(), const QString& aSplitters = QStringLiteral(","),
                       bool aQuotedTokens = false);

    const QString& DataString() const { return fData; }
    void SetDataString(const QString& aValue);
    const QString& Splitters() const { return fSplitters; }
    void SetSplitters(const QString& aValue);
    bool QuotedTokens() const { return fQuotedTokens; }
    void SetQuotedTokens(bool aValue);

    // At least 1: an empty text holds one empty token.
    int Count() const { return static_cast<int>(fList.size()); }
    // Token aIndex (from 0); the empty text outside 0..Count()-1.
    QString Items(int aIndex) const;
    // Replaces token aIndex (quoted when QuotedTokens is set; quotes inside
    // aValue are not escaped); an index outside the range changes nothing.
    void SetItems(int aIndex, const QString& aValue);
    QString Last() const { return Items(Count() - 1); }
    // First token equal to aText with the letters a–z folded; -1 when none.
    int IndexOf(const QString& aText) const;

private:
    void Rebuild();

    QString fData;
    QString fSplitters;
    bool fQuotedTokens;
    std::vector<int> fList; // 0-based start of each token
};

// Token aNumber (from 1) of the text; the empty text when out of range.
QString GetToken(const QString& aText, const QString& aSplitters, int aNumber, bool aQuoted = false);
int GetTokenCount(const QString& aText, const QString& aSplitters, bool aQuoted = false);

// Characters below 32 and \ / : * ? " < > | become a blank (none after a
// blank of the input); the result is trimmed. A result that is empty or made
// of dots and blanks only gets "_" before it, so a name never points at the
// folder itself or its parent.
QString MakeValidFileName(const QString& aText);

// Characters below 32, '%' and those of aExtra as '%' and "%.2x".
QString PercentEncode(const QString& aText, const QString& aExtra = QString());
// '%' with the two characters after it becomes the character of that hex
// code; a pair that is not hex, or fewer than two characters at the end of
// the text, gives a blank.
QString PercentDecode(const QString& aText);

// The value of "$" + text; EConvertError on anything else.
int32_t HexToInt(const QString& aText);
// The same, aDefault for a text that does not convert.
int32_t HexToIntDef(const QString& aText, int32_t aDefault);

} // namespace dunel
