/*
 * Tests the mask matcher with fixed cases, exact error texts, random comparison against a simple
 * recursive matcher, and a long text with many stars. Reference reads the mask's text directly and
 * shares no matching code with TMask. It relies on TMask having accepted the mask first.
 */
#include "formula/mask.h"

#include "testing/exceptiontext.h"
#include "testing/qstringprint.h"

#include <cstring>
#include <gtest/gtest.h>
#include <random>
#include <set>

using namespace dunel;

namespace {

// The matching rules as plain backtracking over the mask's text, for short
// valid masks: every way of spreading the stars is tried.
bool Reference(const QString& aText, qsizetype i, const QString& aMask, qsizetype j, bool aStar) {
    // A pending star takes whatever text remains; without one the text must be used up.
    if (j == aMask.size()) return aStar || i == aText.size();
    const QChar c = aMask[j];
    // Mirrors TMask, where "?" right after a star is absorbed.
    if (c == u'*' || (c == u'?' && aStar)) return Reference(aText, i, aMask, j + 1, true);
    std::set<char16_t> set;
    bool negate = false;
    bool any = c == u'?';
    qsizetype next = j + 1;
    if (c == u'[') {
        // The set is read without length checks, which holds only because a valid mask has its
        // closing "]".
        if (aMask[next] == u'!') {
            negate = true;
            ++next;
        }
        char16_t last = 0;
        for (; aMask[next] != u']'; ++next) {
            if (aMask[next] == u'-') {
                ++next;
                // As in TMask, last stays at the range's start, and a reversed range adds nothing.
                for (char16_t k = last; k <= aMask[next].unicode(); ++k) set.insert(k);
            } else {
                last = aMask[next].unicode();
                set.insert(last);
            }
        }
        ++next;
    } else if (!any) {
        set.insert(c.unicode());
    }
    auto accepts = [&](QChar t) { return any || (set.count(t.unicode()) > 0) != negate; };
    // With a star pending, each later position is tried as the next character; without one, only
    // position i.
    for (qsizetype k = i; k < aText.size(); ++k) {
        if (accepts(aText[k]) && Reference(aText, k + 1, aMask, next, false)) return true;
        if (!aStar) break;
    }
    return false;
}

} // namespace

TEST(Mask, MatchesWholeTextsExactly) {
    struct Case { const char* text; const char* mask; bool matches; };
    // In "[a-]]" the first "]" is the range's end and the second closes the set. The range from a
    // (97) to "]" (93) is reversed, so the set holds only a.
    const Case cases[] = {
        {"abc", "a*", true}, {"abc", "*c", true}, {"abc", "a?c", true}, {"abc", "*", true}, {"abc", "a*c", true},
        {"abc", "A*", false}, {"abc", "ab", false}, {"abc", "a?", false}, {"abc", "abc?", false},
        {"", "", true}, {"", "*", true}, {"", "**", true}, {"", "?", false}, {"a", "", false},
        {"a", "a*?", true}, {"ab", "a*?", true}, {"abc", "*?c", true},
        {"bx", "[a-c]x", true}, {"dx", "[!a-c]x", true}, {"ax", "[!a-c]x", false}, {"-", "[!a-c]", true},
        {"b", "[xa-cy]", true}, {"y", "[xa-cy]", true}, {"d", "[xa-cy]", false},
        {"a", "[c-a]", false}, {"]", "[a-]]", false}, {"a", "[!c-a]", true},
        {"a-c", "a-c", true}, {"*", "[*]", true}, {"x", "[*]", false},
        {"xaybzc", "*a*b*c", true}, {"xaybz", "*a*b*c", false}, {"aaab", "*a*ab", true}, {"abab", "*ab", true},
        {"Жук", "Ж*", true}, {"жук", "Ж*", false}, {"Ж", "[!a]", true}, {"Ж", "[Ж]", false},
    };
    for (const Case& c : cases) {
        const QString text = QString::fromUtf8(c.text);
        const QString mask = QString::fromUtf8(c.mask);
        EXPECT_EQ(MatchesMask(text, mask), c.matches) << c.text << " / " << c.mask;
    }
}

TEST(Mask, InvalidMasks) {
    struct Case { QString mask; QString error; };
    // These 60 characters use up all 30 cards. One more star is character 61, but it is counted
    // only when the next state is written, at "b" or at the end of the mask, hence position 62 in
    // both cases.
    const QString thirtyCards = QStringLiteral("*a").repeated(30);
    const Case cases[] = {
        {QStringLiteral("[]"), "'[]' is an invalid mask at (2)"},
        {QStringLiteral("["), "'[' is an invalid mask at (2)"},
        {QStringLiteral("[!]"), "'[!]' is an invalid mask at (3)"},
        {QStringLiteral("x[-a]"), "'x[-a]' is an invalid mask at (3)"},
        {QStringLiteral("[ab"), "'[ab' is an invalid mask at (4)"},
        {QStringLiteral("[a-"), "'[a-' is an invalid mask at (4)"},
        {thirtyCards + QStringLiteral("*b"), "'" + thirtyCards + "*b' is an invalid mask at (62)"},
        {thirtyCards + QStringLiteral("*"), "'" + thirtyCards + "*' is an invalid mask at (62)"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ExceptionText([&] { TMask m(c.mask); }), QStringLiteral("EMaskException:") + c.error)
            << c.mask.toStdString();
    // Exactly 30 cards are still accepted.
    EXPECT_TRUE(TMask(thirtyCards).Matches(QStringLiteral("a").repeated(30)));
}

TEST(Mask, AnswersAsFullBacktrackingWould) {
    // The fixed seed gives the same masks and texts on each run, so a failure can be repeated.
    std::mt19937 random(28);
    auto pick = [&](const char* aAlphabet, int aMaxLength) {
        QString out;
        const int length = static_cast<int>(random() % (aMaxLength + 1));
        const int size = static_cast<int>(std::strlen(aAlphabet));
        for (int i = 0; i < length; ++i) out += QLatin1Char(aAlphabet[random() % size]);
        return out;
    };
    int valid = 0;
    for (int n = 0; n < 20000; ++n) {
        // "*" stands twice among the nine characters, so it is drawn twice as often as the others.
        const QString mask = pick("ab*?*[]!-", 9);
        const QString text = pick("ab-]!", 8);
        try {
            // Must come before Reference: an invalid mask throws here and is skipped.
            const TMask m(mask);
            ++valid;
            EXPECT_EQ(m.Matches(text), Reference(text, 0, mask, 0, false)) << text.toStdString() << " / " << mask.toStdString();
        } catch (const EMaskException&) {
        }
    }
    // Keeps the comparison from passing on too few masks: more than a quarter of the 20000 have to
    // be valid.
    EXPECT_GT(valid, 5000);
}

TEST(Mask, ManyStarsAgainstALongTextAnswerAtOnce) {
    // Full backtracking would try every way of spreading 30 stars over the text.
    const QString text = QStringLiteral("a").repeated(20000);
    // The first 29 stars take nothing and their letters use 29 characters; the last star then
    // walks the other 19971 looking for a b.
    EXPECT_FALSE(TMask(QStringLiteral("*a").repeated(29) + QStringLiteral("*b")).Matches(text));
    EXPECT_TRUE(TMask(QStringLiteral("*a").repeated(29) + QStringLiteral("*")).Matches(text));
}
