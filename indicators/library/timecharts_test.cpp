#include "indicators/library/timecharts.h"

#include "controls/modal.h"
#include "foundation/xml/xmlnodes.h"
#include "testing/charttests.h"
#include "testing/pictures.h"
#include "testing/pump.h"
#include "testing/qstringprint.h"
#include "testing/timechartstesting.h"
#include "testing/widgetinput.h"

#include <QInputDialog>
#include <QLineEdit>
#include <gtest/gtest.h>
#include <thread>

using namespace dunel;

namespace {

struct TTimePoint {
    double X, Y;
    int32_t Tag;
    bool operator==(const TTimePoint&) const = default;
};

std::ostream& operator<<(std::ostream& aOut, const TTimePoint& aPoint) {
    return aOut << "(" << aPoint.X << ", " << aPoint.Y << " @" << aPoint.Tag << ")";
}

std::vector<TTimePoint> TimePointsOf(const TChartSeries& aSeries) {
    std::vector<TTimePoint> points;
    for (int i = 0; i < aSeries.Count(); ++i) points.push_back({aSeries.X(i), aSeries.Y(i), aSeries.Tag(i)});
    return points;
}

// The series of "a", "b" and "c" in chart order.
TChartSeries& ChartSeriesAt(TMultiChartIndcr* aChart, int aIndex) { return *aChart->Chart()->Series(aIndex); }

TChartRecord TimeRecordAt(int aIndex) { return {.T = 10 * aIndex, .A = aIndex % 100, .B = 2 * aIndex % 100, .C = 7 * aIndex % 1000}; }

// Whether a record's points are in every series, from history or current values.
void ExpectTimeRecordsUpTo(TMultiChartIndcr* aChart, int aCount) {
    for (int s = 0; s < 3; ++s) {
        const TChartSeries& series = ChartSeriesAt(aChart, s);
        ASSERT_EQ(series.Count(), aCount) << "series " << s;
        for (int i = 0; i < aCount; ++i) {
            const TChartRecord r = TimeRecordAt(i);
            const int y[] = {r.A, r.B, r.C};
            ASSERT_EQ((TTimePoint{series.X(i), series.Y(i), series.Tag(i)}), (TTimePoint{double(r.T), double(y[s]), i})) << "series " << s;
        }
    }
}

TChartAxis* ChartWindow(TMultiChartIndcr* aChart, int aCage = 0) { return aChart->Chart()->CageList().Items(aCage)->HorizAxis(); }

} // namespace

// Live recording: each pass of a work process adds its record to every
// series once; passes made while the main thread is busy come in one step,
// the earlier records read from the histories.
TEST(TimeCharts, LiveRecordingAppendsEveryRecordOnce) {
    TTimeChartTab tab;
    auto* chart = tab.AddChart();
    const TIndicatorCodes codes(*chart);
    ASSERT_EQ(chart->Chart()->CageList().Count(), 2);
    ASSERT_EQ(chart->Chart()->SeriesCount(), 3);
    EXPECT_EQ(ChartSeriesAt(chart, 0).Title(), "a");
    EXPECT_EQ(ChartSeriesAt(chart, 2).Color(), clLime) << "the colour named by the style's chart colours";

    for (int i = 0; i < 3; ++i) tab.Append(TimeRecordAt(i));
    ExpectTimeRecordsUpTo(chart, 3);
    EXPECT_TRUE(tab.Log->Contains(QStringLiteral("[TMultiChartIndcr] [chart] [b] di= 2 | x= 20.000 (20) | y= 4.00")));
    // A record count set again brings nothing new.
    tab.DataIndex()->NewCount(3);
    ExpectTimeRecordsUpTo(chart, 3);

    // Passes in the work process's thread: nothing is touched there.
    std::thread worker([&] {
        for (int i = 3; i < 9; ++i) tab.Append(TimeRecordAt(i));
    });
    worker.join();
    EXPECT_EQ(ChartSeriesAt(chart, 0).Count(), 3);
    ASSERT_TRUE(PumpUntil([&] { return ChartSeriesAt(chart, 0).Count() == 9; }));
    ExpectTimeRecordsUpTo(chart, 9);
    EXPECT_GE(codes.Count(EVENT_CODE_CHART_RELOAD), 4);
}

// Reset empties the series; the next record count reloads them, the
// newest record from the parameters' current values, the others from
// their histories (as the archive tab loads a data file).
TEST(TimeCharts, ResetAndRecordCountReloadFromTheHistories) {
    TTimeChartTab tab;
    auto* chart = tab.AddChart();
    for (int i = 0; i < 5; ++i) tab.Append(TimeRecordAt(i));
    ExpectTimeRecordsUpTo(chart, 5);

    tab.WorkMode()->SetCurrent(wmView);
    // Shown values that no history holds (nothing is recorded in view mode).
    tab.SetValues({.T = 45, .A = 77, .B = 78, .C = 79});
    tab.DataIndex()->Reset();
    for (int s = 0; s < 3; ++s) EXPECT_EQ(ChartSeriesAt(chart, s).Count(), 0);
    EXPECT_DOUBLE_EQ(chart->GetValueForDataIndex(0), 0);

    tab.DataIndex()->NewCount(5);
    ASSERT_EQ(ChartSeriesAt(chart, 0).Count(), 5);
    EXPECT_EQ(TimePointsOf(ChartSeriesAt(chart, 0))[3], (TTimePoint{30, 3, 3}));
    EXPECT_EQ(TimePointsOf(ChartSeriesAt(chart, 0))[4], (TTimePoint{45, 77, 4}));
    EXPECT_EQ(TimePointsOf(ChartSeriesAt(chart, 2))[4], (TTimePoint{45, 79, 4}));
}

// The window keeps the current record's X inside it, moving only as far
// as needed and keeping its width; it raises EVENT_CODE_CHART_SCROLL only
// when it moved.
TEST(TimeCharts, TheWindowFollowsTheCurrentRecord) {
    TTimeChartTab tab;
    auto* chart = tab.AddChart();
    for (int i = 0; i <= 10; ++i) tab.Append(TimeRecordAt(i)); // X 0 .. 100
    EXPECT_DOUBLE_EQ(ChartWindow(chart)->Minimum(), 50);
    EXPECT_DOUBLE_EQ(ChartWindow(chart)->Maximum(), 100);
    TIndicatorCodes codes(*chart);
    const struct {
        int32_t Current;
        double Min, Max;
        bool Scrolled;
    } cases[] = {
        {2, 20, 70, true},   // left of the window: X becomes its left edge
        {4, 20, 70, false},  // inside: unchanged
        {9, 40, 90, true},   // right of it: X becomes its right edge
        {99, 50, 100, true}, // beyond the last record: the last X
    };
    for (const auto& c : cases) {
        codes.Codes.clear();
        tab.DataIndex()->SetCurrent(c.Current);
        for (int cage = 0; cage < 2; ++cage) {
            EXPECT_DOUBLE_EQ(ChartWindow(chart, cage)->Minimum(), c.Min) << c.Current;
            EXPECT_DOUBLE_EQ(ChartWindow(chart, cage)->Maximum(), c.Max) << c.Current;
        }
        EXPECT_EQ(codes.Count(EVENT_CODE_CHART_SCROLL), c.Scrolled ? 1 : 0) << c.Current;
    }

    // Panning with the right button scrolls every cage and says so.
    codes.Codes.clear();
    TMultiChart2* multi = chart->Chart();
    const QPoint from = multi->CageList().Items(0)->CageRect().center();
    const double before = ChartWindow(chart)->Minimum();
    MouseAt(multi, QEvent::MouseButtonPress, Qt::RightButton, from, 0);
    MouseMove(multi, from + QPoint(100, 0), Qt::RightButton);
    MouseAt(multi, QEvent::MouseButtonRelease, Qt::RightButton, from + QPoint(100, 0), 1000);
    EXPECT_LT(ChartWindow(chart)->Minimum(), before);
    EXPECT_DOUBLE_EQ(ChartWindow(chart, 1)->Minimum(), ChartWindow(chart)->Minimum());
    EXPECT_EQ(codes.Count(EVENT_CODE_CHART_SCROLL), 1);
}

// Values and data indices on the first series of the first cage.
TEST(TimeCharts, ValuesAndDataIndicesOfThePoints) {
    TTimeChartTab tab;
    auto* chart = tab.AddChart();
    EXPECT_EQ(chart->GetDataIndexForValue(10), -1) << "no points";
    EXPECT_DOUBLE_EQ(chart->GetValueForDataIndex(1), 0);
    for (int i = 0; i < 4; ++i) tab.Append(TimeRecordAt(i)); // X 0, 10, 20, 30
    const struct {
        double Value;
        int32_t Index;
    } indices[] = {{-5, 0}, {0, 0}, {4, 0}, {5, 1}, {6, 1}, {25, 3}, {30, 3}, {31, 3}};
    for (const auto& c : indices) EXPECT_EQ(chart->GetDataIndexForValue(c.Value), c.Index) << c.Value;
    const struct {
        int32_t Index;
        double Value;
    } values[] = {{0, 0}, {2, 20}, {3, 30}, {7, 30}, {-1, 0}};
    for (const auto& c : values) EXPECT_DOUBLE_EQ(chart->GetValueForDataIndex(c.Index), c.Value) << c.Index;
}

// The horizontal parameter is followed through its replacement; once it
// is deleted the setting is cleared and no points come.
TEST(TimeCharts, TheHorizontalParameterIsFollowed) {
    TTimeChartTab tab;
    auto* chart = tab.AddChart();
    ASSERT_EQ(chart->HorzParam(), tab.T);
    tab.T->Events()->Call(
        std::make_shared<TReplaceEvent<IParameter>>(TUncounted<IParameter>::From(static_cast<IParameter*>(tab.T.get())), tab.C));
    EXPECT_EQ(chart->HorzParam(), tab.C);
    tab.Append({.T = 5, .A = 1, .C = 300});
    EXPECT_EQ(TimePointsOf(ChartSeriesAt(chart, 0)), (std::vector<TTimePoint>{{300, 1, 0}}));

    tab.C->Delete();
    EXPECT_EQ(chart->HorzParam(), nullptr);
    EXPECT_FALSE(chart->Props()->FindPropertyByFullName(QStringLiteral("horz\\param"))->HasAnyValue());
    tab.Append({.T = 6, .A = 2});
    EXPECT_EQ(ChartSeriesAt(chart, 0).Count(), 1);
}

// On the archive tab keys move the pointer line at once and set the
// current record once, 300 ms after the last key; Up and Down choose the
// cage in every mode, Left and Right do nothing on the work tab.
TEST(TimeCharts, KeysMoveThePointerAndSetTheRecordAfterThePause) {
    TTimeChartTab tab(wmView);
    auto* chart = tab.AddChart();
    tab.WriteHistory(200, TimeRecordAt);
    ASSERT_EQ(ChartSeriesAt(chart, 0).Count(), 200);
    ASSERT_TRUE(chart->XPosVisible());
    int changes = 0;
    const auto counter = std::make_shared<int>();
    tab.DataIndex()->Events()->SubscribeFunc(counter, [&](const IEventPtr<IDataIndexProvider>& aEvent) {
        if (aEvent->Code() == EVENT_CODE_CHANGE) ++changes;
    });

    // Ten quick presses: the line moves ten records, the record is set once.
    KeyPress(chart, Qt::Key_Home);
    for (int i = 0; i < 10; ++i) KeyPress(chart, Qt::Key_Right);
    EXPECT_EQ(chart->NewDataIndexCurrent(), 10);
    EXPECT_EQ(tab.DataIndex()->GetCurrent(), 199) << "not set while keys come";
    EXPECT_EQ(tab.Timer->Interval(QStringLiteral("di-move")), 300);
    tab.Timer->Fire(QStringLiteral("di-move"));
    EXPECT_EQ(tab.DataIndex()->GetCurrent(), 10);
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(chart->NewDataIndexCurrent(), -1);
    EXPECT_DOUBLE_EQ(ChartWindow(chart)->Minimum(), 100) << "the window follows the record set";

    // The line is drawn where the keys put it before the record is set.
    KeyPress(chart, Qt::Key_Right);
    KeyPress(chart, Qt::Key_Right);
    const QRect rect = chart->Chart()->ChartRect();
    const auto olive = [&](double aX) {
        const int column = static_cast<int>(std::floor(ChartWindow(chart, 1)->ValueToPixel(aX)));
        return CountColour(chart->Chart()->Picture(), QRect(column - 1, rect.top(), 3, rect.height()), clOlive);
    };
    EXPECT_GT(olive(120), rect.height());
    EXPECT_EQ(olive(100), 0);
    tab.Timer->Fire(QStringLiteral("di-move"));
    EXPECT_EQ(tab.DataIndex()->GetCurrent(), 12);

    const struct {
        int Key;
        Qt::KeyboardModifiers Modifiers;
        int32_t Record;
    } keys[] = {{Qt::Key_Right, Qt::NoModifier, 11},   {Qt::Key_Right, Qt::ShiftModifier, 20}, {Qt::Key_Left, Qt::NoModifier, 9},
                {Qt::Key_Left, Qt::ShiftModifier, 0},  {Qt::Key_PageDown, Qt::NoModifier, 20}, {Qt::Key_PageDown, Qt::ShiftModifier, 110},
                {Qt::Key_PageUp, Qt::NoModifier, 0},   {Qt::Key_PageUp, Qt::ShiftModifier, 0}, {Qt::Key_End, Qt::NoModifier, 199},
                {Qt::Key_Home, Qt::NoModifier, 0}};
    for (const auto& k : keys) {
        tab.DataIndex()->SetCurrent(10);
        KeyPress(chart, k.Key, k.Modifiers);
        EXPECT_EQ(chart->NewDataIndexCurrent(), k.Record) << k.Key << " " << k.Modifiers;
        tab.Timer->Fire(QStringLiteral("di-move"));
        EXPECT_EQ(tab.DataIndex()->GetCurrent(), k.Record) << k.Key;
    }

    // Up and Down in either mode; Left does nothing on the work tab.
    const TIndicatorCodes codes(*chart);
    TMultiChart2* multi = chart->Chart();
    ASSERT_EQ(multi->ActiveCage(), multi->CageList().Items(0));
    KeyPress(chart, Qt::Key_Down);
    EXPECT_EQ(multi->ActiveCage(), multi->CageList().Items(1));
    tab.WorkMode()->SetCurrent(wmWork);
    EXPECT_FALSE(chart->XPosVisible());
    KeyPress(chart, Qt::Key_Up);
    EXPECT_EQ(multi->ActiveCage(), multi->CageList().Items(0));
    EXPECT_EQ(codes.Count(EVENT_CODE_CHART_ACTIVE_CAGE), 2);
    KeyPress(chart, Qt::Key_Left);
    EXPECT_EQ(chart->NewDataIndexCurrent(), -1);
    EXPECT_FALSE(tab.Timer->Exists(QStringLiteral("di-move")));
}

// Dragging the pointer line sets the nearest record at once; it wins over
// a record chosen with keys and not yet set. On the work tab a press on
// the chart moves nothing.
TEST(TimeCharts, DraggingThePointerSetsTheNearestRecord) {
    TTimeChartTab tab(wmView);
    auto* chart = tab.AddChart();
    tab.WriteHistory(11, TimeRecordAt); // X 0 .. 100, the window 50 .. 100
    TMultiChart2* multi = chart->Chart();
    const int y = multi->CageList().Items(0)->CageRect().center().y();
    const auto columnOf = [&](double aX) { return static_cast<int>(std::round(ChartWindow(chart)->ValueToPixel(aX))); };

    KeyPress(chart, Qt::Key_Left);
    ASSERT_EQ(chart->NewDataIndexCurrent(), 9);
    MousePress(multi, {columnOf(74), y});
    EXPECT_EQ(tab.DataIndex()->GetCurrent(), 7);
    EXPECT_EQ(chart->NewDataIndexCurrent(), -1);
    EXPECT_FALSE(tab.Timer->Exists(QStringLiteral("di-move")));
    MouseMove(multi, {columnOf(86), y});
    EXPECT_EQ(tab.DataIndex()->GetCurrent(), 9);
    MouseRelease(multi, {columnOf(86), y});
    MouseMove(multi, {columnOf(60), y}, Qt::NoButton);
    EXPECT_EQ(tab.DataIndex()->GetCurrent(), 9) << "the drag has ended";

    tab.WorkMode()->SetCurrent(wmWork);
    MouseClick(multi, {columnOf(60), y});
    EXPECT_EQ(tab.DataIndex()->GetCurrent(), 9);
}

// A long recording is read from the histories in a pool task: the window
// stays responsive, and the points come all at once; a reset or the
// chart's end drops a read in flight.
TEST(TimeCharts, ALongRecordingIsReadInTheBackground) {
    TTimeChartTab tab(wmView);
    auto* chart = tab.AddChart();
    const TIndicatorCodes codes(*chart);
    // Four history values a record (the time and three series): just above the limit.
    const int records = TMultiChartIndcr::kBackgroundReads / 4 + 100;
    tab.WriteHistory(records, TimeRecordAt);
    EXPECT_TRUE(chart->Loading());
    EXPECT_EQ(ChartSeriesAt(chart, 0).Count(), 0);
    ASSERT_TRUE(PumpUntil([&] { return !chart->Loading(); }));
    ExpectTimeRecordsUpTo(chart, records);
    EXPECT_EQ(codes.Count(EVENT_CODE_CHART_RELOAD), 2) << "emptied, then filled";
    EXPECT_DOUBLE_EQ(ChartWindow(chart)->Maximum(), TimeRecordAt(records - 1).T) << "the window shows the current record";

    // A reset while reading: the read's points never come.
    tab.DataIndex()->NewCount(records);
    tab.DataIndex()->Reset();
    tab.DataIndex()->NewCount(records);
    ASSERT_TRUE(chart->Loading());
    tab.DataIndex()->Reset();
    EXPECT_FALSE(chart->Loading());
    PumpFor(50);
    EXPECT_EQ(ChartSeriesAt(chart, 0).Count(), 0);

    // The chart goes while reading.
    tab.DataIndex()->NewCount(records);
    ASSERT_TRUE(chart->Loading());
    delete chart;
    PumpFor(20);
}

// A step of the horizontal parameter more than three times the one before
// marks a pause in the recording (a controller restart): a dotted line at
// the first record after it, and a break in every series there, whether
// the records came one by one or all at once, as a recording loaded for
// replay; the points of the records around the pause stay where they
// were. A reset forgets the pauses.
TEST(TimeCharts, APauseBreaksEveryLineLiveAndReplayed) {
    // Records 1 s apart, then a pause of 6 s before record 12.
    const auto record = [](int i) { return TChartRecord{.T = i < 12 ? i : i + 6, .A = 40 + i, .B = 60 - i, .C = 500 + 10 * i}; };
    for (const bool replayed : {false, true}) {
        TTimeChartTab tab(replayed ? wmView : wmWork);
        auto* chart = tab.AddChart();
        if (replayed) {
            tab.WriteHistory(20, record);
        } else {
            for (int i = 0; i < 20; ++i) tab.Append(record(i));
        }
        EXPECT_EQ(chart->XLines(), (std::vector<int32_t>{12})) << replayed;
        for (int s = 0; s < 3; ++s) {
            const TChartSeries& series = ChartSeriesAt(chart, s);
            ASSERT_EQ(series.Count(), 21) << "the records and a break; " << replayed;
            for (int k = 0; k < 21; ++k) EXPECT_EQ(series.IsNull(k), k == 12) << k << " " << replayed;
            EXPECT_EQ(series.Tag(20), 19);
        }
        EXPECT_DOUBLE_EQ(chart->GetValueForDataIndex(11), 11);
        EXPECT_DOUBLE_EQ(chart->GetValueForDataIndex(12), 18);
        EXPECT_EQ(chart->GetDataIndexForValue(13), 11) << "nearer the record before the pause";
        EXPECT_EQ(chart->GetDataIndexForValue(16), 12);

        // No line across the pause, in either cage; the lines on both sides.
        const QImage& picture = chart->Chart()->Picture();
        const QRect r = chart->Chart()->ChartRect();
        const int from = static_cast<int>(ChartWindow(chart)->ValueToPixel(11)) + 3;
        const int to = static_cast<int>(ChartWindow(chart)->ValueToPixel(18)) - 3;
        ASSERT_GT(to - from, 50);
        const QRect pause(from, r.top(), to - from, r.height());
        for (const TColor colour : {clRed, clBlue, clLime}) {
            EXPECT_EQ(CountColour(picture, pause, colour), 0) << replayed;
            EXPECT_GT(CountColour(picture, QRect(r.left(), r.top(), from - r.left(), r.height()), colour), 0) << replayed;
            EXPECT_GT(CountColour(picture, QRect(to, r.top(), r.right() - to, r.height()), colour), 0) << replayed;
        }
    }

    // Several pauses, the first at the first record that can show one, and
    // records coming one by one, all at once, or in pieces that end at a
    // pause or start with one: each pause breaks every line once.
    const std::vector<int32_t> pauses{6, 9, 15};
    const auto paused = [&](int i) {
        const int t = i + 5 * static_cast<int>(std::upper_bound(pauses.begin(), pauses.end(), i) - pauses.begin());
        return TChartRecord{.T = t, .A = 40 + i, .B = 60 - i, .C = 500 + 10 * i};
    };
    for (const auto& pieces : {std::vector<int>{}, std::vector<int>{20}, std::vector<int>{7, 9, 16, 20}}) {
        TTimeChartTab tab(pieces.empty() ? wmWork : wmView);
        auto* chart = tab.AddChart();
        if (pieces.empty()) {
            for (int i = 0; i < 20; ++i) tab.Append(paused(i));
        } else {
            tab.WriteHistory(20, paused);
            tab.DataIndex()->Reset();
            for (const int count : pieces) {
                tab.SetValues(paused(count - 1));
                tab.DataIndex()->NewCount(count);
            }
        }
        EXPECT_EQ(chart->XLines(), pauses) << pieces.size();
        for (int s = 0; s < 3; ++s) {
            std::vector<TTimePoint> expected;
            for (int i = 0; i < 20; ++i) {
                if (std::binary_search(pauses.begin(), pauses.end(), i)) expected.push_back({expected.back().X, -1, i - 1});
                const TChartRecord r = paused(i);
                expected.push_back({double(r.T), double(s == 0 ? r.A : s == 1 ? r.B : r.C), i});
            }
            std::vector<TTimePoint> points = TimePointsOf(ChartSeriesAt(chart, s));
            for (size_t k = 0; k < points.size(); ++k)
                if (ChartSeriesAt(chart, s).IsNull(static_cast<int>(k))) points[k].Y = -1;
            EXPECT_EQ(points, expected) << "series " << s << ", pieces " << pieces.size();
        }
    }

    TTimeChartTab tab;
    auto* chart = tab.AddChart();
    for (int i = 0; i < 8; ++i) tab.Append({.T = i < 7 ? i : 40, .A = 50});
    tab.Append({.T = 41, .A = 50});
    EXPECT_EQ(chart->XLines(), (std::vector<int32_t>{7}));
    tab.DataIndex()->Reset();
    EXPECT_TRUE(chart->XLines().empty());
}

// The cages follow their records: a deleted record takes only its cage; a
// new scale keeps each window's right end; the range dialogs write the
// user's values; the heights the user drags are kept in the customisation.
TEST(TimeCharts, CagesFollowTheirRecordsAndTheUsersChoices) {
    TTimeChartTab tab;
    auto* chart = tab.AddChart();
    TMultiChart2* multi = chart->Chart();
    for (int i = 0; i <= 10; ++i) tab.Append(TimeRecordAt(i));

    // Scale: 30 wide, ending where the window ended (100).
    chart->Props()->FindPropertyByFullName(QStringLiteral("horz\\scale"))->SetValue(QStringLiteral("30"));
    for (int cage = 0; cage < 2; ++cage) {
        EXPECT_DOUBLE_EQ(ChartWindow(chart, cage)->Minimum(), 70);
        EXPECT_DOUBLE_EQ(ChartWindow(chart, cage)->Maximum(), 100);
    }

    // The range dialog of the first cage's vertical axis.
    QStringList asked;
    const TModalHandler previous = SetModalHandler([&](QDialog& aDialog) {
        asked << aDialog.windowTitle();
        const QList<QLineEdit*> edits = aDialog.findChildren<QLineEdit*>();
        if (auto* input = qobject_cast<QInputDialog*>(&aDialog)) input->setTextValue(QStringLiteral("20"));
        else if (edits.size() == 2) {
            asked << edits[0]->text() + u'/' + edits[1]->text();
            edits[0]->setText(QStringLiteral("80"));
            edits[1]->setText(QStringLiteral("-20"));
        }
        return int(QDialog::Accepted);
    });
    const QRect vert = multi->CageList().Items(0)->VertAxis()->BoundsRect();
    MouseClick(multi, {vert.left() + 2, vert.center().y()});
    EXPECT_EQ(asked, (QStringList{QStringLiteral("График: 1: a, 2: b"), QStringLiteral("100/0")}));
    EXPECT_DOUBLE_EQ(multi->CageList().Items(0)->VertAxis()->Minimum(), -20);
    EXPECT_DOUBLE_EQ(multi->CageList().Items(0)->VertAxis()->Maximum(), 80);
    const auto cageProps = std::dynamic_pointer_cast<TMultiChartIndcrCagesProps>(
        chart->Props()->FindPropertyByName(QStringLiteral("cages"))->Records()->GetItems(0)->Props());
    EXPECT_EQ(cageProps->VertMax()->CustomizedValue(), "80") << "the user's value, the package's stays";
    // The scale dialog belongs to the last cage's horizontal axis.
    const QRect horz = multi->CageList().Items(1)->HorizAxis()->BoundsRect();
    MouseClick(multi, {horz.center().x(), horz.top() + 2});
    SetModalHandler(previous);
    EXPECT_EQ(asked.last(), "Изменение масштаба по оси Х");
    EXPECT_DOUBLE_EQ(ChartWindow(chart, 1)->Maximum() - ChartWindow(chart, 1)->Minimum(), 20);

    // Dragging the boundary between the cages keeps the heights in the
    // user's layer; a chart made with that layer takes them.
    const int edge = multi->CageList().Items(0)->HorizAxis()->PositionPixel();
    MouseMove(multi, {400, edge}, Qt::NoButton);
    MousePress(multi, {400, edge});
    MouseMove(multi, {400, edge + 60});
    MouseRelease(multi, {400, edge + 60});
    const double height = multi->CageList().Items(0)->VertSizePercent();
    ASSERT_GT(height, 55);
    EXPECT_NEAR(cageProps->VertHeight()->CustomizedValue().toDouble(), height, 1e-6);
    const ILyxXmlNodePtr customized = ParseXmlNode(QStringLiteral("<c/>"));
    chart->SetCustomizeNode(customized);
    chart->SaveCustomize();
    auto* second = tab.AddChart(QString::fromUtf8(kTimeChartElement).replace(QStringLiteral("n=\"chart\""), QStringLiteral("n=\"second\"")));
    second->SetCustomizeNode(customized);
    EXPECT_NEAR(second->Chart()->CageList().Items(0)->VertSizePercent(), height, 1e-6);

    // A cage the user adds takes series of the user's own.
    const ICustomXMLPropertyRecordsPtr records = chart->Props()->FindPropertyByName(QStringLiteral("cages"))->Records();
    const auto added = std::dynamic_pointer_cast<TMultiChartIndcrCagesProps>(records->NewItem(true, nullptr)->Props());
    EXPECT_TRUE(added->SeriesRecords()->CanCustomizeAdd());
    EXPECT_FALSE(cageProps->SeriesRecords()->CanCustomizeAdd());
    const auto firstSeries = std::dynamic_pointer_cast<TMultiChartIndcrSeriesProps>(cageProps->SeriesRecords()->GetItems(0)->Props());
    EXPECT_EQ(firstSeries->CageRecordItem(), records->GetItems(0));
    records->Remove(records->GetItems(2));

    // Deleting a cage record takes only its cage; the other gets the room.
    records->Remove(records->GetItems(0));
    ASSERT_EQ(multi->CageList().Count(), 1);
    EXPECT_DOUBLE_EQ(multi->CageList().Items(0)->VertSizePercent(), 100);
    EXPECT_EQ(multi->SeriesCount(), 1);
    EXPECT_EQ(multi->Series(0)->Title(), "c");
}

// The chart at a dashboard's size: the lines in their colours, the active
// cage's bar, a gap (the lines broken, a dotted mark) and the pointer line.
TEST(TimeCharts, PictureAtADashboardSize) {
    TTimeChartTab tab(wmWork, QSize(1280, 800));
    auto* chart = tab.AddChart(QString::fromUtf8(kTimeChartElement), QRect(0, 300, 1280, 500));
    // A minute of engine values with a gap of 15 s after record 45.
    const auto record = [](int i) {
        return TChartRecord{.T = i < 45 ? i : i + 15,
                            .A = static_cast<int>(std::lround(50 + 30 * std::sin(i / 5.0))),
                            .B = static_cast<int>(std::lround(25 + i / 2.0 + 10 * std::cos(i / 3.0))),
                            .C = static_cast<int>(std::lround(500 + 200 * std::sin(i / 7.0)))};
    };
    for (int i = 0; i < 60; ++i) tab.Append(record(i));
    tab.WorkMode()->SetCurrent(wmView);
    tab.DataIndex()->SetCurrent(52);
    TMultiChart2* multi = chart->Chart();
    const QImage& picture = multi->Picture();
    SavePng(picture, PicturePath(QStringLiteral("timecharts.png")));

    // The window (the last 50 s) and the layout as a table.
    EXPECT_DOUBLE_EQ(ChartWindow(chart)->Minimum(), 24);
    EXPECT_DOUBLE_EQ(ChartWindow(chart)->Maximum(), 74);
    const QRect r = multi->ChartRect();
    EXPECT_EQ(r.top(), 10);
    EXPECT_EQ(r.right(), 1253);
    const TChartAxesCage* top = multi->CageList().Items(0);
    const TChartAxesCage* bottom = multi->CageList().Items(1);
    EXPECT_EQ(top->VertAxis()->StartPixel(), r.top());
    EXPECT_EQ(bottom->VertAxis()->EndPixel(), r.bottom());
    EXPECT_EQ(top->VertAxis()->EndPixel() + 1, bottom->VertAxis()->StartPixel());

    const auto at = [&](const TChartAxesCage* aCage, double aX, double aY) {
        return QPoint(static_cast<int>(std::floor(aCage->HorizAxis()->ValueToPixel(aX))),
                      static_cast<int>(std::floor(aCage->VertAxis()->ValueToPixel(aY))));
    };
    // Each line passes through its records.
    for (const int i : {30, 40, 50, 58}) {
        const TChartRecord v = record(i);
        EXPECT_TRUE(ColourNear(picture, at(top, v.T, v.A), clRed, 2)) << i;
        EXPECT_TRUE(ColourNear(picture, at(top, v.T, v.B), clBlue, 2)) << i;
        EXPECT_TRUE(ColourNear(picture, at(bottom, v.T, v.C), clLime, 2)) << i;
    }
    // The active cage's bar at the left edge, in the style's highlight colour.
    EXPECT_EQ(PixelAt(picture, 2, top->VertAxis()->StartPixel() + 20), clBlue);
    EXPECT_NE(PixelAt(picture, 2, bottom->VertAxis()->StartPixel() + 20), clBlue);
    // The gap after record 45 (X 60): a dotted teal line; the pointer at
    // record 52 (X 67): a solid olive line across both cages.
    const int gap = at(bottom, 60, 0).x();
    const int teal = CountColour(picture, QRect(gap, r.top(), 1, r.height()), clTeal);
    EXPECT_GT(teal, r.height() / 4);
    EXPECT_LT(teal, r.height() * 3 / 4);
    const int pointer = at(bottom, 67, 0).x();
    EXPECT_GT(CountColour(picture, QRect(pointer - 1, r.top(), 3, r.height()), clOlive), r.height() * 3 / 2);
    // No line across the gap (from record 44 at X 44 to record 45 at X 60).
    const QRect pause(at(bottom, 44, 0).x() + 3, r.top(), gap - at(bottom, 44, 0).x() - 6, r.height());
    for (const TColor colour : {clRed, clBlue, clLime}) EXPECT_EQ(CountColour(picture, pause, colour), 0);
    EXPECT_GT(CountDark(picture, QRect(0, top->VertAxis()->StartPixel(), r.left(), 60)), 10) << "labels of the top cage";
}
