#include "indicators/library/sequencediagram.h"

#include "foundation/ui/colors.h"
#include "indicators/library/chart.h"
#include "orn/model/injectionbuffers.h"
#include "testing/charttests.h"
#include "testing/paramindicatortesting.h"
#include "testing/pictures.h"
#include "testing/qstringprint.h"
#include "testing/widgetinput.h"

#include <gtest/gtest.h>

using namespace dunel;

namespace {

// 3: gas lines shown, blue petrol and olive gas lines, black axes, grey
// grid; 4: petrol only, no colours of its own.
const char* const kDiagramStyles =
    R"(<s cn="sds" id="3" c="С газом"><p><p n="frm"><p n="%BC%"><v>white</v></p></p><p n="gas"><v>1</v></p>)"
    R"(<p n="cp"><v>blue</v></p><p n="cg"><v>olive</v></p><p n="ca"><v>black</v></p><p n="cgr"><v>gray</v></p>)"
    R"(<p n="f"><p n="n"><v>test</v></p><p n="sz"><v>11D</v></p><p n="c"><v>black</v></p></p></p></s>)"
    R"(<s cn="sds" id="4" c="Бензин"><p><p n="frm"><p n="%BC%"><v>white</v></p></p></p></s>)";

constexpr TColor kGasOlive = 0x008080;

struct TPoint {
    double X, Y;
    bool operator==(const TPoint&) const = default;
};

std::vector<TPoint> Points(TChartSeries* aSeries) {
    std::vector<TPoint> points;
    for (int i = 0; i < aSeries->Count(); ++i) points.push_back({aSeries->X(i), aSeries->Y(i)});
    return points;
}

class SequenceDiagramTest : public ::testing::Test {
protected:
    TParamIndicatorTab tab{{}, QSize(500, 420)};
    std::shared_ptr<TRecordingSensor> sensor = tab.AddSensor(QStringLiteral("D"), "");
    std::shared_ptr<TBufParameter> buffer = tab.AddBuffer(QStringLiteral("d"), sensor);

    void SetUp() override {
        tab.Firmware->MediaLib()->NewValue(QStringLiteral("colors"), QStringLiteral("olive"), QStringLiteral("#808000"));
        tab.LoadStyles(QString::fromUtf8(kDiagramStyles));
    }
    TSequenceDiagramIndcr* Shown(int aStyle, const QString& aProps = QString(), const char* aParam = "d") {
        auto* diagram = tab.Add<TSequenceDiagramIndcr>(
            QStringLiteral(R"(<c s="%1"><prs><p n="p"><v>%2</v></p>%3</prs></c>)").arg(aStyle).arg(QString::fromLatin1(aParam), aProps));
        diagram->setGeometry(10, 10, 480, 400);
        diagram->Init();
        diagram->LoadComplete();
        diagram->CheckVisibleForUser();
        return diagram;
    }
    void SetBuffer(const TBytes& aBytes) {
        TParamIndicatorTab::SetBuffer(sensor, aBytes);
        buffer->Events()->Await();
        QCoreApplication::processEvents();
        MainThread().ProcessPending();
    }
};

} // namespace

// Eight bands top to bottom, each with its vertical axis (-0.3 .. 1.6, the
// cylinder's name as title) and a horizontal axis (the bottom axis for the
// first); 16 stair series B1, G1, ... B8, G8 against them.
TEST_F(SequenceDiagramTest, TheChartsLayout) {
    TSequenceDiagramIndcr* diagram = Shown(4);
    TChart* chart = diagram->Chart();
    EXPECT_EQ(chart->geometry(), diagram->rect());
    ASSERT_EQ(chart->SeriesCount(), 16);
    ASSERT_EQ(chart->CustomAxisCount(), 15);
    const char* names[] = {"A1", "B1", "C1", "D1", "A2", "B2", "C2", "D2"};
    for (int i = 0; i < 8; ++i) {
        SCOPED_TRACE(names[i]);
        TChartSeries* petrol = chart->Series(2 * i);
        TChartSeries* gas = chart->Series(2 * i + 1);
        EXPECT_EQ(petrol->Title(), QStringLiteral("B%1").arg(i + 1));
        EXPECT_EQ(gas->Title(), QStringLiteral("G%1").arg(i + 1));
        EXPECT_TRUE(petrol->Stairs());
        EXPECT_EQ(petrol->PenWidth(), 2);
        EXPECT_EQ(std::pair(petrol->Color(), gas->Color()), std::pair(clRed, TColor(0x8000)));
        const TChartAxis* band = petrol->VertAxis();
        EXPECT_EQ(gas->VertAxis(), band);
        EXPECT_EQ(band->Title(), QString::fromLatin1(names[i]));
        EXPECT_DOUBLE_EQ(band->StartPosition(), i * 12.5 + 1);
        EXPECT_DOUBLE_EQ(band->EndPosition(), (i + 1) * 12.5);
        EXPECT_EQ(std::pair(band->Minimum(), band->Maximum()), std::pair(-0.3, 1.6));
        EXPECT_FALSE(band->LabelsVisible());
        const TChartAxis* x = petrol->HorizAxis();
        EXPECT_EQ(gas->HorizAxis(), x);
        EXPECT_EQ(x == chart->BottomAxis(), i == 0);
        EXPECT_DOUBLE_EQ(x->PositionPercent(), i * 12.5);
    }
    // The bands' tops follow one another down the chart.
    EXPECT_LT(chart->Series(0)->VertAxis()->EndPixel(), chart->Series(2)->VertAxis()->StartPixel());
    EXPECT_EQ(diagram->Props()->Caption(), "Циклограмма");
}

// One item of 4 bytes: cylinder 1's petrol injector open at X = 1.00, the
// others closed; the gas lines only with a style that shows them. A
// buffer of 10 bytes is drawn from its two whole items and logged once;
// an item with T = 0 counts only first.
TEST_F(SequenceDiagramTest, ItemsBecomePointsOfTheLines) {
    SetBuffer(H("01 00 50 00"));
    TSequenceDiagramIndcr* petrolOnly = Shown(4);
    TChart* chart = petrolOnly->Chart();
    EXPECT_EQ(Points(chart->Series(0)), (std::vector<TPoint>{{1.0, 1.1}}));
    for (int k = 1; k < 8; ++k) EXPECT_EQ(Points(chart->Series(2 * k)), (std::vector<TPoint>{{1.0, 0.1}})) << k;
    for (int k = 0; k < 8; ++k) EXPECT_EQ(chart->Series(2 * k + 1)->Count(), 0) << k;

    TSequenceDiagramIndcr* withGas = Shown(3);
    chart = withGas->Chart();
    for (int k = 0; k < 8; ++k) EXPECT_EQ(Points(chart->Series(2 * k + 1)), (std::vector<TPoint>{{1.0, 0.0}})) << k;

    // T = 0 first, then T = 0 again (left out), then G of cylinder 8 at 2.50;
    // two bytes over.
    SetBuffer(H("03 00 00 00 FF FF 00 00 00 80 C8 00 AA BB"));
    EXPECT_EQ(Points(chart->Series(0)), (std::vector<TPoint>{{0.0, 1.1}, {2.5, 0.1}}));
    EXPECT_EQ(Points(chart->Series(2)), (std::vector<TPoint>{{0.0, 1.1}, {2.5, 0.1}}));
    EXPECT_EQ(Points(chart->Series(15)), (std::vector<TPoint>{{0.0, 0.0}, {2.5, 1.0}}));
    const QString logged = QStringLiteral("Неверный формат данных: длина 14 не кратна 4-м");
    withGas->Redraw();
    withGas->Redraw();
    EXPECT_EQ(tab.Log->Count(logged), 2) << "once for each of the two diagrams";
    EXPECT_FALSE(tab.Log->Contains(QStringLiteral("Ошибка при отрисовке")));

    // An empty buffer draws nothing; a whole one ends the report.
    SetBuffer({});
    EXPECT_EQ(chart->Series(0)->Count(), 0);
    SetBuffer(H("01 00 50 00 FF"));
    EXPECT_EQ(tab.Log->Count(QStringLiteral("не кратна 4-м")), 4);

    // A long buffer of hostile times: every item drawn, nothing more.
    std::vector<TDiagramItemRec> items;
    for (int i = 0; i < 5000; ++i) items.push_back({.B = static_cast<uint8_t>(i), .G = static_cast<uint8_t>(~i), .T = static_cast<uint16_t>(i * 7919)});
    SetBuffer(EncodeDiagramItems(items));
    EXPECT_EQ(chart->Series(0)->Count(), 5000);
    EXPECT_FALSE(chart->Picture().isNull());
}

// "maxx" above 0 fixes every X axis at its value; 0 or less, or a formula
// without a value, leaves them to the points.
TEST_F(SequenceDiagramTest, TheFormulaFixesTheXMaximum) {
    SetBuffer(H("01 00 50 00 00 00 A0 00"));
    const struct {
        const char* Maxx;
        double Maximum;
    } cases[] = {{"", 2}, {"50", 50}, {"0", 2}, {"-3", 2}, {"10 * 3", 30}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Maxx);
        TSequenceDiagramIndcr* diagram =
            Shown(4, *c.Maxx ? QStringLiteral(R"(<p n="mx"><v>%1</v></p>)").arg(QString::fromLatin1(c.Maxx)) : QString());
        TChart* chart = diagram->Chart();
        EXPECT_DOUBLE_EQ(chart->BottomAxis()->Maximum(), c.Maximum);
        for (int i = 0; i < chart->CustomAxisCount(); ++i)
            if (chart->CustomAxis(i)->Horizontal()) {
                EXPECT_DOUBLE_EQ(chart->CustomAxis(i)->Maximum(), c.Maximum) << i;
            }
        EXPECT_DOUBLE_EQ(chart->BottomAxis()->Minimum(), 1) << "the minimum follows the points";
        delete diagram;
    }
}

// The lines by pixels in the style's colours; presses on the chart are
// the indicator's; a missing parameter shows its error in place of the
// chart. The picture for the eye.
TEST_F(SequenceDiagramTest, PictureAndInput) {
    // Cylinders open one after another, petrol and gas, every 1.00.
    std::vector<TDiagramItemRec> items;
    for (int i = 0; i <= 8; ++i)
        items.push_back({.B = static_cast<uint8_t>(i < 8 ? 1u << i : 0), .G = static_cast<uint8_t>(i > 0 ? 1u << (i - 1) : 0),
                         .T = static_cast<uint16_t>(80 * i)});
    SetBuffer(EncodeDiagramItems(items));
    TSequenceDiagramIndcr* diagram = Shown(3);
    TChart* chart = diagram->Chart();
    const QImage picture = chart->Picture();
    SavePng(diagram->grab().toImage(), PicturePath("cyclogram.png"));

    // Cylinder 1 (band A1): petrol open from 0 to 1, gas from 1 to 2.
    const TChartAxis* x = chart->BottomAxis();
    const TChartAxis* band = chart->Series(0)->VertAxis();
    const auto at = [&](const TChartAxis* aX, double aValue, const TChartAxis* aBand, double aLevel) {
        return QPoint(static_cast<int>(std::floor(aX->ValueToPixel(aValue))), static_cast<int>(std::floor(aBand->ValueToPixel(aLevel))));
    };
    EXPECT_TRUE(ColourNear(picture, at(x, 0.5, band, 1.1), clBlue));
    EXPECT_TRUE(ColourNear(picture, at(x, 1.5, band, 0.1), clBlue));
    EXPECT_FALSE(ColourNear(picture, at(x, 1.5, band, 1.1), clBlue, 0));
    EXPECT_TRUE(ColourNear(picture, at(x, 1.5, band, 1.0), kGasOlive));
    EXPECT_TRUE(ColourNear(picture, at(x, 0.5, band, 0.0), kGasOlive));
    // Cylinder 8 (band D2) opens its petrol injector at 7.
    const TChartAxis* x8 = chart->Series(14)->HorizAxis();
    const TChartAxis* band8 = chart->Series(14)->VertAxis();
    EXPECT_TRUE(ColourNear(picture, at(x8, 7.5, band8, 1.1), clBlue));
    EXPECT_TRUE(ColourNear(picture, at(x8, 6.5, band8, 0.1), clBlue));
    EXPECT_EQ(CountColour(picture, picture.rect(), clRed), 0) << "the style's colours only";
    // Titles and the bottom labels in black.
    EXPECT_GT(CountDark(picture, QRect(0, band->StartPixel(), chart->ChartRect().left() - 4, band->EndPixel() - band->StartPixel())), 10);
    EXPECT_GT(CountDark(picture, QRect(chart->ChartRect().left(), chart->ChartRect().bottom() + 6, 300, 20)), 10);

    QStringList heard;
    const auto note = [&](const char* aWhat) {
        return [&heard, aWhat](QWidget*, QMouseEvent* aEvent) {
            heard << QStringLiteral("%1 %2,%3").arg(QString::fromLatin1(aWhat)).arg(aEvent->position().x()).arg(aEvent->position().y());
        };
    };
    diagram->SetOnTransparentMouseDown(note("down"));
    diagram->SetOnTransparentMouseUp(note("up"));
    MouseClick(chart, {200, 150});
    EXPECT_EQ(heard, (QStringList{"down 200,150", "up 200,150"})) << "the chart's presses are the indicator's";

    TSequenceDiagramIndcr* missing = Shown(3, QString(), "none");
    EXPECT_FALSE(missing->Chart()->isVisible());
    EXPECT_EQ(PixelAt(missing->DrawBuffer(), 5, 0), clRed) << "the error paint";
    EXPECT_TRUE(tab.Log->Contains(QStringLiteral("Параметр \"none\" не найден")));
}
