/*
 * Compiles a wildcard mask into states and then a flat token list, and matches texts against that
 * list while remembering a single star. Parsing and its errors belong to the constructor, so one
 * TMask can match many texts.
 */
#include "formula/mask.h"

#include "foundation/format.h"

namespace dunel {

namespace {

// The text up to its first NUL, which ends it.
qsizetype TextLength(const QString& aText) {
    const qsizetype nul = aText.indexOf(QChar(0));
    return nul < 0 ? aText.size() : nul;
}

} // namespace

bool TMask::TMaskState::Accepts(char16_t aChar) const {
    switch (Kind) {
    case msLiteral: return aChar == Literal;
    case msAny: return true;
    case msSet: return (aChar < 256 && Set.test(aChar)) != Negate;
    }
    return false;
}

TMask::TMask(const QString& aMaskValue) {
    const qsizetype len = TextLength(aMaskValue);
    qsizetype pos = 0;
    auto invalid = [&] {
        throw EMaskException(Format(QStringLiteral("'%s' is an invalid mask at (%d)"), {aMaskValue, int(pos + 1)}));
    };
    // A star is held here until the next state is written, so "**" counts as one card.
    bool skip = false;
    int cards = 0;
    auto write = [&](TMaskState aState) {
        if (skip && ++cards > kMaxCards) invalid();
        aState.SkipTo = skip;
        fMask.push_back(aState);
        skip = false;
    };
    for (; pos < len; ++pos) {
        const char16_t c = aMaskValue[pos].unicode();
        if (c == u'*') {
            skip = true;
        } else if (c == u'?') {
            // After a star "?" adds nothing: "a*?" matches "a".
            if (!skip) write({false, msAny, 0, false, {}});
        } else if (c == u'[') {
            TMaskState state{false, msSet, 0, false, {}};
            ++pos;
            if (pos < len && aMaskValue[pos] == u'!') {
                state.Negate = true;
                ++pos;
            }
            bool written = false;
            // A range leaves its start in place, so "[a-c-e]" adds a to c and then a to e.
            int last = -1;
            for (; pos < len && aMaskValue[pos] != u']'; ++pos) {
                const char16_t s = aMaskValue[pos].unicode();
                if (s == u'-') {
                    if (last < 0) invalid();
                    ++pos; // the range's end, even when it is "]"
                    if (pos >= len) invalid();
                    const int end = aMaskValue[pos].unicode();
                    // A reversed range adds nothing: "[c-a]" holds only c.
                    for (int k = last; k <= end && k < 256; ++k) state.Set.set(static_cast<size_t>(k));
                } else {
                    // A character above 255 still makes the set non-empty: "[Ж]" is valid and
                    // matches nothing.
                    if (s < 256) state.Set.set(s);
                    last = s;
                }
                written = true;
            }
            if (pos >= len || !written) invalid();
            write(state);
        } else {
            write({false, msLiteral, c, false, {}});
        }
    }
    // The end state gives a trailing star something to attach to.
    write({false, msLiteral, 0, false, {}});
    // "a*b" becomes 0, kStar, 1.
    for (size_t k = 0; k < fMask.size(); ++k) {
        if (fMask[k].SkipTo) fTokens.push_back(kStar);
        if (k + 1 < fMask.size()) fTokens.push_back(k);
    }
}

bool TMask::Matches(const QString& aText) const {
    const size_t n = static_cast<size_t>(TextLength(aText));
    const QChar* text = aText.constData();
    const size_t count = fTokens.size();
    size_t p = 0;
    size_t t = 0;
    size_t star = kNoStar; // the last star passed, retried after a failure
    size_t starT = 0;
    while (t < n) {
        if (p < count && fTokens[p] == kStar) {
            star = p++;
            starT = t;
        } else if (p < count && fMask[fTokens[p]].Accepts(text[t].unicode())) {
            ++p;
            ++t;
        } else if (star != kNoStar) {
            // The last star takes one more character: "*ab" on "aab" fails at the second a,
            // restarts at index 1 and matches.
            p = star + 1;
            t = ++starT;
        } else {
            return false;
        }
    }
    while (p < count && fTokens[p] == kStar) ++p;
    // Any other token left over means the text ended too early.
    return p == count;
}

bool MatchesMask(const QString& aText, const QString& aMask) { return TMask(aMask).Matches(aText); }

} // namespace dunel
