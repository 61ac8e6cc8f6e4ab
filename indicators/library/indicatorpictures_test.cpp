// Pictures of the library's indicators, asserted by pixels at known places
// with the fixed test font; the PNGs are written for a person to look at.

#include "indicators/library/buttonindicator.h"
#include "indicators/library/checkindicator.h"
#include "indicators/library/editindicator.h"
#include "indicators/library/simpleparamindicator.h"
#include "indicators/library/staticindicators.h"

#include "foundation/ui/colors.h"
#include "testing/paramindicatortesting.h"
#include "testing/pictures.h"
#include "testing/qstringprint.h"
#include "testing/widgetinput.h"

#include <QPainter>
#include <gtest/gtest.h>

using namespace dunel;

namespace {

// Media-library colours of the styles below.
constexpr TColor kGray = 0x999999;
constexpr TColor kRedColor = 0x0000FF;
constexpr TColor kGreenColor = 0x00FF00;

const char* const kStyles =
    // 2: a number, right-aligned, black on white.
    R"(<s cn="sp" id="2" c="Число"><p><p n="frm"><p n="%BC%"><v>white</v></p></p>)"
    R"(<p n="f"><p n="n"><v>test</v></p><p n="sz"><v>12D</v></p><p n="c"><v>black</v></p></p>)"
    R"(<p n="al"><p n="h"><v>2</v></p><p n="v"><v>1</v></p></p></p></s>)"
    // 3: the edit box, blue while changed, right-aligned.
    R"(<s cn="ed" id="3" c="Ввод"><p><p n="frm"><p n="%BC%"><v>white</v></p></p>)"
    R"(<p n="f"><p n="n"><v>test</v></p><p n="sz"><v>12D</v></p><p n="c"><v>black</v></p><p n="fgcm"><v>blue</v></p>)"
    R"(<p n="ha"><v>2</v></p></p></p></s>)"
    // 4 and 9: a check box and a radio button, centred.
    R"(<s cn="chk" id="4" c="Флажок"><p><p n="chk"><p n="fr"><v>black</v></p><p n="fc"><v>black</v></p>)"
    R"(<p n="bc"><v>white</v></p><p n="va"><v>1</v></p></p></p></s>)"
    R"(<s cn="chk" id="9" c="Переключатель"><p><p n="chk"><p n="fr"><v>black</v></p><p n="fc"><v>red</v></p>)"
    R"(<p n="bc"><v>white</v></p><p n="va"><v>1</v></p><p n="k"><v>1</v></p></p></p></s>)"
    // 5: a grey rounded button with a black outline and a green circle.
    R"(<s cn="bs" id="5" c="Кнопка"><p><p n="f"><p n="n"><v>test</v></p><p n="sz"><v>12D</v></p>)"
    R"(<p n="pos"><p n="ha"><v>1</v></p><p n="va"><v>1</v></p></p></p>)"
    R"(<p n="cl"><p n="fc"><v>black</v></p><p n="bc"><v>gray</v></p><p n="pc"><v>black</v></p><p n="pw"><v>1D</v></p>)"
    R"(<p n="r"><v>8D</v></p></p><p n="fig"><p n="v"><v>1</v></p><p n="k"><v>0</v></p><p n="bc"><v>green</v></p>)"
    R"(<p n="pos"><p n="va"><v>1</v></p></p><p n="pd"><p n="l"><v>4D</v></p><p n="t"><v>4D</v></p><p n="b"><v>4D</v></p></p>)"
    R"(</p></p></s>)"
    // 6 and 7: a red circle with a black outline, square or filling the cell.
    R"(<s cn="fs" id="6" c="Круг"><p><p n="k"><v>0</v></p><p n="bc"><v>red</v></p><p n="pc"><v>black</v></p>)"
    R"(<p n="pw"><v>2D</v></p><p n="sq"><v>1</v></p></p></s>)"
    R"(<s cn="fs" id="7" c="Овал"><p><p n="k"><v>0</v></p><p n="bc"><v>red</v></p><p n="pc"><v>black</v></p>)"
    R"(<p n="pw"><v>2D</v></p></p></s>)"
    // 8: blue text, centred, broken into lines.
    R"(<s cn="tt" id="8" c="Текст"><p><p n="f"><p n="n"><v>test</v></p><p n="sz"><v>12D</v></p><p n="c"><v>blue</v></p></p>)"
    R"(<p n="al"><p n="h"><v>1</v></p><p n="ww"><v>1</v></p></p></p></s>)";

// Small pictures are written three times larger, pixel for pixel.
void SaveEnlarged(const QImage& aImage, const QString& aName) {
    SavePng(aImage.scaled(aImage.size() * 3, Qt::IgnoreAspectRatio, Qt::FastTransformation), PicturePath(aName));
}

// The columns and rows that hold ink (pixels far from aBackground).
struct TInk {
    int Left = INT_MAX, Right = -1, Top = INT_MAX, Bottom = -1;
    bool Any() const { return Right >= 0; }
};

TInk InkOf(const QImage& aImage, TColor aBackground, const QRect& aArea = QRect()) {
    const QRect area = aArea.isNull() ? aImage.rect() : aArea;
    const QColor back = TColorToQColor(aBackground);
    TInk ink;
    for (int y = area.y(); y < area.y() + area.height(); ++y)
        for (int x = area.x(); x < area.x() + area.width(); ++x) {
            const QColor c = aImage.pixelColor(x, y);
            if (std::abs(c.red() - back.red()) + std::abs(c.green() - back.green()) + std::abs(c.blue() - back.blue()) < 200) continue;
            ink.Left = std::min(ink.Left, x);
            ink.Right = std::max(ink.Right, x);
            ink.Top = std::min(ink.Top, y);
            ink.Bottom = std::max(ink.Bottom, y);
        }
    return ink;
}

// The bands of rows that hold ink in aArea.
int InkBands(const QImage& aImage, TColor aBackground, const QRect& aArea) {
    int bands = 0;
    bool inside = false;
    for (int y = aArea.y(); y < aArea.y() + aArea.height(); ++y) {
        const bool inked = InkOf(aImage, aBackground, QRect(aArea.x(), y, aArea.width(), 1)).Any();
        if (inked && !inside) ++bands;
        inside = inked;
    }
    return bands;
}

class IndicatorPicturesTest : public ::testing::Test {
protected:
    TParamIndicatorTab tab{{}, QSize(420, 300)};
    std::shared_ptr<TRecordingSensor> sensor = tab.AddSensor(QStringLiteral("S"), "05 00 7D 00 D2 04 00 00 0A 2C 01 00");

    void SetUp() override {
        QPalette palette = tab.Host->palette();
        palette.setColor(QPalette::Window, Qt::white);
        tab.Host->setPalette(palette);
        tab.Host->setAutoFillBackground(true);
        tab.LoadStyles(QString::fromUtf8(kStyles));
        tab.AddNumber(QStringLiteral("a"), sensor, TDataPart(0, 2));
        tab.AddNumber(QStringLiteral("b"), sensor, TDataPart(2, 2));
        tab.AddNumber(QStringLiteral("c"), sensor, TDataPart(4, 2));
        tab.AddNumber(QStringLiteral("h1"), sensor, TDataPart(8, 1));
        tab.AddNumber(QStringLiteral("h2"), sensor, TDataPart(9, 2));
    }

    template <typename T>
    T* Place(const QString& aElement, const QRect& aGeometry) {
        T* indicator = tab.Add<T>(aElement);
        indicator->setGeometry(aGeometry);
        indicator->Init();
        indicator->CheckVisibleForUser();
        return indicator;
    }
};

} // namespace

// Numbers of different length stand on one line of digit places: the
// decimal separators and the last digits line up, in decimal with
// decimals and in hexadecimal; nothing is cut.
TEST_F(IndicatorPicturesTest, NumbersLineUpOnTheirDigitPlaces) {
    const QString decimal = QStringLiteral(
        R"(<c s="2"><prs><p n="p"><v>%1</v></p><p n="an"><p n="s"><v>0</v></p><p n="c"><v>2</v></p>)"
        R"(<p n="b"><v>5</v></p><p n="a"><v>2</v></p></p></prs></c>)");
    const QString hex = QStringLiteral(
        R"(<c s="2"><prs><p n="p"><v>%1</v></p><p n="an"><p n="s"><v>1</v></p><p n="b"><v>6</v></p></p></prs></c>)");
    std::vector<TSimpleParamIndicator*> numbers, digits;
    int top = 10;
    for (const char* name : {"a", "b", "c"}) {
        numbers.push_back(Place<TSimpleParamIndicator>(decimal.arg(QString::fromLatin1(name)), QRect(10, top, 180, 28)));
        top += 30;
    }
    top = 10;
    for (const char* name : {"h1", "h2"}) {
        digits.push_back(Place<TSimpleParamIndicator>(hex.arg(QString::fromLatin1(name)), QRect(220, top, 180, 28)));
        top += 30;
    }
    const QImage all = tab.Host->grab().toImage();
    SaveEnlarged(all.copy(0, 0, 410, 110), QStringLiteral("numbers.png"));

    const auto ink = [](TSimpleParamIndicator* aIndicator) { return InkOf(aIndicator->DrawBuffer(), clWhite); };
    // 5.00, 125.00, 1234.00: the same last column (within a pixel of
    // antialiasing), longer ones start further left.
    const TInk five = ink(numbers[0]), hundred = ink(numbers[1]), thousand = ink(numbers[2]);
    EXPECT_NEAR(hundred.Right, five.Right, 1);
    EXPECT_NEAR(thousand.Right, five.Right, 1);
    EXPECT_LT(hundred.Left, five.Left);
    EXPECT_LT(thousand.Left, hundred.Left);
    // The reserved places (five integer, two fraction digits) end inside
    // the right edge, so nothing is cut; the text sits in the middle rows.
    EXPECT_LT(five.Right, 179);
    EXPECT_GT(thousand.Left, 0);
    EXPECT_GT(five.Top, 0);
    EXPECT_LT(five.Bottom, 27);
    // 0A and 01 2C: hexadecimal padded to the width, on the same places.
    const TInk oneByte = ink(digits[0]), twoBytes = ink(digits[1]);
    EXPECT_NEAR(oneByte.Right, twoBytes.Right, 1);
    EXPECT_LT(twoBytes.Left, oneByte.Left);
}

TEST_F(IndicatorPicturesTest, EditBoxAndCheckBoxes) {
    auto* edit = Place<TEditIndcr>(QStringLiteral(R"(<c s="3"><prs><p n="p"><v>b</v></p></prs></c>)"), QRect(10, 10, 160, 30));
    auto* check = Place<TCheckIndcr>(QStringLiteral(R"(<c s="4"><prs><p n="p"><v>a</v></p></prs></c>)"), QRect(10, 50, 40, 30));
    auto* radio = Place<TCheckIndcr>(QStringLiteral(R"(<c s="9"><prs><p n="p"><v>a</v></p></prs></c>)"), QRect(60, 50, 40, 30));
    auto* off = Place<TCheckIndcr>(
        QStringLiteral(R"(<c s="4"><prs><p n="p"><v>a</v></p><p n="chk"><p n="n"><v>1</v></p></p></prs></c>)"), QRect(110, 50, 40, 30));

    // The box is as high as its font, centred, as wide as the indicator.
    const int h = QFontMetrics(edit->Edit()->font()).height();
    EXPECT_EQ(edit->Edit()->geometry(), QRect(0, 15 - h / 2, 160, h));
    EXPECT_EQ(edit->Edit()->text(), "125");
    EXPECT_EQ(edit->Edit()->palette().color(QPalette::Text), QColor(Qt::black));
    TypeText(edit->Edit(), QStringLiteral("0"));
    EXPECT_EQ(edit->Edit()->palette().color(QPalette::Text), QColor(Qt::blue)) << "changed, not written";
    const QImage typed = edit->grab().toImage();
    // Right-aligned blue text on white, all of it inside the box.
    const TInk text = InkOf(typed, clWhite);
    ASSERT_TRUE(text.Any());
    EXPECT_GT(text.Left, 100);
    EXPECT_LE(text.Right, 159);
    EXPECT_GE(text.Top, edit->Edit()->y());
    EXPECT_LE(text.Bottom, edit->Edit()->y() + h);
    const QColor ink = typed.pixelColor(text.Right - 1, (text.Top + text.Bottom) / 2);

    // Checked box: frame black, white inside, the mark; the radio's disc
    // red in its centre; NOT unchecks the third.
    const QRect box = check->CheckRect();
    EXPECT_EQ(box, QRect(8, 3, 24, 24));
    const QImage checked = check->DrawBuffer();
    EXPECT_EQ(PixelAt(checked, box.x(), box.center().y()), clBlack);
    EXPECT_EQ(PixelAt(checked, box.x() + 1, box.y() + 1), clWhite);
    EXPECT_TRUE(InkOf(checked, clWhite, box.adjusted(5, 5, -5, -5)).Any()) << "the mark";
    EXPECT_EQ(PixelAt(radio->DrawBuffer(), radio->CheckRect().center()), kRedColor);
    EXPECT_EQ(off->CheckedState(), chinstUnchecked);
    EXPECT_EQ(PixelAt(off->DrawBuffer(), off->CheckRect().center()), clWhite);
    EXPECT_FALSE(InkOf(off->DrawBuffer(), clWhite, off->CheckRect().adjusted(3, 3, -3, -3)).Any());

    SaveEnlarged(tab.Host->grab().toImage().copy(0, 0, 180, 90), QStringLiteral("edit-and-checks.png"));
    EXPECT_GT(ink.blue(), ink.red() + 60);
}

// The button's looks: normal, hover (lighter above a darker strip) with
// the short-cut badge, pushed (darker, the strip at the top).
TEST_F(IndicatorPicturesTest, ButtonStates) {
    auto* button = Place<TBtnIndcr>(QStringLiteral(R"(<c s="5"><prs><p n="c"><p n="sc"><v>F5</v></p></p>)"
                                                   R"(<p n="cap"><v>Сброс</v></p></prs></c>)"),
                                    QRect(10, 10, 200, 40));
    // o = 8 (a fifth of the height), the strip is 4 high.
    const struct {
        TBtnIndcrState State;
        const char* Name;
        TColor Upper, Lower; // at (100, 8) and (100, 37)
    } looks[] = {
        {bisNormal, "button-normal.png", kGray, kGray},
        {bisHover, "button-hover.png", LightenColor(kGray, 15), DarkenColor(kGray, 15)},
        {bisPushed, "button-pushed.png", DarkenColor(kGray, 15), DarkenColor(kGray, 15)},
    };
    for (const auto& look : looks) {
        SCOPED_TRACE(look.Name);
        button->SetState(look.State);
        const QImage image = button->DrawBuffer().copy();
        SaveEnlarged(image, QString::fromLatin1(look.Name));
        EXPECT_EQ(PixelAt(image, 100, 8), look.Upper);
        EXPECT_EQ(PixelAt(image, 100, 37), look.Lower);
        EXPECT_EQ(PixelAt(image, 100, 0), clBlack) << "the outline";
        EXPECT_EQ(PixelAt(image, 20, 20), kGreenColor) << "the figure's centre";
        // The caption, centred, and nothing of it cut.
        const TInk caption = InkOf(image, look.Upper, QRect(60, 4, 80, 32));
        ASSERT_TRUE(caption.Any());
        EXPECT_NEAR((caption.Left + caption.Right) / 2, 100, 3);
        // The badge with "F5" while hovered or pushed: at x 152 to 196.
        const TInk badge = InkOf(image, look.Upper, QRect(154, 10, 40, 22));
        EXPECT_EQ(badge.Any(), look.State != bisNormal);
        if (look.State == bisPushed) {
            EXPECT_EQ(PixelAt(image, 156, 6), DarkenColor(DarkenColor(kGray, 15), 30));
        }
    }
    // Pushed, the strip is at the top.
    EXPECT_EQ(PixelAt(button->DrawBuffer(), 100, 2), DarkenColor(kGray, 30));
}

TEST_F(IndicatorPicturesTest, FiguresAndTexts) {
    auto* square = Place<TStaticFigureIndicator>(QStringLiteral(R"(<c s="6"/>)"), QRect(10, 10, 120, 40));
    auto* oval = Place<TStaticFigureIndicator>(QStringLiteral(R"(<c s="7"/>)"), QRect(140, 10, 120, 40));
    auto* faint = Place<TStaticFigureIndicator>(QStringLiteral(R"(<c s="6"/>)"), QRect(270, 10, 120, 40));
    faint->SetEnabled(false);
    const QString long_ = QStringLiteral("Давление газа в редукторе выше нормы");
    auto* text = Place<TStaticTextIndicator>(
        QStringLiteral(R"(<c s="8"><prs><p n="t"><v><![CDATA[%1]]></v></p></prs></c>)").arg(long_), QRect(10, 60, 140, 80));
    auto* empty = Place<TStaticTextIndicator>(QStringLiteral(R"(<c s="8"/>)"), QRect(160, 60, 100, 40));
    SaveEnlarged(tab.Host->grab().toImage().copy(0, 0, 400, 150), QStringLiteral("figures-and-texts.png"));

    // Square: a circle in the middle 40 x 40, its outline inside.
    EXPECT_EQ(square->FigureRect(), QRect(40, 0, 40, 40));
    EXPECT_EQ(PixelAt(square->DrawBuffer(), 60, 20), kRedColor);
    EXPECT_EQ(PixelAt(square->DrawBuffer(), 20, 20), clWhite);
    EXPECT_EQ(PixelAt(square->DrawBuffer(), 60, 1), clBlack);
    EXPECT_EQ(InkOf(square->DrawBuffer(), clWhite).Top, 0);
    // Off: the oval fills the cell.
    EXPECT_EQ(PixelAt(oval->DrawBuffer(), 15, 20), kRedColor);
    EXPECT_EQ(PixelAt(oval->DrawBuffer(), 1, 20), clBlack);
    // Disabled: faint, a fifth of the red over white.
    const QColor pale = faint->DrawBuffer().pixelColor(60, 20);
    EXPECT_EQ(pale.red(), 255);
    EXPECT_NEAR(pale.green(), 204, 2);
    // Long text breaks into lines inside the cell, none cut.
    const TInk lines = InkOf(text->DrawBuffer(), clWhite);
    EXPECT_GE(InkBands(text->DrawBuffer(), clWhite, QRect(0, 0, 140, 80)), 3);
    EXPECT_GT(lines.Left, 0);
    EXPECT_LT(lines.Right, 139);
    EXPECT_LT(lines.Bottom, 79);
    EXPECT_EQ(text->DisplayText(), long_);
    // A text without one draws nothing and is listed by the base's name.
    EXPECT_FALSE(InkOf(empty->DrawBuffer(), clWhite).Any());
    EXPECT_TRUE(empty->DisplayText().startsWith(QStringLiteral("#TStaticTextIndicator")));
}
