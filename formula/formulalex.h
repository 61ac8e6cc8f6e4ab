#pragma once
// Reading formula texts, shared by both engines: the reader that lets a
// macro's text be read in place of its name, and number literals.
//
// A macro's text is never copied into the formula text: the reader keeps a
// stack of places to resume at and reads the macro's own buffer first, so an
// expansion costs nothing in proportion to the text. Expansions are counted
// and refused past a bound, since a user constant can name itself.

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace dunel::formulalex {

template <typename Ch>
class TMacroReader {
public:
    // aText and every inserted text end with a NUL and stay alive while the
    // reader is used; reading ends at the main text's first NUL.
    void Start(const Ch* aText, size_t aMaxExpansions) {
        fMain = aText;
        fP = aText;
        fResume.clear();
        fExpansionsLeft = aMaxExpansions;
    }

    // The character at the read position; 0 at the end.
    Ch Cur() {
        Ch c = *fP;
        while (c == 0 && !fResume.empty()) {
            fP = fResume.back();
            fResume.pop_back();
            c = *fP;
        }
        return c;
    }
    // The character after the current one, wherever it is read from.
    Ch Following() {
        if (Cur() == 0) return 0;
        if (fP[1] != 0) return fP[1];
        for (size_t i = fResume.size(); i-- > 0;)
            if (*fResume[i] != 0) return *fResume[i];
        return 0;
    }
    void Advance() { ++fP; }
    // Steps back over the character just passed (within the same buffer).
    void Back() { --fP; }

    // Reads aText next, as if it were written at the read position. False
    // once the expansions are used up.
    bool Insert(const Ch* aText) {
        if (fExpansionsLeft == 0) return false;
        --fExpansionsLeft;
        Cur(); // drops finished buffers, so a name that ends a text does not pile up places
        fResume.push_back(fP);
        fP = aText;
        return true;
    }

    // 0-based position in the main text (a macro's text counts as the place
    // of its name's end).
    size_t MainPos() const { return static_cast<size_t>((fResume.empty() ? fP : fResume.front()) - fMain); }

private:
    const Ch* fMain = nullptr;
    const Ch* fP = nullptr;
    std::vector<const Ch*> fResume;
    size_t fExpansionsLeft = 0;
};

inline bool IsDigit(char16_t aChar) { return aChar >= u'0' && aChar <= u'9'; }

// Reads a number at the reader: digits, optionally "." and digits, optionally
// "E" or "e", an optional sign and digits. The text read is left in aText.
// Gives the nearest double; false when the text does not convert (no digits,
// an exponent without digits, a value beyond the range of a double or one
// that would round to 0), so an engine never makes an infinity from text.
template <typename Reader>
bool ReadNumber(Reader& aReader, std::string& aText, double& aValue) {
    static constexpr double kPow10[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9, 1e10, 1e11,
                                        1e12, 1e13, 1e14, 1e15};
    aText.clear();
    uint64_t mantissa = 0;
    auto takeDigits = [&](bool aCount) {
        int count = 0;
        for (auto c = aReader.Cur(); IsDigit(c); c = aReader.Cur()) {
            aText += static_cast<char>(c);
            if (aCount) mantissa = mantissa * 10 + static_cast<uint64_t>(c - '0');
            ++count;
            aReader.Advance();
        }
        return count;
    };
    int digits = takeDigits(true);
    int decimals = 0;
    if (aReader.Cur() == '.') {
        aText += '.';
        aReader.Advance();
        decimals = takeDigits(true);
        digits += decimals;
    }
    bool exponent = false;
    if (aReader.Cur() == 'E' || aReader.Cur() == 'e') {
        exponent = true;
        aText += static_cast<char>(aReader.Cur());
        aReader.Advance();
        if (aReader.Cur() == '+' || aReader.Cur() == '-') {
            aText += static_cast<char>(aReader.Cur());
            aReader.Advance();
        }
        takeDigits(false);
    }
    // Up to 15 digits without an exponent: an integer below 2^53 divided by
    // an exact power of ten, which rounds correctly.
    if (!exponent && digits > 0 && digits <= 15) {
        aValue = static_cast<double>(mantissa) / kPow10[decimals];
        return true;
    }
    const char* end = aText.data() + aText.size();
    const auto r = std::from_chars(aText.data(), end, aValue);
    return r.ec == std::errc() && r.ptr == end;
}

} // namespace dunel::formulalex
