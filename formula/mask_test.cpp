#include "formula/mask.h"

#include "testing/exceptiontext.h"
#include "testing/qstringprint.h"

#include <gtest/gtest.h>

using namespace dunel;

TEST(Mask, MatchesWholeTextsExactly) {
    struct Case { const char* text; const char* mask; bool matches; };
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
    EXPECT_TRUE(TMask(thirtyCards).Matches(QStringLiteral("a").repeated(30)));
}

TEST(Mask, ManyStarsAgainstALongTextAnswerAtOnce) {
    // Full backtracking would try every way of spreading 30 stars over the text.
    const QString text = QStringLiteral("a").repeated(20000);
    EXPECT_FALSE(TMask(QStringLiteral("*a").repeated(29) + QStringLiteral("*b")).Matches(text));
    EXPECT_TRUE(TMask(QStringLiteral("*a").repeated(29) + QStringLiteral("*")).Matches(text));
}
