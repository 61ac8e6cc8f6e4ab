/*
 * Table-driven checks of byte-range parts, range texts, bit helpers and hex conversions. The rows
 * of a table are data: a loop feeds each one to the function under test and compares the outcome,
 * mostly as hex or part text so that a failure prints readable bytes. One rule runs through the
 * part tests: a size of 0 stands for the whole block, whatever the start. Failing input is checked
 * through ExceptionText, which yields the exception's class and message as one string, so the
 * exact wording is pinned too.
 */
#include "foundation/dataparts.h"

#include <gtest/gtest.h>

#include "testing/exceptiontext.h"

using namespace dunel;

namespace {

using Flags = TDataPart::TGetFlags;
// Makes Get pack the listed bits into low bits of the result. Without it Get ignores the bit list:
// for bits 0 and 7 the byte 0x81 gives 0x03 with the flag and 0x81 without.
const Flags kUseBits{TDataPart::gfUseBits};
// Keeps the size but takes the bytes from the front of the source, for a source that already
// begins with the part: TDataPart(2, 3) then yields bytes 0 to 2 instead of 2 to 4.
const Flags kNoStart{TDataPart::gfNotUseStart};

QString Hex(const TBytes& aBytes) { return BytesToHexStr(aBytes, QStringLiteral(" ")); }

} // namespace

// A range is cut to what the source holds: start 4 with size 8 in six bytes leaves two, start 7
// leaves none, and start -3 is read from byte 0. Bit numbers count from the part's start byte, so
// bit 9 with start 1 is bit 1 of byte 2, and the first listed bit becomes bit 0 of the result.
TEST(DataPart, GetTakesBytesOrPackedBits) {
    const TBytes block{0x10, 0x11, 0x12, 0x13, 0x14, 0x15};
    struct Case { TDataPart part; Flags flags; TBytes source; TBytes expected; };
    const Case cases[] = {
        {TDataPart(2, 3), {}, block, {0x12, 0x13, 0x14}},
        {TDataPart(2, 3), kNoStart, block, {0x10, 0x11, 0x12}},
        {TDataPart(4, 8), {}, block, {0x14, 0x15}},
        {TDataPart(7, 1), {}, block, {}},
        {TDataPart(0, 0), {}, block, block},
        {TDataPart(-3, 2), {}, block, {0x10, 0x11}},
        {TDataPart(0, 1, {0, 7}), kUseBits, {0x81}, {0x03}},
        {TDataPart(0, 1, {0, 7}), {}, {0x81}, {0x81}},
        // Eight listed bits need two bytes: (8 div 8) + 1.
        {TDataPart(1, 1, {0, 1, 2, 3, 4, 5, 6, 7}), kUseBits, {0x00, 0xA5}, {0xA5, 0x00}},
        {TDataPart(1, 2, {9}), kUseBits, {0x00, 0x00, 0x02}, {0x01}},
        {TDataPart(2, 3), {}, {}, {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Hex(c.part.Get(c.source, c.flags)), Hex(c.expected)) << c.part.ToString().toStdString();
}

// The result has the length of the current value, and positions the block cannot supply keep their
// old byte. With start -1, position 0 would need byte -1 and stays 0xAA, while position 1 takes
// block byte 0. A size of 0 is the exception: the result takes the block's length, so start 2
// gives 22 33 and then two zero bytes.
TEST(DataPart, ExtractMergesTheBlockIntoTheCurrentValue) {
    const TBytes block{0x00, 0x11, 0x22, 0x33};
    struct Case { TDataPart part; TBytes cur; TBytes block; TBytes expected; };
    const Case cases[] = {
        {TDataPart(1, 2), {0xAA, 0xBB, 0xCC}, block, {0x11, 0x22, 0xCC}},
        {TDataPart(2, 0), {}, block, {0x22, 0x33, 0x00, 0x00}},
        {TDataPart(1, 2), {}, block, {}},                          // length of the current value
        {TDataPart(1, 2), {0xAA, 0xBB}, {}, {0xAA, 0xBB}},         // nothing to take
        {TDataPart(3, 4), {0xAA, 0xBB, 0xCC}, block, {0x33, 0xBB, 0xCC}}, // cut at the block's end
        {TDataPart(9, 1), {0xAA}, block, {0xAA}},                  // start beyond the block
        {TDataPart(-1, 2), {0xAA, 0xBB}, block, {0xAA, 0x00}},     // never reads before the block
        // Packed bits replace whole bytes at the start: 0x11 has bits 0 and 4 set.
        {TDataPart(1, 1, {0, 4}), {0xFF, 0xEE}, block, {0x03, 0xEE}},
        {TDataPart(1, 1, {1, 4}), {0xFF, 0xEE}, block, {0x02, 0xEE}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Hex(c.part.Extract(c.cur, c.block)), Hex(c.expected)) << c.part.ToString().toStdString();
}

// The result keeps the block's length, and bytes outside the part stay as they were. With a bit
// list, bit i of the value goes to the i-th listed bit: value 0x02 on bits 0 and 1 of 0x11 clears
// bit 0 and sets bit 1, giving 0x12. In the row with bits 7, 8 and 9 only bit 7 lies in the last
// byte, so 0x33 becomes 0xB3.
TEST(DataPart, UpdatePartWritesTheValueIntoACopyOfTheBlock) {
    const TBytes block{0x00, 0x11, 0x22, 0x33};
    struct Case { TDataPart part; TBytes cur; TBytes value; TBytes expected; };
    const Case cases[] = {
        {TDataPart(1, 2), block, {0xAA, 0xBB}, {0x00, 0xAA, 0xBB, 0x33}},
        {TDataPart(1, 2), block, {}, block},
        {TDataPart(1, 1, {0, 1}), block, {0x02}, {0x00, 0x12, 0x22, 0x33}},
        {TDataPart(0, 0), block, {0x01, 0x02, 0x03, 0x04, 0x05}, {0x01, 0x02, 0x03, 0x04}},
        {TDataPart(0, 0), block, {0x01}, {0x01, 0x11, 0x22, 0x33}},
        {TDataPart(3, 4), block, {0xAA, 0xBB, 0xCC, 0xDD}, {0x00, 0x11, 0x22, 0xAA}}, // cut at the end
        {TDataPart(1, 3), block, {0xAA}, {0x00, 0xAA, 0x22, 0x33}},                   // short value
        {TDataPart(3, 1, {7, 8, 9}), block, {0x07}, {0x00, 0x11, 0x22, 0xB3}},        // bits beyond ignored
        {TDataPart(1, 2), {}, {0xAA}, {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Hex(c.part.UpdatePart(c.cur, c.value)), Hex(c.expected)) << c.part.ToString().toStdString();
}

// Parts that merely touch do not intersect: bytes 0-3 and 4-5 are apart, 0-3 and 3-4 share byte 3.
// Within a shared byte the bit lists decide, and a part without a list covers all its bits. In the
// last row start plus size passes 2147483647 on both sides, so a sum wrapped to 32 bits would make
// the overlapping parts look apart.
TEST(DataPart, IsIntersect) {
    struct Case { TDataPart a; TDataPart b; bool expected; };
    const Case cases[] = {
        {TDataPart(0, 4), TDataPart(4, 2), false},
        {TDataPart(0, 4), TDataPart(3, 2), true},
        {TDataPart(0, 1, {0}), TDataPart(0, 1, {1}), false},
        {TDataPart(0, 1, {1}), TDataPart(0, 1, {1}), true},
        {TDataPart(0, 2, {9}), TDataPart(1, 1, {1}), true},   // both are block bit 9
        {TDataPart(0, 1, {0}), TDataPart(0, 1), true},
        {TDataPart(100, 1), TDataPart::Empty(), true},
        {TDataPart::Empty(), TDataPart(100, 1, {3}), true},
        {TDataPart(2147483647, 1), TDataPart(2147483640, 100), true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.a.IsIntersect(c.b), c.expected) << c.a.ToString().toStdString() << " / " << c.b.ToString().toStdString();
        // The relation must be symmetric, so each row also runs with its operands swapped.
        EXPECT_EQ(c.b.IsIntersect(c.a), c.expected);
    }
    // An empty list counts as the whole block here, just as an empty part does.
    EXPECT_TRUE(TDataPart(0, 1).IsIntersect(TDataParts{}));
    EXPECT_FALSE(TDataPart(0, 1).IsIntersect(TDataParts{TDataPart(1, 1), TDataPart(5, 1)}));
    // One overlapping part is enough, wherever it stands in the list.
    EXPECT_TRUE(TDataPart(0, 2).IsIntersect(TDataParts{TDataPart(5, 1), TDataPart(1, 1)}));
}

// Each part of the first list is cut by the ranges of the second, and what is left comes out in
// ascending order as "start (size)". Bytes 0-15 without 3-4 and 8 leave 0-2, 5-7 and 9-15.
TEST(DataPart, SubtractDataParts) {
    EXPECT_EQ(DataPartsToStr(SubtractDataParts({TDataPart(0, 16)}, {TDataPart(3, 2), TDataPart(8, 1)})),
              QStringLiteral("0 (3); 5 (3); 9 (7)"));
    // The default exclusion list against a 512-byte block.
    EXPECT_EQ(DataPartsToStr(SubtractDataParts({TDataPart(0, 512)}, StrToDataParts(QStringLiteral("0-2,0x80-0x81,0xA0-0xA1,0x1F0-0x1FA")))),
              QStringLiteral("3 (125); 130 (30); 162 (334); 507 (5)"));
    // Covered entirely, untouched, whole-block parts in A, ranges meeting end to start.
    EXPECT_TRUE(SubtractDataParts({TDataPart(4, 2)}, {TDataPart(0, 16)}).empty());
    // The part holds bytes 4 and 5; one range begins at 6 and the other ends at 3, so neither may
    // shave off a byte.
    EXPECT_EQ(DataPartsToStr(SubtractDataParts({TDataPart(4, 2)}, {TDataPart(6, 2), TDataPart(0, 4)})), QStringLiteral("4 (2)"));
    // A whole-block part has no size to cut pieces from, so it yields nothing, even if only one
    // byte is subtracted.
    EXPECT_TRUE(SubtractDataParts({TDataPart::Empty()}, {TDataPart(0, 1)}).empty());
    // The first piece keeps the bit list, later ones have none.
    const TDataParts r = SubtractDataParts({TDataPart(0, 8, {1})}, {TDataPart(2, 2)});
    // ASSERT rather than EXPECT: with fewer pieces the indexing below would read past the end of
    // the vector.
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0], TDataPart(0, 2, {1}));
    EXPECT_EQ(r[1], TDataPart(4, 4));
}

// The parser is lenient where RangesStrToIntegers throws. A start that is absent or does not
// convert reads as 0, so "-5" is bytes 0 to 5; an absent end repeats the start, and blank items
// are skipped. An end below the start gives size 0, which prints as "all".
TEST(DataPart, TextForms) {
    struct Case { const char* text; const char* parts; };
    const Case cases[] = {
        {"0-2,0x80-0x81", "0 (3); 128 (2)"},
        {"-5", "0 (6)"},
        {"5-3", "all"},
        {"0x10", "16 (1)"},
        {"$10-$11", "16 (2)"},
        {"0X10;7", "16 (1); 7 (1)"},
        {"5-", "5 (1)"},
        {"z-3", "0 (4)"},
        {"0-2, 0x80 - 0x81", "0 (3); 128 (2)"},
        {"1,,2,", "1 (1); 2 (1)"},
        {"", "all"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DataPartsToStr(StrToDataParts(QString::fromUtf8(c.text))), QString::fromUtf8(c.parts)) << c.text;
    // The start survives in a reversed range although the text form hides it; only the size
    // collapses to 0.
    EXPECT_EQ(StrToDataParts(QStringLiteral("5-3")).at(0), TDataPart(5, 0));
    EXPECT_EQ(TDataPart(1, 1, {0, 7}).ToString(), QStringLiteral("1 (1) [0,7]"));
    // Size 0 wins over both start and bit list in the text.
    EXPECT_EQ(TDataPart(3, 0, {1}).ToString(), QStringLiteral("all"));
    // A list is empty when no part in it has a size; a single sized part is enough to make it
    // non-empty.
    EXPECT_TRUE(DataPartsIsEmpty({}));
    EXPECT_TRUE(DataPartsIsEmpty({TDataPart::Empty(), TDataPart(4, 0)}));
    EXPECT_FALSE(DataPartsIsEmpty({TDataPart::Empty(), TDataPart(4, 1)}));
}

TEST(DataPart, PairsAndPartLists) {
    // PartValue cuts the value to the part's size, dropping A3, and the bit list plays no role in
    // it.
    const TDataPartValuePair pair(TDataPart(5, 2, {1}), {0xA1, 0xA2, 0xA3});
    EXPECT_EQ(Hex(pair.PartValue()), QStringLiteral("A1 A2"));
    EXPECT_EQ(pair.Start(), 5);
    EXPECT_EQ(pair.Size(), 2);
    // Size 0 sets no limit, so the value comes back whole.
    EXPECT_EQ(Hex(TDataPartValuePair(TDataPart::Empty(), {1, 2, 3}).PartValue()), QStringLiteral("01 02 03"));

    const TBytes block{0x10, 0x11, 0x12, 0x13};
    // Bytes are joined in the order of the list, not of the block: byte 3 comes before bytes 0 and
    // 1.
    EXPECT_EQ(Hex(GetDataPartsBytes({TDataPart(3, 1), TDataPart(0, 2)}, block)), QStringLiteral("13 10 11"));
    // No parts means no bytes here, unlike IsIntersect, which takes an empty list as the whole
    // block.
    EXPECT_TRUE(GetDataPartsBytes({}, block).empty());
}

// These lists hold numbers, not byte ranges, so a reversed range counts down: "5-3" gives 5, 4, 3,
// where StrToDataParts gives a part of size 0. A range whose end does not convert shrinks to its
// start.
TEST(RangeLists, ReadAndWrite) {
    struct Case { const char* text; std::vector<int32_t> numbers; };
    const Case cases[] = {
        {"1..3;7", {1, 2, 3, 7}},
        {"0-2,4", {0, 1, 2, 4}},
        {"5-3", {5, 4, 3}},
        {"-4", {-4}},
        {" 2 - 3 ", {2, 3}},
        {"x-3,1", {1}},             // a range whose start does not convert is skipped
        {"4-x", {4}},
        {"-2..1", {-2, -1, 0, 1}},  // with "..", '-' is a sign
        {"$10", {16}},
    };
    for (const Case& c : cases) EXPECT_EQ(RangesStrToIntegers(QString::fromUtf8(c.text)), c.numbers) << c.text;

    // A blank or non-numeric single item throws, although a range with a bad start is passed over
    // in silence.
    EXPECT_EQ(ExceptionText([] { RangesStrToIntegers(QStringLiteral("1,,2")); }), QStringLiteral("EConvertError:Значение '' не является целым числом!"));
    EXPECT_EQ(ExceptionText([] { RangesStrToIntegers(QStringLiteral("1,a")); }), QStringLiteral("EConvertError:Значение 'a' не является целым числом!"));
    // Each number keeps only its low byte: 256 becomes 00 and 257 becomes 01.
    EXPECT_EQ(Hex(RangesStrToBytes(QStringLiteral("255-257"))), QStringLiteral("FF 00 01"));

    // Two consecutive numbers are enough to form a range, as 7-8 shows.
    EXPECT_EQ(IntegersToRangesStr({1, 2, 3, 5, 7, 8}), QStringLiteral("1-3,5,7-8"));
    EXPECT_EQ(IntegersToRangesStr({}), QString());
    // Only rising runs are joined, so a descending pair stays a plain list.
    EXPECT_EQ(IntegersToRangesStr({4, 3}), QStringLiteral("4,3"));
    // The largest int32 is followed by the smallest. A run test that added 1 with wrap-around
    // would join them; the expected text breaks there.
    EXPECT_EQ(IntegersToRangesStr({2147483646, 2147483647, -2147483647 - 1}, QStringLiteral("; "), QStringLiteral("..")),
              QStringLiteral("2147483646..2147483647; -2147483648"));
}

TEST(Bits, ArrayBitsAndBitCopies) {
    // Bits are numbered from the lowest bit of byte 0 upwards, so 0x80 in byte 1 is bit 8 + 7 =
    // 15.
    EXPECT_EQ(GetSetBitNumbers({0x05, 0x80}), (std::vector<int32_t>{0, 2, 15}));
    EXPECT_TRUE(IsBitSet(0x80000000u, 31));
    EXPECT_TRUE(IsBitSet(0x2u, 33)); // modulo 32
    EXPECT_EQ(ChangeBit(0, 4, true), 0x10u);
    // The bit number is taken modulo 32 here too: 36 means bit 4, and clearing it turns 0xFF into
    // 0xEF.
    EXPECT_EQ(ChangeBit(0xFF, 36, false), 0xEFu);

    TBytes b{0x00, 0x00};
    SetArrayBit(b, 9, true);
    SetArrayBit(b, 16, true); // beyond: nothing
    // In C++ -1 / 8 is 0, so a negative number has to be refused before the division or it would
    // land in byte 0.
    SetArrayBit(b, -1, true);
    EXPECT_EQ(Hex(b), QStringLiteral("00 02"));
    EXPECT_TRUE(GetArrayBit(b, 9));
    // Reading outside the array gives false instead of failing, matching the writes that do
    // nothing.
    EXPECT_FALSE(GetArrayBit(b, 16));
    EXPECT_FALSE(GetArrayBit(b, -8));

    // Bits count from byte 1: bits 0 and 7 of 0x81 are set and fill result bits 0 and 1. Bit 20
    // would lie in byte 3, past the end, and adds nothing.
    EXPECT_EQ(Hex(GatherBits({0x00, 0x81}, {0, 7, 20}, 1)), QStringLiteral("03"));

    // Bits of the source (counted from its byte 1) into bits of the target (from its byte 1).
    TBytes target{0x00, 0xF0, 0x00};
    // The two lists are walked in pairs: source bit 7 of 0x01 is 0 and goes to target bit 0,
    // source bit 0 is 1 and goes to target bit 1, so 0xF0 becomes 0xF2. Target bit 30 has no
    // partner and lies beyond the target as well.
    CopyBits(target, {0, 1, 30}, 1, 1, {7, 0}, {0x00, 0x01});
    EXPECT_EQ(Hex(target), QStringLiteral("00 F2 00"));
    // Without lists the bytes are copied over the start, as many as fit.
    TBytes shortTarget{0x00, 0x00};
    CopyBits(shortTarget, {}, 0, 0, {}, {0xAA, 0xBB, 0xCC});
    EXPECT_EQ(Hex(shortTarget), QStringLiteral("AA BB"));
}

TEST(ByteArrays, Utilities) {
    EXPECT_TRUE(IsBlankData({}));
    // Blank means nothing but 00 and FF, in any mix; a single other value such as FE ends it.
    EXPECT_TRUE(IsBlankData({0x00, 0xFF, 0x00}));
    EXPECT_FALSE(IsBlankData({0x00, 0xFE}));

    TBytes b{0x01, 0xFF, 0x02};
    ReplaceBytes(b, {0xFF}, {0x01});
    EXPECT_EQ(Hex(b), QStringLiteral("01 01 02"));
    b = {0x01, 0xFF, 0xFF, 0x02};
    // With no replacements at all, the matching bytes are removed and the array shrinks.
    ReplaceBytes(b, {0xFF}, {});
    EXPECT_EQ(Hex(b), QStringLiteral("01 02"));
    b = {0x01, 0x02, 0x03};
    ReplaceBytes(b, {0x01, 0x02, 0x03}, {0xA1, 0xA2}); // no third replacement: the first one
    EXPECT_EQ(Hex(b), QStringLiteral("A1 A2 A1"));
    // An empty search list matches nothing, so the array stays as it is.
    ReplaceBytes(b, {}, {0x00});
    EXPECT_EQ(Hex(b), QStringLiteral("A1 A2 A1"));

    b = {0x41, 0x42, 0x00, 0x43, 0x0D};
    // The cut falls at the earliest match in the data, not at the first byte listed: 00 at index 2
    // comes before 0D at index 4.
    CutAtAnyByte(b, {0x0D, 0x00});
    EXPECT_EQ(Hex(b), QStringLiteral("41 42"));
    CutAtAnyByte(b, {});
    EXPECT_EQ(b.size(), 2u);

    FillBytes(b, 0x5A);
    EXPECT_EQ(Hex(b), QStringLiteral("5A 5A"));

    // Six bytes make offset 2 the last one at which a four-byte value fits; the value is stored
    // low byte first.
    TBytes four(6, 0);
    WriteCardinalToBytes(four, 2, 0x12345678u);
    EXPECT_EQ(Hex(four), QStringLiteral("00 00 78 56 34 12"));
    EXPECT_EQ(ReadCardinalFromBytes(four, 2), 0x12345678u);
    // Offset 3 would need byte 6. Neither this nor a negative offset is clipped: both throw.
    EXPECT_EQ(ExceptionText([&] { ReadCardinalFromBytes(four, 3); }), QStringLiteral("ERangeError:Range check error"));
    EXPECT_EQ(ExceptionText([&] { WriteCardinalToBytes(four, -1, 0); }), QStringLiteral("ERangeError:Range check error"));

    const std::vector<QString> texts = MapArray(TBytes{0x0A, 0xFF}, [](uint8_t v) { return BytesToHexStr({v}); });
    EXPECT_EQ(texts, (std::vector<QString>{QStringLiteral("0A"), QStringLiteral("FF")}));
    // An exception thrown by the mapping function reaches the caller unchanged.
    EXPECT_EQ(ExceptionText([] { MapArray(std::vector<QString>{QStringLiteral("zz")}, HexStrToBytes); }),
              QStringLiteral("EConvertError:Значение '$zz' не является целым числом!"));
    EXPECT_EQ(MapStringArray({QStringLiteral("a"), QStringLiteral("b")}, [](const QString& s) { return u'[' + s + u']'; }),
              QStringList({QStringLiteral("[a]"), QStringLiteral("[b]")}));
}

TEST(Hex, TextsAndBuffers) {
    EXPECT_EQ(BytesToHexStr({0x0A, 0xFF}, QStringLiteral(":")), QStringLiteral("0A:FF"));
    EXPECT_EQ(BytesToHexStr({0x0A, 0xFF}), QStringLiteral("0AFF"));
    // Items are split at single spaces and an item above FF keeps its low byte, so 1FF gives FF.
    EXPECT_EQ(Hex(HexStrToBytes(QStringLiteral("0a 1FF"))), QStringLiteral("0A FF"));
    EXPECT_TRUE(HexStrToBytes(QString()).empty());
    // Two spaces in a row enclose an empty item, which fails with only the hex prefix in the
    // message; a trailing space does the same.
    EXPECT_EQ(ExceptionText([] { HexStrToBytes(QStringLiteral("0a  1")); }), QStringLiteral("EConvertError:Значение '$' не является целым числом!"));
    EXPECT_EQ(ExceptionText([] { HexStrToBytes(QStringLiteral("0a ")); }), QStringLiteral("EConvertError:Значение '$' не является целым числом!"));

    // Digits are read in pairs without separators, and a lone last digit is dropped, whereas
    // HexToBuffer turns it into a byte.
    EXPECT_EQ(Hex(HexToNewBuffer(QStringLiteral("0aFf1"))), QStringLiteral("0A FF"));
    EXPECT_EQ(ExceptionText([] { HexToNewBuffer(QStringLiteral("0g")); }), QStringLiteral("EConvertError:Значение '0g' не является целым числом!"));

    // The EE filler shows which bytes a call left untouched.
    uint8_t buffer[4] = {0xEE, 0xEE, 0xEE, 0xEE};
    int count = -1;
    EXPECT_EQ(HexToBuffer(QStringLiteral("0102a"), buffer, count), 3);
    EXPECT_EQ(Hex(TBytes(buffer, buffer + 4)), QStringLiteral("01 02 0A EE")); // a lone last digit is a byte
    // The last argument limits the bytes written even though both the text and the buffer have
    // room for more.
    EXPECT_EQ(HexToBuffer(QStringLiteral("A1A2A3"), buffer, count, 2), 2);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(HexToBuffer(QStringLiteral("B1B2B3B4B5B6"), std::span<uint8_t>(buffer, 3), count), 3); // never past the buffer
    EXPECT_EQ(Hex(TBytes(buffer, buffer + 4)), QStringLiteral("B1 B2 B3 EE"));
    EXPECT_EQ(HexToBuffer(QString(), buffer, count), 0);

    const uint8_t raw[] = {0x00, 0x41, 0x00, 0xFF};
    EXPECT_EQ(BufferToHex(raw, 4), QStringLiteral("004100FF"));
    // With false the zero bytes are left out; with true they stay, and the expected array then
    // needs its explicit length 4, since a literal would otherwise end at its first zero.
    EXPECT_EQ(BufferToAnsiStr(raw, 4, false), QByteArray("\x41\xFF"));
    EXPECT_EQ(BufferToAnsiStr(raw, 4, true), QByteArray("\x00\x41\x00\xFF", 4));

    uint8_t data[5] = {1, 2, 3, 4, 5};
    const uint8_t key[2] = {0xF0, 0x0F};
    XorBuffer(data, 5, key, 2);
    // The key repeats over the data, so bytes 0, 2 and 4 meet F0 and bytes 1 and 3 meet 0F: 05 xor
    // F0 is F5.
    EXPECT_EQ(BufferToHex(data, 5), QStringLiteral("F10DF30BF5"));
    XorBuffer(data, 5, key, 0); // no key: unchanged
    EXPECT_EQ(BufferToHex(data, 5), QStringLiteral("F10DF30BF5"));
}

TEST(Hex, HexDumpLayouts) {
    TBytes bytes(20);
    for (int i = 0; i < 20; ++i) bytes[i] = static_cast<uint8_t>(i);
    const QString nl = QStringLiteral("\n");
    // The header row, the line breaks and the wider gap after the fourth byte belong to this
    // layout. The last row holds four bytes and ends there, without padding or a trailing line
    // break.
    EXPECT_EQ(HexDump(bytes.data(), 20, QStringLiteral(" "), true, true, 8, nl),
              QStringLiteral("      00 01 02 03   04 05 06 07\n"
                             "0000: 00 01 02 03   04 05 06 07\n"
                             "0010: 08 09 0A 0B   0C 0D 0E 0F\n"
                             "0020: 10 11 12 13"));
    // Without line breaks the whole buffer is one line.
    EXPECT_EQ(HexDump(bytes.data(), 10, QStringLiteral(" "), false, false, 8, nl),
              QStringLiteral("0000: 00 01 02 03 04 05 06 07 08 09"));
    // The controller link's form.
    EXPECT_EQ(HexDump(TBytes{0x0A, 0xFF, 0x10}), QStringLiteral("0A FF 10"));
    // A null pointer is accepted together with length 0.
    EXPECT_EQ(HexDump(nullptr, 0), QString());
}
