#include "clients/restoreplan.h"
#include "clients/restorepoints.h"

#include "foundation/dataparts.h"
#include "orn/model/sensor.h"
#include "testing/exceptiontext.h"
#include "testing/modeltab.h"
#include "testing/qtprint.h"
#include "testing/testbytes.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace dunel;

namespace {

// Ranges as "first-last" hexadecimal texts, in order.
QStringList RangeTexts(const TDataParts& aParts) {
    QStringList texts;
    for (const TDataPart& part : aParts)
        texts << QString::number(part.Start, 16) + u'-' + QString::number(part.Start + part.Size - 1, 16);
    return texts;
}

// A block whose byte i is i mod 251 + 1: never blank, every range told apart.
TBytes Block(int32_t aSize) {
    TBytes bytes(static_cast<size_t>(aSize));
    for (int32_t i = 0; i < aSize; ++i) bytes[static_cast<size_t>(i)] = static_cast<uint8_t>(i % 251 + 1);
    return bytes;
}

std::shared_ptr<TSensor> AddSensor(TModelTab& aTab, const QString& aName, int32_t aSize, TRestoreInfo aInfo) {
    auto sensor = aTab.Add<TSensor>(aName);
    sensor->SetDataSize(aSize);
    sensor->SetRestoreInfo(aInfo);
    return sensor;
}

TRestoreInfo Using(const char* aInclude = "", const char* aExclude = "") {
    return TRestoreInfo{true, QString(), QString::fromLatin1(aInclude), QString::fromLatin1(aExclude)};
}

} // namespace

TEST(RestorePlan, RangesFollowTheListsAndTheFixedRules) {
    struct Case {
        const char* Include;
        const char* Exclude;
        int32_t BlockSize;
        QStringList Ranges;
    };
    const Case cases[] = {
        // The default exclusions; 0x1C0 never, 0x1C00 last.
        {"", "", 0x2000, {"3-7f", "82-9f", "a2-1bf", "1d0-1ef", "1fb-1bff", "1c12-1fff", "1c00-1c11"}},
        // A block too short for the fixed places.
        {"", "", 0x100, {"3-7f", "82-9f", "a2-ff"}},
        // An own exclude list takes the default's place, the fixed rules stay.
        {"", "0x10-0x1F", 0x200, {"0-f", "20-1bf", "1d0-1ff"}},
        // An include list, cut to the block; 0x1C00 is written all the same.
        {"0x1B0-0x2FF,0x100-0x10F", "", 0x2000, {"100-10f", "1b0-1bf", "1d0-1ef", "1fb-2ff", "1c00-1c11"}},
        {"0x1F0-0x2FF", "", 0x200, {"1fb-1ff"}},
        // Overlapping lists, and a list out of order.
        {"0-0x20,0x10-0x40", "0x30-0x3F,0x5-0x6", 0x100, {"0-4", "7-2f", "40-40"}},
        // The last place only partly in the block.
        {"", "", 0x1C08, {"3-7f", "82-9f", "a2-1bf", "1d0-1ef", "1fb-1bff", "1c00-1c07"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(QStringLiteral("%1 / %2 / %3").arg(c.Include, c.Exclude).arg(c.BlockSize, 0, 16).toStdString());
        EXPECT_EQ(RangeTexts(RestoreRanges(Using(c.Include, c.Exclude), c.BlockSize)), c.Ranges);
    }
}

TEST(RestorePlan, WritesTheStoredBytesOfTheSensorsThatRestore) {
    TModelTab tab;
    const auto eeprom = AddSensor(tab, QStringLiteral("EEPROM"), 0x2000, Using());
    const auto small = AddSensor(tab, QStringLiteral("Малый"), 0x100, Using("0x10-0x13"));
    AddSensor(tab, QStringLiteral("Текущие"), 0x100, TRestoreInfo::Create(false));

    // Records in the point's order; one of a sensor the package lacks, one
    // of a sensor that does not restore.
    const std::vector<TNamedData> records = {{QStringLiteral("Малый"), Block(0x100)},
                                             {QStringLiteral("Нет такого"), H("01")},
                                             {QStringLiteral("Текущие"), Block(0x100)},
                                             {QStringLiteral("EEPROM"), Block(0x2000)}};
    const std::vector<TRestoreSensorWrite> plan = MakeRestorePlan(records, *tab.Sensors);
    ASSERT_EQ(plan.size(), 2u);
    EXPECT_EQ(plan[0].Sensor, small);
    ASSERT_EQ(plan[0].Pairs.size(), 1u);
    EXPECT_EQ(plan[0].Pairs[0].DataPart, TDataPart(0x10, 4));
    EXPECT_EQ(plan[0].Pairs[0].Value, H("11 12 13 14"));

    EXPECT_EQ(plan[1].Sensor, eeprom);
    TDataParts parts;
    for (const TDataPartValuePair& pair : plan[1].Pairs) {
        parts.push_back(pair.DataPart);
        EXPECT_EQ(pair.Value, pair.DataPart.Get(Block(0x2000)));
    }
    EXPECT_EQ(parts, RestoreRanges(Using(), 0x2000));
    EXPECT_EQ(plan[1].Pairs.back().DataPart, TDataPart(0x1C00, 18));
}

TEST(RestorePlan, APointThatCannotBeRestoredIsRefusedBeforeAnyWrite) {
    TModelTab tab;
    AddSensor(tab, QStringLiteral("A"), 0x100, Using());
    AddSensor(tab, QStringLiteral("B"), 0x100, Using());
    const QString cannot = QStringLiteral("Exception:Восстановление данных из этой точки восстановления невозможно!");

    // No data yet: the bytes after the first 3 all 0xFF or 0x00, or the
    // block too short to hold any.
    TBytes blank(0x100, 0xFF);
    blank[0] = 0x12;
    blank[200] = 0x34; // beyond the 127 bytes looked at
    for (const TBytes& block : {blank, TBytes(0x100, 0x00), H("01 02 03")}) {
        EXPECT_EQ(ExceptionText([&] { MakeRestorePlan({{QStringLiteral("A"), Block(0x100)}, {QStringLiteral("B"), block}}, *tab.Sensors); }),
                  cannot);
    }
    // A block of another length than its sensor's.
    EXPECT_EQ(ExceptionText([&] { MakeRestorePlan({{QStringLiteral("B"), Block(0x80)}}, *tab.Sensors); }),
              cannot + QStringLiteral(" Данные датчика \"B\": 128 байт, а размер датчика 256 байт."));
    EXPECT_EQ(ExceptionText([&] { MakeRestorePlan({{QStringLiteral("B"), Block(0x200)}}, *tab.Sensors); }),
              cannot + QStringLiteral(" Данные датчика \"B\": 512 байт, а размер датчика 256 байт."));
}

TEST(RestorePlan, ReadsThePointsOwnStream) {
    TModelTab tab;
    AddSensor(tab, QStringLiteral("A"), 0x10, Using());
    QTemporaryDir dir;
    TRestorePoint point({}, dir.path());
    point.SetsFileName(QStringLiteral("000001.rep"));
    const QString path = point.FullFileName();

    // Without a "sensors" stream, with a damaged one, then a whole one.
    EXPECT_EQ(ExceptionText([&] { MakeRestorePlan(point, *tab.Sensors); }),
              QStringLiteral("EReadError:Файл повреждён: ") + path + QStringLiteral(" (нет потока \"sensors\")"));
    auto damaged = std::make_unique<TMemoryStream>(H("01 41 10 00 01 02"));
    point.Storage()->SetStream(QStringLiteral("sensors"), damaged.release(), true);
    EXPECT_EQ(ExceptionText([&] { MakeRestorePlan(point, *tab.Sensors); }), QStringLiteral("EReadError:Файл повреждён: ") + path);

    auto sensors = std::make_unique<TMemoryStream>();
    WriteRestoreSensors(*sensors, {{QStringLiteral("A"), Block(0x10)}});
    point.Storage()->SetStream(QStringLiteral("sensors"), sensors.release(), true);
    const std::vector<TRestoreSensorWrite> plan = MakeRestorePlan(point, *tab.Sensors);
    ASSERT_EQ(plan.size(), 1u);
    ASSERT_EQ(plan[0].Pairs.size(), 1u);
    EXPECT_EQ(plan[0].Pairs[0].DataPart, TDataPart(3, 13));
}
