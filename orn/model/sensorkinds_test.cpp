/*
 * Pins down how the older block and EEPROM sensor kinds and the computed kinds (counter, random
 * byte, clock) behave with no controller attached: their settings, defaults, stored bytes and
 * change notifications. Each test builds its own TModelTab, creates sensors in it and drives them
 * through settings, ReadData and WriteData. The Read helper expects a request that is Done on
 * return, so a test can look at the data straight away. Steps within a test build on each other:
 * the counter's expected bytes depend on the number of reads before them, so adding or moving a
 * read changes the numbers further down.
 */
#include "foundation/datetime.h"
#include "orn/model/computedsensors.h"
#include "orn/model/legacysensors.h"
#include "testing/exceptiontext.h"
#include "testing/modeltab.h"
#include "testing/qtprint.h"
#include "testing/testbytes.h"
#include "testing/tzscope.h"

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <set>
#include <thread>

using namespace dunel;

namespace {

// "key:caption:type=value" of every setting, in order.
QStringList Settings(const TProps& aProps) {
    QStringList out;
    // The type goes in as the number of its enumerator, so renumbering the property types breaks
    // the expected strings below even when no setting has changed.
    for (const auto& prop : aProps.All())
        out << prop->StoreName() + u':' + prop->DisplayName() + u':' + QString::number(static_cast<int>(prop->PropType())) +
                   u'=' + prop->Value();
    return out;
}

TBytes Read(ISensor& aSensor) {
    // Asks for byte 1 only and does not force the read. The next line uses the request without a
    // null check, so this helper suits only kinds that return a request for an unforced read.
    const IReadDataRequestPtr request = aSensor.ReadData({TDataPart(1, 1)}, false);
    EXPECT_EQ(request->State(), TOperationResult::Done);
    return aSensor.Data();
}

// A double as the clock sensor stores it (the host is little-endian).
TBytes DoubleBytes(double aValue) {
    const auto raw = std::bit_cast<std::array<uint8_t, 8>>(aValue);
    return TBytes(raw.begin(), raw.end());
}

// Adds nothing to the interface, because the test compares only the pointer that Block() returns.
class TTestLegacyBlock final : public ILegacyBlock {};

} // namespace

TEST(LegacySensors, DeclareTheirSettingsAndApplyThem) {
    TModelTab tab;
    struct Case {
        const TSensorClass* Class;
        bool ClassListsSettings;
        bool History;
        QStringList Settings;
    };
    // The strings are compared in order, so they fix the order of the settings as well as their
    // keys, captions, types and defaults.
    const Case cases[] = {
        {&TBlockSensor::Class(), true, true,
         {"sz:BufSize:1=0", "r:CMDRead:2=00", "rc:CMDReadContinue:2=00"}},
        {&TBlockVarSizeSensor::Class(), true, false,
         {"bs:Размер блока:1=32", "r:CMDRead:2=00", "rc:CMDReadContinue:2=00"}},
        {&TBlockFlashSensor::Class(), false, true,
         {"sz:BufSize:1=0", "r:CMDRead:2=00", "rc:CMDReadContinue:2=00", "w:CMDWrite:2=00", "wc:CMDWriteContinue:2=00",
          "d:Данные для записи:0="}},
        {&TEEPROMSensor::Class(), false, true,
         {"o:Смещение:0=0000", "sz:Размер:1=0", "bs:Размер блока:1=32", "r:Команда чтения:2=00", "w:Команда записи:2=00"}},
        {&TEEPROMRingSensor::Class(), true, false,
         {"o:Смещение:0=0000", "sz:Размер:1=0", "bs:Размер блока:1=0", "r:Команда чтения:2=00", "w:Команда записи:2=00"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Class->ClassName.toStdString());
        auto sensor = c.Class->Create(tab.Sensors, QStringLiteral("S"));
        EXPECT_EQ(Settings(sensor->Props()), c.Settings);
        // A class's own list of settings is separate from that of a created sensor:
        // TBlockFlashSensor and TEEPROMSensor list none here, though their sensors carry six and
        // five.
        EXPECT_EQ(c.Class->CreateProps()->Count() > 0, c.ClassListsSettings);
        EXPECT_EQ(sensor->NeedHistory(), c.History);
        EXPECT_EQ(sensor->DataSize(), 0);
        // The read command of a fresh sensor reads "00", yet command 0 must not match it: a
        // command left at its default takes no pushed data.
        EXPECT_FALSE(sensor->CheckCommand(0));
    }

    auto block = tab.Add<TBlockSensor>(QStringLiteral("B"));
    // Commands are hexadecimal and keep only their low byte, so "1FF" becomes 0xFF. Lower-case
    // digits are accepted too, as "a5" shows.
    block->Props().SetPropValue(QStringLiteral("r"), QStringLiteral("1FF"));
    block->Props().SetPropValue(QStringLiteral("rc"), QStringLiteral("a5"));
    block->Props().SetPropValue(QStringLiteral("sz"), QStringLiteral("4"));
    EXPECT_EQ(block->CMDRead(), 0xFF);
    EXPECT_EQ(block->CMDReadContinue(), 0xA5);
    EXPECT_EQ(block->DataSize(), 4);
    // The text is parsed with a "$" put before it, which is why the message names '$G1'. The
    // failed change must leave the command at its earlier value, 0xFF.
    EXPECT_EQ(ExceptionText([&] { block->Props().SetPropValue(QStringLiteral("r"), QStringLiteral("G1")); }),
              QStringLiteral("EConvertError:Значение '$G1' не является целым числом!"));
    EXPECT_EQ(block->CMDRead(), 0xFF);

    auto eeprom = tab.Add<TEEPROMSensor>(QStringLiteral("E"));
    EXPECT_EQ(eeprom->BlockSize(), 32);
    // The block size keeps its low 16 bits: 70000 - 65536 = 4464. The offset on the next line does
    // the same in hexadecimal, 11E10 becoming 0x1E10.
    eeprom->Props().SetPropValue(QStringLiteral("bs"), QStringLiteral("70000"));
    eeprom->Props().SetPropValue(QStringLiteral("o"), QStringLiteral("11E10"));
    eeprom->Props().SetPropValue(QStringLiteral("w"), QStringLiteral("3c"));
    EXPECT_EQ(eeprom->BlockSize(), 4464);
    EXPECT_EQ(eeprom->Offset(), 0x1E10);
    EXPECT_EQ(eeprom->CMDWrite(), 0x3C);

    // The ring's setting reads "0" while its block size starts at 32.
    EXPECT_EQ(tab.Add<TEEPROMRingSensor>(QStringLiteral("R"))->BlockSize(), 32);

    auto flash = tab.Add<TBlockFlashSensor>(QStringLiteral("F"));
    // The text is stored as one byte per character in the Windows-1251 code page, where "Я" is DF
    // and "€" is 88. A character that page lacks, such as the one set next, turns into "?".
    flash->Props().SetPropValue(QStringLiteral("d"), QStringLiteral("Яz€"));
    EXPECT_EQ(flash->StrWriteData(), QByteArray("\xDFz\x88"));
    flash->Props().SetPropValue(QStringLiteral("d"), QStringLiteral("a☺"));
    EXPECT_EQ(flash->StrWriteData(), QByteArray("a?"));
    flash->Props().SetPropValue(QStringLiteral("wc"), QStringLiteral("7"));
    EXPECT_EQ(flash->CMDWriteContinue(), 7);

    auto varSize = tab.Add<TBlockVarSizeSensor>(QStringLiteral("V"));
    varSize->Props().SetPropValue(QStringLiteral("bs"), QStringLiteral("300"));
    EXPECT_EQ(varSize->BlockSize(), 300);
}

TEST(LegacySensors, ReadRandomBytesAndWriteWithoutAController) {
    TModelTab tab;
    // These sensors keep their default size, so the loop covers the zero-length case: reads and
    // writes must still end in Done, and no request may stay pending.
    for (const TSensorClass* sensorClass : {&TBlockSensor::Class(), &TBlockVarSizeSensor::Class(), &TBlockFlashSensor::Class(),
                                            &TEEPROMSensor::Class(), &TEEPROMRingSensor::Class()}) {
        SCOPED_TRACE(sensorClass->ClassName.toStdString());
        auto sensor = std::dynamic_pointer_cast<TCustomBlockSensor>(sensorClass->Create(tab.Sensors, QStringLiteral("S")));
        // Nothing has been registered as ILegacyBlock in this tab yet, so the lookup gives null.
        // The random bytes and the writes that succeed at once belong to this state.
        EXPECT_FALSE(sensor->Block());
        TSensorChanges changes(*sensor);
        EXPECT_TRUE(Read(*sensor).empty());
        // Even an empty read publishes exactly one change, and its only part is
        // TDataPart::Empty(), not the byte 1 that Read asked for.
        EXPECT_EQ(changes.Parts, std::vector<TDataParts>{TDataParts{TDataPart::Empty()}});
        EXPECT_EQ(sensor->WriteData(H("AA BB"), TDataPart::Empty()), TOperationResult::Done);
        EXPECT_EQ(sensor->WaitingRequestsCount(), 0);
    }

    auto block = tab.Add<TBlockSensor>(QStringLiteral("B"));
    block->Props().SetPropValue(QStringLiteral("sz"), QStringLiteral("8"));
    const TBytes first = Read(*block);
    EXPECT_EQ(first.size(), 8u);
    EXPECT_NE(Read(*block), first); // two reads agree by chance once in 2^64
    // Start 3 and size 2 cover bytes 3 and 4 of the eight, and the next line reads the same two
    // back.
    EXPECT_EQ(block->WriteData(H("01 02"), TDataPart(3, 2)), TOperationResult::Done);
    EXPECT_EQ(TDataPart(3, 2).Get(block->Data()), H("01 02"));

    auto legacy = std::make_shared<TTestLegacyBlock>();
    // The sensor was created before this registration and must still find the block, so Block()
    // cannot depend on what was registered at creation.
    Reg<ILegacyBlock>(tab.Registry, legacy);
    EXPECT_EQ(block->Block(), legacy);
}

TEST(ComputedSensors, CountAndDrawBytes) {
    TModelTab tab;
    auto counter = tab.Add<TAutoIncrementSensor>(QStringLiteral("N"));
    // The first read gives 0, not 1. The count is stored as four bytes, lowest first, so one is 01
    // 00 00 00.
    EXPECT_EQ(Read(*counter), H("00 00 00 00"));
    EXPECT_EQ(Read(*counter), H("01 00 00 00"));
    EXPECT_EQ(Read(*counter), H("02 00 00 00"));
    EXPECT_EQ(counter->ToString(), QStringLiteral("02 00 00 00"));
    // A written value stays only until the next read.
    EXPECT_EQ(counter->WriteData(H("FF"), TDataPart(0, 1)), TOperationResult::Done);
    EXPECT_EQ(counter->Data(), H("FF 00 00 00"));
    // The count is kept apart from the data bytes: after 0, 1 and 2 the next read gives 3,
    // although the data held FF in between.
    EXPECT_EQ(Read(*counter), H("03 00 00 00"));
    // Pollers in two threads take distinct values: none is lost or repeated.
    std::vector<std::thread> pollers;
    for (int t = 0; t < 2; ++t)
        pollers.emplace_back([&] {
            // The empty part list asks for the whole data, and forcing makes every pass a real
            // read that uses up one count.
            for (int i = 0; i < 200; ++i) counter->ReadData({}, true);
        });
    // Both threads must have ended before the next read, or its value would depend on how far they
    // had got.
    for (std::thread& poller : pollers) poller.join();
    // Four reads have used 0 to 3 and the 400 polls take 4 to 403, so this one gives 404, which is
    // 0x194 or 94 01 00 00.
    EXPECT_EQ(Read(*counter), H("94 01 00 00")); // 4 + 400

    auto random = tab.Add<TRandomSensor>(QStringLiteral("R"));
    EXPECT_EQ(random->DataSize(), 1);
    std::set<uint8_t> seen;
    for (int i = 0; i < 1000; ++i) seen.insert(Read(*random).at(0));
    // The byte is expected to stay within 0 to 254. A draw over all 256 values would miss 0xFF in
    // 1000 tries only about one time in fifty, so this check would nearly always notice it.
    EXPECT_EQ(seen.count(0xFF), 0u);
    // A thousand even draws from 255 values hit about 250 different ones, so 200 leaves a wide
    // margin for chance.
    EXPECT_GT(seen.size(), 200u);

    for (const auto& sensor : tab.Sensors->ToArray()) {
        EXPECT_TRUE(sensor->NeedHistory());
        EXPECT_TRUE(sensor->Props().All().empty());
    }
}

TEST(ComputedSensors, TheClockSensorHoldsTheLocalTime) {
    TModelTab tab;
    auto clock = tab.Add<TCurrentTimeSensor>(QStringLiteral("T"));
    EXPECT_EQ(clock->DataSize(), 8);
    // The two clock readings bracket the sensor's own, so the check needs no tolerance. Both
    // bounds are inclusive, as the clock may not advance between calls.
    const TDateTime before = Now();
    const TBytes bytes = Read(*clock);
    const TDateTime after = Now();
    const TDateTime read = TCurrentTimeSensor::DataAsDateTime(bytes);
    EXPECT_GE(read, before);
    EXPECT_LE(read, after);
    EXPECT_EQ(bytes, DoubleBytes(read));

    // Fewer bytes are the low-order bytes of the double.
    EXPECT_EQ(TCurrentTimeSensor::DataAsDateTime(H("01 02 03")), std::bit_cast<double>(uint64_t{0x030201}));
    const TBytes moment = DoubleBytes(EncodeDateTime(2024, 5, 1, 12, 34, 56, 789));
    struct Case {
        const char* Zone;
        TBytes Data;
        const char* Text;
    };
    // The stored value is local time, so the date and time stay the same in every zone and only
    // the suffix changes. POSIX zone strings count hours west of Greenwich as positive: "MSK-3"
    // lies east and gives +03:00, while "ABC3:30" gives -03:30. Empty data reads as 0.0, which is
    // day zero of TDateTime.
    const Case cases[] = {
        {"UTC0", {}, "1899-12-30T00:00:00.000Z"},
        {"UTC0", moment, "2024-05-01T12:34:56.789Z"},
        {"MSK-3", moment, "2024-05-01T12:34:56.789+03:00"},
        {"ABC3:30", moment, "2024-05-01T12:34:56.789-03:30"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Zone);
        // Set before DataAsText runs, because the suffix comes from the zone in force during that
        // call; the object lives for one pass of the loop.
        TZScope zone(c.Zone);
        EXPECT_EQ(clock->DataAsText(c.Data), QString::fromUtf8(c.Text));
    }
}
