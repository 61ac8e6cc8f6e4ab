/*
 * Pins the exact results of the core helpers: the message of a failed argument check, the choice
 * of default text, both comparisons, the natural sort and the string-list functions. The
 * comparisons run from tables of input pairs with the expected sign, so a new case is one more
 * row.
 */
#include "foundation/utils.h"

#include <gtest/gtest.h>

using namespace dunel;

TEST(CheckAssigned, PassesWithObjectAndRaisesExactMessageWithout) {
    int x = 1;
    EXPECT_NO_THROW(CheckAssigned(&x, "TSensorsList", "aInterfaceContainer"));
    try {
        CheckAssigned(static_cast<int*>(nullptr), "TSensorsList", "aInterfaceContainer");
        FAIL();
    } catch (const ENotAssigned& e) {
        EXPECT_EQ(e.Message(), QStringLiteral("TSensorsList: \"aInterfaceContainer\" not assigned!"));
    }
    std::shared_ptr<int> empty;
    // The check only tests its object as a bool, so an empty smart pointer fails just as a null
    // raw pointer does.
    EXPECT_THROW(CheckAssigned(empty, "T", "a"), ENotAssigned);
    // A context holding a format placeholder is only substituted.
    try {
        CheckAssigned(empty, "T%s%d", "a%x");
    } catch (const ENotAssigned& e) {
        EXPECT_EQ(e.Message(), QStringLiteral("T%s%d: \"a%x\" not assigned!"));
    }
}

TEST(IfEmpty, MarkerAndCase) {
    EXPECT_EQ(IfEmpty("", "def"), "def");
    EXPECT_EQ(IfEmpty("x", "def"), "x");
    // A given marker is matched exactly, case included, so "none" yields the default while "NONE"
    // is kept.
    EXPECT_EQ(IfEmpty("none", "def", "none"), "def");
    EXPECT_EQ(IfEmpty("NONE", "def", "none"), "NONE");
    EXPECT_EQ(IfThenStr(true, "a", "b"), "a");
    EXPECT_EQ(IfThenStr(false, "a", "b"), "b");
}

TEST(CompareByteArrays, Table) {
    // The 0x7F and 0x80 row would fail if bytes were compared as signed values.
    struct Case { TBytes a, b; int expected; };
    const Case cases[] = {
        {{}, {}, 0},
        {{0x7F}, {0x80}, -1},
        {{1, 2}, {1, 2, 3}, -1},
        {{1, 3}, {1, 2, 3}, 1},
        {{}, {0}, -1},
        {{5, 6}, {5, 6}, 0},
    };
    for (const auto& c : cases) EXPECT_EQ(CompareByteArrays(c.a, c.b), c.expected);
}

TEST(CompareNatural, Table) {
    struct Case { const char* a; const char* b; int expected; };
    // In 1.2 against 1.10 the leading ones are equal, the dot is stepped over, and 2 < 10 gives
    // -1. The walk ends with the shorter text, so abc equals abc1. Letters compare by code, which
    // puts a after B.
    const Case cases[] = {
        {"file2", "file10", -1}, {"file10", "file2", 1}, {"1.2", "1.10", -1}, {"1a", "1b", 0},
        {"abc", "abc1", 0},      {"a1", "ab", -1},       {"ab", "a1", 1},     {"x99999999999", "x5", -1},
        {"", "", 0},             {"", "abc", 0},         {"abc", "", 0},      {"abc", "abd", -1},
        {"007", "7", 0},         {"a", "B", 1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CompareNatural(QString::fromUtf8(c.a), QString::fromUtf8(c.b)), c.expected) << c.a << " vs " << c.b;
}

TEST(CompareNatural, SortingWithItsInconsistentOrderIsSafe) {
    // 'abc' equals both 'abc1' and 'abc2' while those differ: a non-merge
    // sort could misbehave; the stable sort keeps this well defined.
    QStringList items;
    for (int i = 0; i < 200; ++i) items << QStringLiteral("abc") << QStringLiteral("abc%1").arg(i % 17) << QStringLiteral("file%1").arg(i);
    SortNatural(items);
    EXPECT_EQ(items.size(), 600);
    QStringList files;
    // Only the file names have a consistent order to check; the abc items do not.
    for (const auto& s : items)
        if (s.startsWith("file")) files << s;
    for (int i = 1; i < files.size(); ++i) EXPECT_LT(CompareNatural(files[i - 1], files[i]), 1);
    EXPECT_EQ(files.first(), "file0");
    // Shows that numbers are compared by value: in plain text order file99 would come last.
    EXPECT_EQ(files.last(), "file199");
}

TEST(StringArrays, IndexOfAndJoin) {
    const QStringList items{"x", "ABC"};
    EXPECT_EQ(IndexOfStr(items, "abc", true), 1);
    // Without aIgnoreCase only an exact match counts, and -1 reports none.
    EXPECT_EQ(IndexOfStr(items, "abc", false), -1);
    EXPECT_EQ(IndexOfStr({}, "abc", true), -1);
    // Only a–z fold: Cyrillic compares exactly.
    EXPECT_EQ(IndexOfStr({QStringLiteral("БЛОК")}, QStringLiteral("блок"), true), -1);
    EXPECT_EQ(JoinStrings({}, ","), "");
    EXPECT_EQ(JoinStrings({"a"}, ","), "a");
    EXPECT_EQ(JoinStrings({"a", "b", "c"}, ", "), "a, b, c");
    EXPECT_TRUE(CharInStr('b', "abc"));
    EXPECT_FALSE(CharInStr('b', ""));
}
