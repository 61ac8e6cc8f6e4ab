/*
 * Pins the plain frame layer to literal bytes and messages: requests are built and escaped, a
 * known reply and damaged variants of it are parsed, flag bits are read out of header bytes, and a
 * raw stream is cut into frames. The cases use no line, clock or cipher, and each builds its own
 * packets, so their order does not matter.
 */
#include "block/packet.h"
#include "foundation/dataparts.h"
#include "testing/testbytes.h"
#include "testing/exceptiontext.h"
#include "testing/qtprint.h"

#include <gtest/gtest.h>

using namespace dunel;

namespace {

// A good reply from the controller: 01 -> 09, command 0, data 01 02 03.
const char* const kGood = "01 09 13 00 00 03 01 02 03";
// Differs from kGood only in the checksum byte. The other bytes add up to 0x13, so this frame
// passes the length checks and fails at the sum alone.
const char* const kBadCrc = "01 09 14 00 00 03 01 02 03";

} // namespace

TEST(Packet, BuildsRequestsByteForByte) {
    const TPacketRec info(0, {});
    EXPECT_EQ(info.ToBytes(), H("09 01 0A 00 00 00"));
    EXPECT_EQ(info.ToBytesForSend(), H("55 09 01 0A 00 00 00"));
    EXPECT_EQ(info.CRC(), 0x0A);
    EXPECT_EQ(TPacketRec(0x19, {}).ToBytes(), H("09 01 23 19 00 00"));

    const TPacketRec escaped(13, H("55 00 AA"));
    // The bytes besides the checksum add up to 0x119, of which the low eight bits, 0x19, are kept.
    EXPECT_EQ(escaped.ToBytes(), H("09 01 19 0D 00 03 55 00 AA"));
    // Escaping comes last: the length byte stays 03 although five bytes now carry the data, and
    // the leading 0x55 is left bare to mark the start.
    EXPECT_EQ(escaped.ToBytesForSend(), H("55 09 01 19 0D 00 03 AA 55 00 AA AA"));
    EXPECT_EQ(escaped.ToString(), QStringLiteral("09 -> 01 [0D (00)] 55 00 AA (CRC: 19)"));
    EXPECT_EQ(EscapeBytes(H("01 55 AA 02")), H("01 AA 55 AA AA 02"));
    // Mask bits 0 and 2 drop 01 and 04, leaving 02 + 08 + 10 = 0x1A.
    EXPECT_EQ(ByteSum(H("01 02 04 08 10"), 0b00101), 0x1A);

    // More than one length byte can hold is refused, never wrapped.
    EXPECT_EQ(TPacketRec(11, TBytes(255, 1)).ToBytes().size(), 261u);
    EXPECT_EQ(ExceptionText([] { TPacketRec(11, TBytes(256, 1)).ToBytesForSend(); }),
              QStringLiteral("EArgumentOutOfRangeException:Слишком много данных для одного пакета: 256 байт (не больше 255)"));
}

TEST(Packet, ParsesFramesAndReportsMalformedOnes) {
    const TPacketRec p = TPacketRec::FromBytes(H(kGood));
    EXPECT_EQ(p.AddrFrom(), 1);
    EXPECT_EQ(p.AddrTo, 9);
    EXPECT_EQ(p.Data, H("01 02 03"));
    EXPECT_TRUE(p.IsForPC());
    EXPECT_TRUE(p.IsEqual(TPacketRec::FromBytes(Cat({H(kGood), H("77 88")})))); // trailing bytes ignored

    EXPECT_EQ(ExceptionText([] { TPacketRec::FromBytes(H("01 09 13 00 00")); }),
              QStringLiteral("EDataLessThanExpected:Размер данных 5 меньше минимального 6"));
    // With a length of 04 the sum is 0x14, so the checksum 13 is wrong as well. The expected text
    // thus also fixes the order: length before checksum.
    EXPECT_EQ(ExceptionText([] { TPacketRec::FromBytes(H("01 09 13 00 00 04 01 02 03")); }),
              QStringLiteral("EDataLessThanExpected:Заявленный размер данных 4 больше фактического 3"));
    EXPECT_EQ(ExceptionText([] { TPacketRec::FromBytes(H(kBadCrc)); }),
              QStringLiteral("ECRCError:Контрольная сумма 0x14 не совпадает с рассчётной - 0x13"));
    EXPECT_EQ(E_REZ_Error(5).Message(), QStringLiteral("Получен пакет с ошибкой: 05 - некорректные аргументы команды"));
    EXPECT_EQ(GetREZMessage(28), QStringLiteral("РЕСТАРТ ПО ПРОСЬБЕ ДУНЕЛА"));
    EXPECT_EQ(GetREZMessage(13), QStringLiteral("перед командой BWR_ROM3 не было команды BWR_ROM1 и  BWR_ROM2"));
    EXPECT_EQ(GetREZMessage(24), QStringLiteral("Зарезервировано"));
    EXPECT_EQ(GetREZMessage(32), QStringLiteral("Неизвестный код ошибки"));
}

TEST(Packet, FlagsModesAndNotices) {
    TPacketRec notice({.bAddrFrom = 0x81, .bCommand = 0x30, .bREZ = 28}, {});
    EXPECT_TRUE(notice.IsInit());
    EXPECT_TRUE(notice.IsRestart());
    EXPECT_EQ(notice.GetBlockMode(), bmLoader);
    notice.bAddrFrom = 0x01;
    EXPECT_FALSE(notice.IsRestart());
    EXPECT_EQ(notice.GetBlockMode(), bmWork);
    EXPECT_FALSE(TPacketRec({.bAddrFrom = 0x81, .bCommand = 0x30, .bREZ = 12}, {}).IsRestart()); // result codes below 16 are not restarts
    EXPECT_EQ(TPacketRec({.bAddrFrom = 0x82, .AddrTo = 9}, {}).GetBlockMode(), bmUnknown);

    // Bits above each field are set on purpose: 0xC5 & 0x3F is 5 and 0xE2 & 0x1F is 2.
    const TPacketRec flags({.bAddrFrom = 0xE1, .AddrTo = 9, .bCommand = 0xC5, .bREZ = 0xE2}, {});
    EXPECT_TRUE(flags.IsLoaderMode());
    EXPECT_TRUE(flags.IsBootError());
    EXPECT_TRUE(flags.IsProgError());
    EXPECT_EQ(flags.Command(), 5);
    EXPECT_EQ(flags.REZ(), 2);
    EXPECT_EQ(flags.REZ_info(), QStringLiteral("не совпала контрольная сумма принятой посылки"));
    EXPECT_TRUE(TPacketRec::NullPacket().IsNull());
    EXPECT_FALSE(TPacketRec({.bAddrFrom = 0x01, .AddrTo = 2}, {}).IsForPC());
    EXPECT_TRUE(TPacketRec({.bAddrFrom = 0x01}, {}).IsForPC());
}

// A record's position is that of the start byte that ends its frame: 1 for 07, 7 for 01 55 02. The
// last frame has no such byte and gets the stream's length, 12.
TEST(Packet, SplitsAByteStream) {
    using R = TPacketRec::TBufRec;
    // Escapes are taken whatever follows; empty frames yield nothing; bytes
    // before the first start byte are a frame of their own; a last lone
    // escape byte is dropped.
    EXPECT_EQ(TPacketRec::SplitBuffer(H("07 55 55 01 AA 55 02 55 AA AA 03 AA")),
              (std::vector<R>{{1, H("07")}, {7, H("01 55 02")}, {12, H("AA 03")}}));
    EXPECT_TRUE(TPacketRec::SplitBuffer(H("55 55")).empty());
}
