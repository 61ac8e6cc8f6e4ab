/*
 * Checks the splitter class and the text routines beside it, mostly with tables of inputs and
 * expected results run through one loop. The input is printed with a failure, so the row can be
 * found. The splitter is tested for reading, for rescanning after each setter and for rewriting a
 * token. Percent coding is checked in both directions, and the hex conversion also by the message
 * of its exception.
 */
#include "foundation/tokenizer.h"

#include "foundation/exceptions.h"

#include <QStringList>
#include <gtest/gtest.h>

using namespace dunel;

namespace {

// Gathers the tokens through Items, empty ones included, so comparing the lists checks the number
// of tokens as well as their texts.
QStringList Tokens(const TLyxToken& aToken) {
    QStringList out;
    for (int i = 0; i < aToken.Count(); ++i) out << aToken.Items(i);
    return out;
}

} // namespace

TEST(LyxToken, SplitsWithAndWithoutQuoting) {
    struct Case { QString text; QString splitters; bool quoted; QStringList tokens; };
    // The same text stands here with quoting on and off: in a,"b,c",d the tokens start at 0, 2 and
    // 8 when the quoted comma is passed over, and at 0, 2, 5 and 8 when it splits.
    const Case cases[] = {
        {QStringLiteral("a,,b"), QStringLiteral(","), false, {"a", "", "b"}},
        {QString(), QStringLiteral(","), false, {""}},
        {QStringLiteral("x,"), QStringLiteral(","), false, {"x", ""}},
        {QStringLiteral(",x"), QStringLiteral(","), false, {"", "x"}},
        {QStringLiteral("a;b,c"), QStringLiteral(",;"), false, {"a", "b", "c"}},
        {QStringLiteral("a,\"b,c\",d"), QStringLiteral(","), true, {"a", "\"b,c\"", "d"}},
        {QStringLiteral("a,\"b,c\",d"), QStringLiteral(","), false, {"a", "\"b", "c\"", "d"}},
        {QStringLiteral("a,\"b,c,d"), QStringLiteral(","), true, {"a", "\"b,c,d"}}, // unclosed quote
        {QStringLiteral("абв/где"), QStringLiteral("/"), false, {"абв", "где"}},
        {QStringLiteral("a,b"), QString(), false, {"a,b"}},
    };
    for (const Case& c : cases) {
        const TLyxToken t(c.text, c.splitters, c.quoted);
        EXPECT_EQ(Tokens(t), c.tokens) << c.text.toStdString();
        // Every row expects at least one token, which last() needs, as even an empty text holds
        // one.
        EXPECT_EQ(t.Last(), c.tokens.last());
        // The nearest index outside on either side gives the empty text instead of failing.
        EXPECT_EQ(t.Items(-1), QString());
        EXPECT_EQ(t.Items(t.Count()), QString());
    }
}

TEST(LyxToken, RebuildsOnEveryChange) {
    // With the comma alone this text splits once. Adding the semicolon gives three splits, one of
    // them between the quotes, and quoting then takes that one back: 2, 4 and 3 tokens.
    TLyxToken t(QStringLiteral("a,\"b;c\";d"), QStringLiteral(","), false);
    EXPECT_EQ(t.Count(), 2);
    t.SetSplitters(QStringLiteral(",;"));
    EXPECT_EQ(t.Count(), 4);
    t.SetQuotedTokens(true);
    EXPECT_EQ(Tokens(t), QStringList({"a", "\"b;c\"", "d"}));
    // The new text is split by the splitters and quote mode set before.
    t.SetDataString(QStringLiteral("x"));
    EXPECT_EQ(Tokens(t), QStringList({"x"}));
}

TEST(LyxToken, SetItemsRewritesOneToken) {
    struct Case { QString text; bool quoted; int index; QString value; QString result; };
    // The rows cover a first, middle, last and empty token and an index outside the range.
    // Emptying the last token keeps its splitter, so "a,b," still holds three tokens. Only the
    // rows with quoting on put quotes round the value.
    const Case cases[] = {
        {QStringLiteral("a,b,c"), false, 1, QStringLiteral("X"), QStringLiteral("a,X,c")},
        {QStringLiteral("a,b,c"), true, 1, QStringLiteral("X"), QStringLiteral("a,\"X\",c")},
        {QStringLiteral("a,,c"), false, 1, QStringLiteral("X"), QStringLiteral("a,X,c")},
        {QStringLiteral("a,b,c"), false, 0, QStringLiteral("XY"), QStringLiteral("XY,b,c")},
        {QStringLiteral("a,b,c"), false, 2, QString(), QStringLiteral("a,b,")},
        {QStringLiteral("a,b"), false, 1, QStringLiteral("p,q"), QStringLiteral("a,p,q")},
        {QStringLiteral("a,b"), false, 2, QStringLiteral("X"), QStringLiteral("a,b")},
        {QStringLiteral("a,b"), false, -1, QStringLiteral("X"), QStringLiteral("a,b")},
    };
    for (const Case& c : cases) {
        TLyxToken t(c.text, QStringLiteral(","), c.quoted);
        t.SetItems(c.index, c.value);
        EXPECT_EQ(t.DataString(), c.result) << c.text.toStdString() << " [" << c.index << "]";
    }
    // The table above compares texts only. Here the starts 0 and 2 must become 0, 2 and 4, because
    // the new value brings a splitter of its own.
    TLyxToken t(QStringLiteral("a,b"), QStringLiteral(","), false);
    t.SetItems(1, QStringLiteral("p,q"));
    EXPECT_EQ(t.Count(), 3); // positions are rebuilt
}

TEST(LyxToken, IndexOfAndFreeRoutines) {
    const TLyxToken t(QStringLiteral("a,b,Дом"), QStringLiteral(","), false);
    EXPECT_EQ(t.IndexOf(QStringLiteral("B")), 1);
    EXPECT_EQ(t.IndexOf(QStringLiteral("Дом")), 2);
    EXPECT_EQ(t.IndexOf(QStringLiteral("дом")), -1); // Cyrillic letters are not folded
    EXPECT_EQ(t.IndexOf(QStringLiteral("c")), -1);

    // GetToken counts from 1, so 3 is the last token here, and 0 and 4 lie just outside.
    EXPECT_EQ(GetToken(QStringLiteral("a/b/c"), QStringLiteral("/"), 3), QStringLiteral("c"));
    EXPECT_EQ(GetToken(QStringLiteral("a/b/c"), QStringLiteral("/"), 0), QString());
    EXPECT_EQ(GetToken(QStringLiteral("a/b/c"), QStringLiteral("/"), 4), QString());
    // The quotes protect the slash but remain part of the token returned.
    EXPECT_EQ(GetToken(QStringLiteral("\"a/b\"/c"), QStringLiteral("/"), 1, true), QStringLiteral("\"a/b\""));
    EXPECT_EQ(GetTokenCount(QString(), QStringLiteral("/")), 1);
    // Without the last argument quotes mean nothing, and both slashes split.
    EXPECT_EQ(GetTokenCount(QStringLiteral("\"a/b\"/c"), QStringLiteral("/")), 3);
    EXPECT_EQ(GetTokenCount(QStringLiteral("\"a/b\"/c"), QStringLiteral("/"), true), 2);
}

TEST(TextRoutines, MakeValidFileName) {
    struct Case { QString in; QString out; };
    // Blanks depend on the character before in the input: in "a::b" neither colon follows a blank,
    // so two blanks come out. Trimming comes before the test for dots, so " .. " turns into ".."
    // and then "_..". In "../.." the slash becomes a blank, which leaves only dots and blanks, so
    // it gets the underscore too; "...a" has a letter and stays as it is.
    const Case cases[] = {
        {QStringLiteral("a:b"), QStringLiteral("a b")},
        {QStringLiteral("a :b"), QStringLiteral("a b")},
        {QStringLiteral("a::b"), QStringLiteral("a  b")},
        {QStringLiteral(" x "), QStringLiteral("x")},
        {QStringLiteral("a\tb\x01|c"), QStringLiteral("a b  c")},
        {QStringLiteral("Иванов И.И. <А123ВС>"), QStringLiteral("Иванов И.И. А123ВС")}, // no blank after a blank
        // Nothing may name the folder itself or its parent.
        {QString(), QStringLiteral("_")},
        {QStringLiteral("   "), QStringLiteral("_")},
        {QStringLiteral("/"), QStringLiteral("_")},
        {QStringLiteral("."), QStringLiteral("_.")},
        {QStringLiteral(".."), QStringLiteral("_..")},
        {QStringLiteral(" .. "), QStringLiteral("_..")},
        {QStringLiteral("../.."), QStringLiteral("_.. ..")},
        {QStringLiteral("..\\x"), QStringLiteral(".. x")},
        {QStringLiteral("...a"), QStringLiteral("...a")},
    };
    for (const Case& c : cases) EXPECT_EQ(MakeValidFileName(c.in), c.out) << c.in.toStdString();
}

TEST(TextRoutines, PercentCoding) {
    struct Case { QString plain; QString extra; QString encoded; };
    // Codes below 16 are padded to two digits, as the tab, 9, to "%09". '=' and ';' are encoded
    // only because the row names them as extra.
    const Case cases[] = {
        {QStringLiteral("50%"), QString(), QStringLiteral("50%25")},
        {QStringLiteral("a\tb\r\n"), QString(), QStringLiteral("a%09b%0d%0a")},
        {QStringLiteral("k=v;"), QStringLiteral("=;"), QStringLiteral("k%3dv%3b")},
        {QStringLiteral("Иванов"), QString(), QStringLiteral("Иванов")},
        {QStringLiteral("Я"), QStringLiteral("Я"), QStringLiteral("%42f")}, // codes above 255 take more digits
    };
    for (const Case& c : cases) {
        EXPECT_EQ(PercentEncode(c.plain, c.extra), c.encoded) << c.plain.toStdString();
        // Decoding reads exactly two characters after '%', so "%42f" would come back as "B" and
        // "f"; this row is checked for encoding only.
        if (c.plain != QStringLiteral("Я")) {
            EXPECT_EQ(PercentDecode(c.encoded), c.plain);
        }
    }
    struct Decode { QString in; QString out; };
    // "%41" is 4 * 16 + 1 = 65, the letter A, while "%zz" turns into a single blank. Digits of
    // either case are read alike.
    const Decode decodes[] = {
        {QStringLiteral("%41%zz"), QStringLiteral("A ")},
        {QStringLiteral("%4A%4a"), QStringLiteral("JJ")},
        {QStringLiteral("%2541"), QStringLiteral("%41")}, // decoded text is not decoded again
        // A pair cut off by the end of the text.
        {QStringLiteral("ab%4"), QStringLiteral("ab ")},
        {QStringLiteral("ab%"), QStringLiteral("ab ")},
        {QStringLiteral("%"), QStringLiteral(" ")},
        {QString(), QString()},
    };
    for (const Decode& d : decodes) EXPECT_EQ(PercentDecode(d.in), d.out) << d.in.toStdString();
}

TEST(TextRoutines, HexToInt) {
    // 1 * 16 + 15 = 31.
    EXPECT_EQ(HexToInt(QStringLiteral("1F")), 31);
    EXPECT_EQ(HexToInt(QStringLiteral("ff")), 255);
    // Eight digits fill all 32 bits, which read as a signed number are -1.
    EXPECT_EQ(HexToInt(QStringLiteral("FFFFFFFF")), -1);
    EXPECT_EQ(HexToIntDef(QStringLiteral("1F"), 7), 31);
    // The text goes behind a "$", so a prefix or sign of its own ends up inside the number: "$10"
    // is converted as "$$10" and "-1" as "$-1". The empty text leaves the "$" alone.
    for (const char* bad : {"", "g", "0x10", "$10", "-1", "1 "}) {
        EXPECT_EQ(HexToIntDef(QString::fromUtf8(bad), 7), 7) << bad;
        try {
            HexToInt(QString::fromUtf8(bad));
            // Reached only when the conversion did not throw.
            ADD_FAILURE() << bad;
        } catch (const EConvertError& e) {
            // The message quotes the text with the "$" that HexToInt put before it, not the
            // caller's text alone.
            EXPECT_EQ(e.Message(), QStringLiteral("Значение '$%1' не является целым числом!").arg(QString::fromUtf8(bad)));
        }
    }
}
