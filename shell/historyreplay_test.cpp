// Recorded values shown again for a data index.

#include "shell/historyreplay.h"

#include "formula/numericparameters.h"
#include "orn/model/history.h"
#include "testing/paramtab.h"
#include "testing/qstringprint.h"

#include <gtest/gtest.h>

using namespace dunel;

TEST(HistoryReplay, EachItemWithHistoryShowsTheRecordOfTheDataIndex) {
    TParamTab tab;
    const auto recorded = tab.AddSensor(QStringLiteral("S"), "00 00");
    recorded->SetNeedHistory(true);
    recorded->History()->Write(0, H("01 00"));
    recorded->History()->Write(2, H("02 00"));
    const auto empty = tab.AddSensor(QStringLiteral("E"), "05");
    empty->SetNeedHistory(true);
    const auto live = tab.AddSensor(QStringLiteral("L"), "07");
    const auto own = tab.AddOver<TCardinalParameter>(QStringLiteral("P"), live, TDataPart(0, 1));
    own->SetNeedHistory(true);
    own->History()->Write(1, H("09"));
    // As a tab leaves them after loading: no record shown yet.
    for (const auto& sensor : tab.Sensors->ToArray()) sensor->SetHistoryDataIndex(-1);
    own->SetHistoryDataIndex(-1);

    struct Case {
        int32_t Index;
        const char* Recorded; // the bytes of "S" afterwards
        uint32_t Own;         // the value of "P"
        const char* Log;      // a line the replay writes
    };
    const Case cases[] = {
        {1, "01 00", 9, "[S] Обновление для индекса 1 - успешно"},
        {1, "01 00", 9, "[S] Обновление для индекса 1 - не требуется"},
        {5, "02 00", 9, "[S] Обновление для индекса 5 - успешно"},
        {0, "01 00", 9, "[E] Для индекса 0 не найдена ни одна запись в истории"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Index);
        tab.Log->Clear();
        ReplayHistory(*tab.Sensors, *tab.Parameters, c.Index);
        EXPECT_EQ(recorded->Data(), H(c.Recorded));
        EXPECT_EQ(own->Data()->AsCardinal(), c.Own);
        EXPECT_TRUE(tab.Log->Contains(QString::fromUtf8(c.Log))) << tab.Log->Texts().join(u'\n').toStdString();
    }
    // Items without history keep their live values.
    EXPECT_EQ(empty->Data(), H("05"));
    EXPECT_EQ(live->Data(), H("07"));
}
