/*
 * Pins the byte layouts and texts of the controller's serial number, block ID and clock, and of
 * the information record that combines them. Hex strings turned into bytes by H are decoded and
 * compared with expected values, and some are encoded back. The last test lays the same pieces end
 * to end in one buffer and reads them through the record.
 */
#include "block/blockinfo.h"
#include "block/blocktypes.h"
#include "foundation/dataparts.h"
#include "foundation/formatsettings.h"
#include "testing/testbytes.h"
#include "testing/exceptiontext.h"
#include "testing/qtprint.h"

#include <gtest/gtest.h>

using namespace dunel;

TEST(BlockTypes, SerialNumberFromTheControllersBytes) {
    // Bytes 4A 00 are 74 days: 31 for January, 29 for February and 14 more reach 15 March 2024.
    // Bytes 2A 00 are the number 42.
    const TSerialNumber sn = TSerialNumber::FromBytes(H("41 42 00 44 4A 00 2A 00"));
    // Series covers all eight bytes, so the date and the number show up in it too: 4A as "J", 2A
    // as "*", zero bytes as "_".
    EXPECT_EQ(sn.Series, QStringLiteral("AB_DJ_*_"));
    EXPECT_EQ(sn.WriteDate, EncodeDate(2024, 3, 15));
    EXPECT_EQ(sn.Numb, 42);
    EXPECT_EQ(sn.ToString(), QStringLiteral("AB_D00042-240315"));
    EXPECT_EQ(sn.DisplayText(), QStringLiteral("AB_D00042, ") + DateToStr(EncodeDate(2024, 3, 15)));
    EXPECT_FALSE(sn.IsEmpty());
    // Only four letters go back on the wire; "_" stays a letter.
    EXPECT_EQ(sn.ToBytes(), H("41 42 5F 44 4A 00 2A 00"));

    // Seven bytes, one short of the wire form, give the empty serial number and not a partly
    // filled one.
    EXPECT_TRUE(TSerialNumber::FromBytes(H("41 42 00 44 4A 00 2A")).IsEmpty());
    EXPECT_TRUE(TSerialNumber().IsEmpty());

    EXPECT_TRUE(sn.IsEqual(TSerialNumber::FromBytes(H("41 42 00 44 4A 00 2A 00"))));
    // The same letters, date and number made by hand: the series is shorter.
    EXPECT_FALSE(sn.IsEqual(TSerialNumber(QStringLiteral("AB_D"), EncodeDate(2024, 3, 15), 42)));
    EXPECT_FALSE(sn.IsEqual(TSerialNumber::FromBytes(H("41 42 00 44 4A 00 2B 00"))));
    // Letters are the system's ANSI code page (CP1251); a byte that shows
    // no letter is "_" as a zero byte is.
    EXPECT_EQ(TSerialNumber::FromBytes(H("C0 C1 C2 C3 00 00 01 00")).Series, QStringLiteral("АБВГ____"));
}

TEST(BlockTypes, TextsFromFlashGarbageCanBeKept) {
    // Flash that was never written or is damaged may hold any byte; the
    // serial number and the client identifier made of it must still be
    // texts the client records keep: no control characters, no characters
    // the code page lacks, no blanks at the ends.
    struct Case {
        const char* Bytes;
        const char* Series;
    };
    // Control bytes, blanks and 98, which CP1251 leaves unassigned, become "_" wherever they
    // stand; nothing is trimmed, so the letters keep their positions.
    for (const Case& c : {Case{"0A 41 42 0D 4A 00 2A 00", "_AB_"}, Case{"20 41 98 7F 4A 00 2A 00", "_A__"},
                          Case{"09 1F 41 20 4A 00 2A 00", "__A_"}}) {
        SCOPED_TRACE(c.Bytes);
        const TSerialNumber sn = TSerialNumber::FromBytes(H(c.Bytes));
        EXPECT_EQ(sn.ToString(), QString::fromUtf8(c.Series) + QStringLiteral("00042-240315"));
    }
    struct TextCase {
        const char* Text;
        const char* Kept;
    };
    // The ends lose their blanks and tab, while the line break inside "AB\nC" turns into "_".
    // U+0098 is replaced even at the start. "A\x02" and "B" are separate literals because B would
    // otherwise be read as a further hex digit of the escape.
    for (const TextCase& c : {TextCase{"Иванов И.", "Иванов И."}, TextCase{"  AB\nC\t ", "AB_C"},
                              TextCase{"\x02\x03", ""}, TextCase{"A\x02" "B", "A_B"}, TextCase{"\u0098X", "_X"}, TextCase{" ", ""}}) {
        SCOPED_TRACE(c.Text);
        EXPECT_EQ(ControllerText(QString::fromUtf8(c.Text)), QString::fromUtf8(c.Kept));
    }
}

TEST(BlockTypes, BlockIDAndModeTexts) {
    // Three bytes are too few for an ID; below, a fifth byte is ignored.
    EXPECT_EQ(TBlockID::FromBytes(H("01 02 03")).ToString(), QStringLiteral("0.0.0.0"));
    const TBlockID id = TBlockID::FromBytes(H("01 02 03 04 05"));
    EXPECT_EQ(id.ToString(), QStringLiteral("1.2.3.4"));
    EXPECT_EQ(id.ToBytes(), H("01 02 03 04"));

    EXPECT_EQ(BlockModeToString(bmUnknown), QStringLiteral("Неизвестно"));
    EXPECT_EQ(BlockModeToString(bmLoader), QStringLiteral("Режим загрузчика"));
    EXPECT_EQ(BlockModeToString(bmWork), QStringLiteral("Рабочий режим"));
    EXPECT_EQ(ConnectionStateToString(TConnectionState::NotConnected), QStringLiteral("Нет подключения"));
    EXPECT_EQ(ConnectionStateToString(TConnectionState::LineConnected), QStringLiteral("Кабель подключён"));
    EXPECT_EQ(ConnectionStateToString(TConnectionState::BlockConnected), QStringLiteral("Блок подключён"));
    EXPECT_EQ(kBlockEventCodes, (std::array<int32_t, 5>{0x1101, 0x1102, 0x1103, 0x1104, 0x1105}));
}

TEST(BlockTypes, ControllerTime) {
    EXPECT_EQ(BytesToDateTime(H("00 00 00 00"), 0), EncodeDate(2024, 1, 1));
    // 0E10 hex is 3600 seconds, one hour past the base.
    EXPECT_EQ(BytesToDateTime(H("10 0E 00 00"), 0), EncodeDateTime(2024, 1, 1, 1, 0, 0, 0));
    EXPECT_EQ(BytesToDateTime(H("FF 10 0E 00 00"), 1), EncodeDateTime(2024, 1, 1, 1, 0, 0, 0));
    // An array shorter than four bytes gives the zero date, but one that is long enough raises
    // when the offset leaves fewer than four bytes to read.
    EXPECT_EQ(BytesToDateTime(H("10 0E 00"), 0), 0);
    EXPECT_THROW(BytesToDateTime(H("10 0E 00 00"), 1), ERangeError);

    const TDateTime t = EncodeDateTime(2025, 6, 30, 12, 34, 56, 789);
    const TBytes bytes = DateTimeToBytes(t);
    ASSERT_EQ(bytes.size(), 4u);
    EXPECT_EQ(BytesToDateTime(bytes, 0), EncodeDateTime(2025, 6, 30, 12, 34, 56, 0)); // whole seconds
    // The distance: a time before the base counts forward as well.
    EXPECT_EQ(DateTimeToBytes(EncodeDateTime(2023, 12, 31, 23, 0, 0, 0)), H("10 0E 00 00"));
    EXPECT_EQ(NowToBytes().size(), 4u);
}

TEST(BlockInfo, FieldsAndTexts) {
    auto info = std::make_shared<TNewBlockInfo>();
    EXPECT_EQ(info->ID().ToString(), QStringLiteral("0.0.0.0"));
    EXPECT_TRUE(info->SerialNumber().IsEmpty());
    // The qualified name calls the base text instead of the override. The unset date prints as
    // 991230 because day zero of TDateTime is 1899-12-30.
    EXPECT_EQ(info->TCustomBlockInfo::DisplayText(), QStringLiteral("id: 0.0.0.0, serial: 00000-991230, data: []"));
    EXPECT_EQ(ExceptionText([&] { info->SessionID(); }), QStringLiteral("ERangeError:Range check error"));
    EXPECT_THROW(info->DateTime(), ERangeError);

    info->SetClientID(QStringLiteral("К-1"));
    info->SetFirmwareID(QStringLiteral("FW"));
    info->SetChannels(4);
    info->SetBlockRestartData({28, H("01")});
    // Layout by offset: ID at 0, serial number at 4, time at 12, DunelVersion at 16 and SessionID
    // at 17.
    const TBytes data = H("01 02 03 04 41 42 00 44 4A 00 2A 00 10 0E 00 00 03 07");
    info->SetData(data);
    // Replacing the data keeps what was read separately.
    EXPECT_EQ(info->ClientID(), QStringLiteral("К-1"));
    EXPECT_EQ(info->FirmwareID(), QStringLiteral("FW"));
    EXPECT_EQ(info->Channels(), 4);
    EXPECT_EQ(info->BlockRestartData().Code, 28);
    EXPECT_EQ(info->Data(), data);

    EXPECT_EQ(info->ID().ToString(), QStringLiteral("1.2.3.4"));
    EXPECT_EQ(info->SerialNumber().ToString(), QStringLiteral("AB_D00042-240315"));
    EXPECT_EQ(info->DateTime(), EncodeDateTime(2024, 1, 1, 1, 0, 0, 0));
    EXPECT_EQ(info->DunelVersion(), 3);
    EXPECT_EQ(info->SessionID(), 7);
    // The channel count comes from SetChannels; the other values are decoded from the data.
    EXPECT_EQ(info->DisplayText(),
              QStringLiteral("1.2.3.4 | ns: 7 | sn: AB_D00042-240315 | ch: 4 | tm: 01.01.2024 01:00:00 | tv: 3"));
    EXPECT_EQ(info->TCustomBlockInfo::DisplayText(),
              QStringLiteral("id: 1.2.3.4, serial: AB_D00042-240315, data: [01020304414200444A002A00100E00000307]"));
}
