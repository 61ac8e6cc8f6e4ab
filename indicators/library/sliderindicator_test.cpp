#include "indicators/library/sliderindicator.h"

#include "foundation/ui/colors.h"
#include "indicators/library/scaleticks.h"
#include "testing/charttests.h"
#include "testing/localenumbers.h"
#include "testing/manualtimer.h"
#include "testing/paramindicatortesting.h"
#include "testing/pictures.h"
#include "testing/qstringprint.h"
#include "testing/widgetinput.h"

#include <QWheelEvent>
#include <gtest/gtest.h>

using namespace dunel;

namespace {

constexpr TColor kOlive = 0x008080;

// Axis band 40, ticks 6, sections 10, pointer 12 pixels; black ruler and
// text, a red pointer on a blue bar, the value on white; section colours
// "ok" (green) and "warn" (olive). %SECT% and %PTR% are the two sides.
QString SliderStyle(int aSectAlign = 2, int aPointerAlign = 0, bool aInverted = false, bool aVertical = true) {
    return QStringLiteral(
               R"(<s cn="slbr" id="2" c="Ползунок"><p><p n="frm"><p n="%BC%"><v>white</v></p></p>)"
               R"(<p n="asc"><rr><r><ps><p n="a"><v>ok</v></p><p n="v"><v>green</v></p></ps></r>)"
               R"(<r><ps><p n="a"><v>warn</v></p><p n="v"><v>olive</v></p></ps></r></rr></p>)"
               R"(<p n="r"><p n="v"><v>%4</v></p><p n="i"><v>%3</v></p></p>)"
               R"(<p n="a"><p n="sz"><v>40D</v></p><p n="tksz"><v>6D</v></p><p n="c"><v>black</v></p>)"
               R"(<p n="f"><p n="n"><v>test</v></p><p n="sz"><v>12D</v></p><p n="c"><v>black</v></p></p></p>)"
               R"(<p n="s"><p n="sz"><v>10D</v></p><p n="al"><v>%1</v></p></p>)"
               R"(<p n="pt"><p n="sz"><v>12D</v></p><p n="al"><v>%2</v></p><p n="c"><v>red</v></p><p n="barc"><v>blue</v></p>)"
               R"(<p n="bg"><v>white</v></p><p n="f"><p n="n"><v>test</v></p><p n="sz"><v>12D</v></p><p n="c"><v>black</v></p></p></p>)"
               R"(</p></s>)")
        .arg(aSectAlign)
        .arg(aPointerAlign)
        .arg(aInverted ? 1 : 0)
        .arg(aVertical ? 1 : 0);
}

void Wheel(QWidget* aWidget, int aDelta) {
    const QPointF at(10, 10);
    QWheelEvent e(at, aWidget->mapToGlobal(at), QPoint(), QPoint(0, aDelta), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(aWidget, &e);
}

class SliderTest : public ::testing::Test {
protected:
    TParamIndicatorTab tab{{}, QSize(300, 300)};
    std::shared_ptr<TRecordingSensor> sensor = tab.AddSensor(QStringLiteral("S"), "F4 01");
    std::shared_ptr<TManualTimer> timer = std::make_shared<TManualTimer>();

    void SetUp() override {
        tab.Firmware->MediaLib()->NewValue(QStringLiteral("colors"), QStringLiteral("olive"), QStringLiteral("#808000"));
        tab.LoadStyles(SliderStyle());
        // Tenths: the raw 500 reads as 50.
        auto param = std::dynamic_pointer_cast<TFloatParameter>(TFloatParameter::Class().Create(tab.Services->Parameters(), "p"));
        param->Props().SetPropValue(QStringLiteral("div"), QStringLiteral("10"));
        param->SetSensorEx(sensor, TDataPart(0, 2));
        fParam = param;
    }

    TSliderIndcr* Shown(const QString& aProps = QString(), const char* aParam = "p") {
        const QString param = aParam ? QStringLiteral(R"(<p n="p"><v>%1</v></p>)").arg(QString::fromLatin1(aParam)) : QString();
        auto* slider = tab.Add<TSliderIndcr>(QStringLiteral(R"(<c s="2"><prs>%1%2</prs></c>)").arg(param, aProps));
        slider->SetWriteTimer(timer);
        slider->setGeometry(10, 10, 120, 220);
        slider->Init();
        slider->CheckVisibleForUser();
        return slider;
    }
    void Settle() {
        fParam->Events()->Await();
        QCoreApplication::processEvents();
        MainThread().ProcessPending();
    }
    void FireWrite() { timer->Fire(TCustomGaugeIndcr::WriteTimerName()); }

    IParameterPtr fParam;
};

} // namespace

// The scale's step: the first of 1, 2, 5 times the decade's base that is
// not below the span the labels need; a span of exactly a power of ten
// keeps the decade below and falls back to 5 of it.
TEST(ScaleTicks, StepsDecadesLabelsAndTheQuirk) {
    const struct {
        double Span, Step;
        int Decade;
    } steps[] = {
        {10, 5, 1},      // the quirk: 10 per spacing gives ticks every 5
        {12, 20, 2},     // 12 per spacing: 20
        {0.1, 0.1, -1},  // 0..1 on 300 pixels, 30 apart
        {0.12, 0.2, -1}, // 0..1 on 200 pixels, labels 24 apart
        {1, 0.5, 0},     // 1 stops at once: base 0.1, none of 0.1, 0.2, 0.5 reaches it
        {3, 5, 1},
        {0.003, 0.005, -3},
        {0, 0, 0},
        {-1, 0, 0},
        {std::numeric_limits<double>::infinity(), 0, 0},
        {std::numeric_limits<double>::quiet_NaN(), 0, 0},
    };
    for (const auto& c : steps) {
        const TScaleStep step = ScaleStep(c.Span);
        EXPECT_DOUBLE_EQ(step.Step, c.Step) << c.Span;
        if (c.Step > 0) {
            EXPECT_EQ(step.Decade, c.Decade) << c.Span;
        }
    }

    const struct {
        double Min, Max, Step;
        bool EndAtMax;
        int Decade;
        QStringList Labels;
    } scales[] = {
        {0, 1, 0.1, false, -1, {"0", "0.1", "0.2", "0.3", "0.4", "0.5", "0.6", "0.7", "0.8", "0.9", "1"}},
        {0, 100, 20, true, 2, {"0", "20", "40", "60", "80", "100"}},
        // The end is reached: the last step stops at the maximum.
        {0, 0.9, 0.2, true, -1, {"0", "0.2", "0.4", "0.6", "0.8", "0.9"}},
        {0, 0.9, 0.2, false, -1, {"0", "0.2", "0.4", "0.6", "0.8"}},
        // The first tick at or above the minimum, counted from a whole number.
        {0.55, 1.05, 0.1, false, -1, {"0.6", "0.7", "0.8", "0.9", "1"}},
        // Counted from -12.5 rounded (to even): not from a multiple of the step.
        {-7.5, 7.5, 5, false, 1, {"-7", "-2", "3"}},
        {3, 3, 1, true, 0, {"3"}},
    };
    for (const auto& c : scales) {
        QStringList labels;
        for (const double v : ScaleTicks(c.Min, c.Max, c.Step, c.EndAtMax)) labels << ScaleLabel(v, c.Decade);
        // Labels the user reads: with the user's decimal separator.
        EXPECT_EQ(labels, InUsersDecimals(c.Labels)) << c.Min << ".." << c.Max;
    }
    // Refused rather than walked: no step, a range far beyond its step.
    EXPECT_TRUE(ScaleTicks(0, 1, 0, false).empty());
    EXPECT_TRUE(ScaleTicks(1e20, 1e20 + 1e9, 1, false).empty());
    EXPECT_TRUE(ScaleTicks(0, std::numeric_limits<double>::infinity(), 1, false).empty());
    EXPECT_LE(ScaleTicks(1e17, 1e17 + 500, 100, false).size(), 1000u);
    // The value beside the pointer: one decimal more, trailing zeros gone.
    EXPECT_EQ(ScaleLabel(0.25, -1, 1), InUsersDecimals("0.25"));
    EXPECT_EQ(ScaleLabel(0.5, -1, 1), InUsersDecimals("0.5"));
    EXPECT_EQ(ScaleLabel(50.3, 2, 1), InUsersDecimals("50.3"));
}

// Without "min" and "max" the range is 0 to 100; a move is clamped to it, a
// value the parameter delivers is not; until a value comes the position is 3.
TEST_F(SliderTest, RangeClampingAndTheShownValue) {
    TSliderIndcr* unbound = Shown(QString(), nullptr);
    EXPECT_EQ(unbound->Minimum(), 0);
    EXPECT_EQ(unbound->Maximum(), 100);
    EXPECT_EQ(unbound->Position(), 3.0);
    const struct {
        double Min, Max, Set, Position;
    } cases[] = {{0, 100, 150, 100}, {0, 100, -5, 0}, {10, 20, 25, 20}, {10, 20, 5, 10}, {10, 20, 12.5, 12.5},
                 // A range set the wrong way round gives its minimum.
                 {20, 10, 15, 20}};
    for (const auto& c : cases) {
        unbound->SetMinimum(c.Min);
        unbound->SetMaximum(c.Max);
        unbound->SetPosition(c.Set);
        EXPECT_EQ(unbound->Position(), c.Position) << c.Min << ".." << c.Max << " " << c.Set;
    }
    EXPECT_EQ(timer->Count(), 0u) << "no parameter, nothing to write";

    TSliderIndcr* slider = Shown(QStringLiteral(R"(<p n="max"><v>40</v></p>)"));
    EXPECT_EQ(slider->Position(), 50) << "the parameter's value, beyond the maximum";
    EXPECT_EQ(slider->Geometry().ValueText, "50");
    TParamIndicatorTab::SetBytes(sensor, "0C FE");
    Settle();
    EXPECT_DOUBLE_EQ(slider->Position(), 6503.6);
    EXPECT_LT(slider->ValuePixel(slider->Position()), -1000) << "far above the band, no overflow";
}

// Moves write once, 300 ms after the last, with the final position: three
// wheel notches, a drag. Read-only, neither wheel nor mouse moves it.
TEST_F(SliderTest, TheWriteTimerWritesTheLastPositionOnce) {
    TSliderIndcr* slider = Shown();
    ASSERT_EQ(slider->Position(), 50);
    for (int i = 0; i < 3; ++i) Wheel(slider, 120);
    EXPECT_NEAR(slider->Position(), 50.3, 1e-9);
    EXPECT_EQ(timer->Interval(TCustomGaugeIndcr::WriteTimerName()), 300);
    EXPECT_TRUE(sensor->Written().isEmpty());
    FireWrite();
    EXPECT_EQ(sensor->Written(), QStringList{"0 (2)=F7 01"});
    EXPECT_EQ(timer->Count(), 0u);

    // A drag: pressed at the middle row (50), moved up to 75.
    const int y50 = slider->ValuePixel(50), y75 = slider->ValuePixel(75);
    MousePress(slider, {30, y50});
    EXPECT_NEAR(slider->Position(), 50, 1e-9);
    MouseMove(slider, {30, y75});
    MouseRelease(slider, {30, y75});
    MouseMove(slider, {30, y50}, Qt::NoButton);
    EXPECT_NEAR(slider->Position(), 75, 1e-9);
    FireWrite();
    EXPECT_EQ(sensor->Written().last(), "0 (2)=EE 02");
    EXPECT_EQ(sensor->Written().size(), 2);

    // Down a notch, and inverted the wheel turns the other way.
    Wheel(slider, -120);
    EXPECT_NEAR(slider->Position(), 74.9, 1e-9);
    FireWrite();
    EXPECT_EQ(sensor->Written().last(), "0 (2)=ED 02");
    tab.LoadStyles(SliderStyle(2, 0, true));
    TSliderIndcr* inverted = Shown();
    Wheel(inverted, 120);
    EXPECT_NEAR(inverted->Position(), 74.8, 1e-9);
    FireWrite();

    TSliderIndcr* viewed = Shown();
    tab.WorkMode()->SetCurrent(wmView);
    MainThread().ProcessPending();
    const double before = viewed->Position();
    Wheel(viewed, 120);
    MousePress(viewed, {30, viewed->ValuePixel(10)});
    MouseRelease(viewed, {30, viewed->ValuePixel(10)});
    EXPECT_EQ(viewed->Position(), before);
}

// A reading of the controller that arrives while a write waits does not
// take the user's position back (the write would send the old value); the
// parameter's value shows again after the write.
TEST_F(SliderTest, AReadingWhileAWriteWaitsKeepsTheUsersPosition) {
    TSliderIndcr* slider = Shown();
    Wheel(slider, 120);
    Wheel(slider, 120);
    TParamIndicatorTab::SetBytes(sensor, "F5 01");
    Settle();
    EXPECT_NEAR(slider->Position(), 50.2, 1e-9);
    FireWrite();
    EXPECT_EQ(sensor->Written(), QStringList{"0 (2)=F6 01"});
    TParamIndicatorTab::SetBytes(sensor, "00 02");
    Settle();
    EXPECT_EQ(slider->Position(), 51.2);
}

// A write that fails shows its message at the slider and the parameter's
// value again.
TEST_F(SliderTest, AFailedWriteShowsItsMessageAndTheValue) {
    TSliderIndcr* slider = Shown();
    sensor->FailWrites(QStringLiteral("Блок не ответил"));
    Wheel(slider, 120);
    FireWrite();
    EXPECT_EQ(slider->Position(), 50);
    ASSERT_GT(tab.Messages().Count(), 0);
    EXPECT_EQ(tab.Messages()[0].Description, "Ошибочные данные для записи: Блок не ответил");
    EXPECT_EQ(tab.Messages()[0].ShowNearControl, slider);
}

// The three bands by the sides of the sections and the pointer (axis 40,
// sections 10, pointer 12 pixels): the axis line lies at the axis band's
// right edge.
TEST_F(SliderTest, BandsBySides) {
    const struct {
        int Sect, Pointer;
        int AxisL, AxisR, SectL, SectR, PtrL, PtrR, Line;
    } cases[] = {
        {2, 1, 0, 40, 40, 50, 0, 12, 40},   {2, 2, 0, 40, 40, 50, 40, 52, 40}, {2, 0, 12, 52, 52, 62, 0, 12, 52},
        {0, 1, 40, 80, 0, 10, 40, 52, 80},  {1, 1, 40, 50, 40, 50, 40, 52, 50}, {1, 0, 52, 62, 52, 62, 0, 12, 62},
        {0, 2, 40, 80, 0, 10, 80, 92, 80},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "sections " << c.Sect << ", pointer " << c.Pointer);
        tab.LoadStyles(SliderStyle(c.Sect, c.Pointer));
        TSliderIndcr* slider = Shown();
        const TSliderGeometry& g = slider->Geometry();
        EXPECT_EQ(QPair(g.AxisBand.left(), g.AxisBand.x() + g.AxisBand.width()), QPair(c.AxisL, c.AxisR));
        EXPECT_EQ(QPair(g.SectBand.left(), g.SectBand.x() + g.SectBand.width()), QPair(c.SectL, c.SectR));
        EXPECT_EQ(QPair(g.PointerBand.left(), g.PointerBand.x() + g.PointerBand.width()), QPair(c.PtrL, c.PtrR));
        EXPECT_EQ(g.AxisLine, c.Line);
        delete slider;
    }
}

// The ruler of 0..100 on 220 rows, the pointer at 50 on its bar, sections
// in their lightened colours (a section without "max" is not drawn, an
// unknown colour is purple), by pixels; the picture for the eye.
TEST_F(SliderTest, RulerSectionsAndPointerByPixels) {
    const QString sections = QStringLiteral(
        R"(<p n="scs"><rr><r><ps><p n="min"><v>20</v></p><p n="max"><v>40</v></p><p n="c"><v>ok</v></p></ps></r>)"
        R"(<r><ps><p n="min"><v>60</v></p><p n="max"><v>70</v></p><p n="c"><v>none</v></p></ps></r>)"
        R"(<r><ps><p n="min"><v>80</v></p><p n="c"><v>warn</v></p></ps></r>)"
        R"(<r><ps><p n="min"><v>90</v></p><p n="max"><v>100</v></p><p n="c"><v>warn</v></p></ps></r></rr></p>)");
    TSliderIndcr* slider = Shown(sections);
    const TSliderGeometry& g = slider->Geometry();
    EXPECT_EQ(g.Labels, (QStringList{"0", "20", "40", "60", "80", "100"}));
    EXPECT_DOUBLE_EQ(g.K, 2.2);
    const QImage& picture = slider->DrawBuffer();
    SavePng(picture.scaled(picture.size() * 2), PicturePath("slider.png"));

    // Bands: pointer 0..12, axis 12..52 (line at 52), sections 52..62.
    ASSERT_EQ(g.AxisLine, 52);
    const int y50 = slider->ValuePixel(50);
    EXPECT_EQ(y50, 110);
    EXPECT_EQ(PixelAt(picture, 52, 60), clBlack) << "the axis line";
    EXPECT_EQ(PixelAt(picture, 47, slider->ValuePixel(40)), clBlack) << "a tick";
    EXPECT_EQ(PixelAt(picture, 49, slider->ValuePixel(30)), clBlack) << "a minor tick between 20 and 40";
    EXPECT_EQ(PixelAt(picture, 45, slider->ValuePixel(30)), clWhite) << "shorter than a tick";
    // The label "60" right of the value box, ending left of its tick.
    const int y60 = slider->ValuePixel(60);
    EXPECT_GT(CountDark(picture, QRect(25, y60 - 7, 20, 14)), 10);
    EXPECT_EQ(CountDark(picture, QRect(45, y60 - 7, 1, 14)), 0);

    EXPECT_EQ(PixelAt(picture, 57, slider->ValuePixel(30)), LightenColor(clLime, 50));
    EXPECT_EQ(PixelAt(picture, 57, slider->ValuePixel(65)), LightenColor(clPurple, 50));
    EXPECT_EQ(PixelAt(picture, 57, slider->ValuePixel(85)), clWhite) << "a section without \"max\"";
    EXPECT_EQ(PixelAt(picture, 57, slider->ValuePixel(95)), LightenColor(kOlive, 50));
    EXPECT_EQ(PixelAt(picture, 57, slider->ValuePixel(50)), clWhite);

    // The bar below the pointer, the pointer's tip at the band's left edge
    // and its base on the right, the value's box beside it.
    EXPECT_EQ(PixelAt(picture, 6, 160), clBlue);
    EXPECT_EQ(PixelAt(picture, 6, y50 - 20), clWhite);
    EXPECT_EQ(PixelAt(picture, 1, y50), clRed);
    EXPECT_EQ(PixelAt(picture, 11, y50 - 5), clRed);
    EXPECT_EQ(PixelAt(picture, 3, y50 + 5), clBlue) << "below the tip, the bar";
    EXPECT_EQ(g.ValueText, "50");
    EXPECT_EQ(g.ValueBox.left(), 13);
    EXPECT_NEAR(g.ValueBox.center().y(), y50, 1);
    EXPECT_GT(CountDark(picture, g.ValueBox), 10);
}

// Not vertical: only the labels along a band at the top, the axis's height,
// and a line at its left edge; the mouse moves nothing.
TEST_F(SliderTest, AHorizontalSliderShowsItsLabelsOnly) {
    tab.LoadStyles(SliderStyle(2, 0, false, false));
    TSliderIndcr* slider = Shown();
    const TSliderGeometry& g = slider->Geometry();
    ASSERT_FALSE(g.Vertical);
    EXPECT_EQ(g.AxisBand, QRect(0, 0, 120, 40));
    EXPECT_EQ(g.Labels.first(), "0");
    EXPECT_EQ(g.Labels.last(), "100");
    const QImage& picture = slider->DrawBuffer();
    SavePng(picture.scaled(picture.size() * 2), PicturePath("slider-horizontal.png"));
    EXPECT_EQ(PixelAt(picture, 0, 20), clBlack);
    EXPECT_GT(CountDark(picture, QRect(1, 0, 119, 40)), 10);
    EXPECT_EQ(CountDark(picture, QRect(0, 41, 120, 179)), 0) << "no bar, pointer or sections";
    MousePress(slider, {60, 100});
    MouseRelease(slider, {60, 100});
    EXPECT_EQ(slider->Position(), 50);
}
