#pragma once
// Wildcard masks: "*" any run of characters, "?" any one character, "[…]"
// one character of a set ("[!…]" one not in it, "a-z" a range), anything
// else itself, compared exactly (case counts). A mask has to match the
// whole text. The full formula engine's "==" (LIKE) matches through
// MatchesMask.
//
// Matching takes time proportional to the text's length times the mask's:
// after a failed attempt it only retries from the last "*", which finds a
// match whenever any assignment of the stars would.

#include "foundation/exceptions.h"

#include <QString>
#include <bitset>
#include <vector>

namespace dunel {

// "'%s' is an invalid mask at (%d)": the mask and the 1-based position where
// the fault was found.
DUNEL_DECLARE_EXCEPTION(EMaskException, Exception);

class TMask {
public:
    // Raises EMaskException for a set without its closing "]", an empty set
    // ("[]", "[!]"), a "-" first in a set, or more than kMaxCards stars that
    // stand before a character (or before the end).
    explicit TMask(const QString& aMaskValue);

    bool Matches(const QString& aText) const;

    static constexpr int kMaxCards = 30;

private:
    enum TMaskKind { msLiteral, msAny, msSet };
    struct TMaskState {
        bool SkipTo;   // "*" came before: any run of characters may precede
        TMaskKind Kind;
        char16_t Literal; // 0 for the end of the text
        bool Negate;
        std::bitset<256> Set; // characters above 255 are in no set
        bool Accepts(char16_t aChar) const;
    };

    std::vector<TMaskState> fMask; // the last state is always the end of the text
    // What is matched: kStar for a state's SkipTo, then the state's index;
    // the end state contributes only its star.
    static constexpr size_t kStar = static_cast<size_t>(-1);
    static constexpr size_t kNoStar = static_cast<size_t>(-2);
    std::vector<size_t> fTokens;
};

// Whether aText matches aMask; an invalid mask raises EMaskException.
bool MatchesMask(const QString& aText, const QString& aMask);

} // namespace dunel
