#pragma once
// For the tests of the time charts and the tracker strip: a tab that
// records (or replays) a small recording.
//   - one sensor "S" of four two-byte numbers: "t" (the time, the charts'
//     horizontal parameter), "a", "b" and "c", each recording its history;
//   - a style set of the charts (ID 2) with the chart colours "first"
//     (red), "second" (blue) and "third" (green);
//   - the tab's timer service is a manual timer (the charts' "di-move");
//   - Append runs one pass of a work process (a record begins, the sensor
//     takes the values, the record ends); WriteHistory fills the
//     histories as loading a data file does, then sets the record count.
//
//   TTimeChartTab tab;
//   auto* chart = tab.AddChart();
//   for (int i = 0; i < 5; ++i) tab.Append({.T = 10 * i, .A = i});
//
// Main thread, apart from Append, which a test may call from a worker.

#include "indicators/library/timecharts.h"
#include "orn/model/tabstate.h"
#include "testing/manualtimer.h"
#include "testing/paramindicatortesting.h"

#include <QRect>
#include <functional>
#include <memory>

namespace dunel {

// The values of one record.
struct TChartRecord {
    int T = 0;
    int A = 0;
    int B = 0;
    int C = 0;
};

// Two cages: "a" (red) and "b" (blue) from 0 to 100 over "c" (green) from
// 0 to 1000; the window 50 wide.
inline const char* const kTimeChartElement =
    R"(<c n="chart" s="2"><prs><p n="cs"><rr>)"
    R"(<r id="1"><ps><p n="v"><p n="max"><v>100</v></p><p n="min"><v>0</v></p></p><p n="s"><rr>)"
    R"(<r id="1"><ps><p n="p"><v>a</v></p><p n="c"><v>first</v></p></ps></r>)"
    R"(<r id="2"><ps><p n="p"><v>b</v></p><p n="c"><v>second</v></p></ps></r></rr></p></ps></r>)"
    R"(<r id="2"><ps><p n="v"><p n="max"><v>1000</v></p><p n="min"><v>0</v></p></p><p n="s"><rr>)"
    R"(<r id="1"><ps><p n="p"><v>c</v></p><p n="c"><v>third</v></p></ps></r></rr></p></ps></r>)"
    R"(</rr></p><p n="h"><p n="p"><v>t</v></p><p n="s"><v>50</v></p></p></prs></c>)";

class TTimeChartTab : public TParamIndicatorTab {
public:
    explicit TTimeChartTab(TWorkModeKind aMode = wmWork, QSize aSize = QSize(800, 400))
        : TParamIndicatorTab({.WorkMode = aMode, .HistoryEnabled = true}, aSize) {
        Services->Add<ILyxTimer>(Timer);
        LoadStyles(QStringLiteral(
            R"(<s cn="mchrt" id="2" c="Графики"><p><p n="bg"><v>white</v></p><p n="fg"><v>black</v></p>)"
            R"(<p n="ac"><v>gray</v></p><p n="gc"><v>gray</v></p><p n="hc"><v>blue</v></p><p n="asg"><rr>)"
            R"(<r id="1"><ps><p n="a"><v>first</v></p><p n="v"><v>red</v></p></ps></r>)"
            R"(<r id="2"><ps><p n="a"><v>second</v></p><p n="v"><v>blue</v></p></ps></r>)"
            R"(<r id="3"><ps><p n="a"><v>third</v></p><p n="v"><v>green</v></p></ps></r></rr></p></p></s>)"));
        Sensor = AddSensor(QStringLiteral("S"), "00 00 00 00 00 00 00 00");
        T = AddNumber(QStringLiteral("t"), Sensor, TDataPart(0, 2));
        A = AddNumber(QStringLiteral("a"), Sensor, TDataPart(2, 2));
        B = AddNumber(QStringLiteral("b"), Sensor, TDataPart(4, 2));
        C = AddNumber(QStringLiteral("c"), Sensor, TDataPart(6, 2));
        for (const auto& p : {T, A, B, C}) p->SetNeedHistory(true);
    }

    std::shared_ptr<TDataIndexProvider> DataIndex() { return Services->DataIndex(); }

    // The sensor's bytes for aRecord.
    static TBytes Bytes(const TChartRecord& aRecord) {
        TBytes bytes;
        for (const int v : {aRecord.T, aRecord.A, aRecord.B, aRecord.C}) {
            bytes.push_back(static_cast<uint8_t>(v & 0xFF));
            bytes.push_back(static_cast<uint8_t>((v >> 8) & 0xFF));
        }
        return bytes;
    }
    void SetValues(const TChartRecord& aRecord) { Sensor->UpdateDataPart({{TDataPart::Empty(), Bytes(aRecord)}}); }

    // One pass of a work process.
    void Append(const TChartRecord& aRecord) {
        DataIndex()->BeginAppend();
        SetValues(aRecord);
        DataIndex()->EndAppend();
    }

    // aCount records of aRecordAt straight into the histories, the current
    // values those of the last, then the count: as the archive tab loads a
    // data file.
    void WriteHistory(int aCount, const std::function<TChartRecord(int)>& aRecordAt) {
        DataIndex()->Reset();
        for (int i = 0; i < aCount; ++i) {
            const TChartRecord r = aRecordAt(i);
            const int values[] = {r.T, r.A, r.B, r.C};
            int k = 0;
            for (const auto& p : {T, A, B, C}) {
                const int v = values[k++];
                p->History()->Write(i, TBytes{static_cast<uint8_t>(v & 0xFF), static_cast<uint8_t>((v >> 8) & 0xFF)});
            }
        }
        if (aCount > 0) SetValues(aRecordAt(aCount - 1));
        DataIndex()->NewCount(aCount);
    }

    // A time chart of aElement, shown at aGeometry and initialised.
    TMultiChartIndcr* AddChart(const QString& aElement = QString::fromUtf8(kTimeChartElement),
                               const QRect& aGeometry = QRect(0, 0, 800, 400)) {
        auto* chart = Add<TMultiChartIndcr>(aElement);
        chart->setGeometry(aGeometry);
        chart->Init();
        chart->CheckVisibleForUser();
        return chart;
    }

    std::shared_ptr<TManualTimer> Timer = std::make_shared<TManualTimer>();
    std::shared_ptr<TRecordingSensor> Sensor;
    std::shared_ptr<TCardinalParameter> T, A, B, C;
};

// The codes an indicator publishes, in order.
class TIndicatorCodes {
public:
    explicit TIndicatorCodes(IIndicator& aIndicator)
        : fOwner(std::make_shared<int>(0)) {
        aIndicator.Events()->SubscribeFunc(fOwner, [this](const IEventPtr<IIndicator>& aEvent) { Codes.push_back(aEvent->Code()); });
    }
    int Count(int32_t aCode) const { return static_cast<int>(std::count(Codes.begin(), Codes.end(), aCode)); }
    std::vector<int32_t> Codes;

private:
    std::shared_ptr<int> fOwner;
};

} // namespace dunel
