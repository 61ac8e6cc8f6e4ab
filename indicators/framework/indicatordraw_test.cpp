#include "testing/indicatortesting.h"

#include "foundation/mainthread.h"
#include "foundation/ui/colors.h"
#include "testing/pictures.h"
#include "testing/pump.h"
#include "testing/qstringprint.h"

#include <gtest/gtest.h>
#include <thread>

using namespace dunel;

namespace {

// Small pictures are written six times larger, pixel for pixel.
void SaveEnlarged(const QImage& aImage, const QString& aName) {
    SavePng(aImage.scaled(aImage.size() * 6, Qt::IgnoreAspectRatio, Qt::FastTransformation), PicturePath(aName));
}

class DrawTest : public ::testing::Test {
protected:
    TIndicatorTestTab tab;

    TTextValueIndicator* MakeShown(const QRect& aGeometry = QRect(10, 10, 80, 30)) {
        auto* indicator = tab.Add<TTextValueIndicator>();
        indicator->setGeometry(aGeometry);
        indicator->Init();
        return indicator;
    }
};

} // namespace

TEST_F(DrawTest, TenChangesFromAWorkerGiveOneRedrawOfTheLastValue) {
    TTextValueIndicator* indicator = MakeShown();
    const int before = indicator->Drawings();
    // The main thread is busy meanwhile: it waits for the worker.
    std::thread worker([&] {
        for (int value = 1; value <= 10; ++value) {
            indicator->SetValue(value);
            indicator->QueueRedraw();
        }
    });
    worker.join();
    EXPECT_EQ(indicator->Drawings(), before);
    ASSERT_TRUE(PumpUntil([&] { return indicator->Drawings() > before; }));
    PumpFor(50);
    EXPECT_EQ(indicator->Drawings(), before + 1);
    EXPECT_EQ(indicator->LastDrawn(), 10);
}

TEST_F(DrawTest, AChangeDuringADrawingIsDrawnToo) {
    TTextValueIndicator* indicator = MakeShown();
    indicator->SetValue(1);
    // While the first queued drawing runs, a worker changes the value and asks again.
    bool changed = false;
    indicator->OnDraw = [&](QPainter&) {
        if (changed) return;
        changed = true;
        std::thread([&] {
            indicator->SetValue(2);
            indicator->QueueRedraw();
        }).join();
    };
    const int before = indicator->Drawings();
    std::thread([&] { indicator->QueueRedraw(); }).join();
    ASSERT_TRUE(PumpUntil([&] { return indicator->Drawings() >= before + 2; }, 2000)) << "the last value was lost";
    EXPECT_EQ(indicator->LastDrawn(), 2);
    PumpFor(50);
    EXPECT_EQ(indicator->Drawings(), before + 2);
}

TEST_F(DrawTest, OnTheMainThreadTheRedrawRunsAtOnce) {
    TTextValueIndicator* indicator = MakeShown();
    const int before = indicator->Drawings();
    indicator->SetValue(7);
    indicator->QueueRedraw();
    EXPECT_EQ(indicator->Drawings(), before + 1);
    EXPECT_EQ(indicator->LastDrawn(), 7);
    // A paint with nothing changed only copies the buffer.
    indicator->repaint();
    EXPECT_EQ(indicator->Drawings(), before + 1);
}

TEST_F(DrawTest, NoRedrawOnceTheIndicatorIsGone) {
    TTextValueIndicator* indicator = MakeShown();
    const auto drawn = std::make_shared<std::atomic<int>>(0);
    indicator->OnDraw = [drawn](QPainter&) { ++*drawn; };
    std::thread([&] { indicator->QueueRedraw(); }).join();
    delete indicator;
    PumpFor(50);
    EXPECT_EQ(*drawn, 0);
}

// Changes of many indicators made in one round of a worker reach the main
// thread as one queued step, which draws each of them once.
TEST_F(DrawTest, ManyIndicatorsChangedInARoundAreHandedOverOnce) {
    std::vector<TTextValueIndicator*> indicators;
    for (int i = 0; i < 30; ++i) indicators.push_back(MakeShown(QRect(10 * i, 10, 10, 30)));
    MainThread().ProcessPending();
    std::vector<int> before;
    for (const TTextValueIndicator* indicator : indicators) before.push_back(indicator->Drawings());
    std::thread([&] {
        for (TTextValueIndicator* indicator : indicators) {
            indicator->SetValue(5);
            indicator->QueueRedraw();
        }
    }).join();
    EXPECT_EQ(MainThread().ProcessPending(), 1);
    for (size_t i = 0; i < indicators.size(); ++i) {
        EXPECT_EQ(indicators[i]->Drawings(), before[i] + 1) << i;
        EXPECT_EQ(indicators[i]->LastDrawn(), 5) << i;
    }
}

// Nothing is drawn for a window nobody sees; shown again, each indicator
// whose change was held back draws once, its last value.
TEST_F(DrawTest, AWindowNobodySeesDrawsItsChangesWhenShown) {
    struct Case {
        const char* name;
        std::function<void(QWidget&)> hide, show;
    };
    const Case cases[] = {
        {"minimised", [](QWidget& aWindow) { aWindow.showMinimized(); }, [](QWidget& aWindow) { aWindow.showNormal(); }},
        {"hidden", [](QWidget& aWindow) { aWindow.hide(); }, [](QWidget& aWindow) { aWindow.show(); }},
    };
    TTextValueIndicator* changed = MakeShown(QRect(10, 10, 80, 30));
    TTextValueIndicator* still = MakeShown(QRect(10, 50, 80, 30));
    int value = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QWidget& window = *tab.Host;
        c.hide(window);
        QCoreApplication::processEvents();
        MainThread().ProcessPending();
        const int changedBefore = changed->Drawings();
        const int stillBefore = still->Drawings();
        std::thread([&] {
            for (int i = 0; i < 3; ++i) {
                changed->SetValue(++value);
                changed->QueueRedraw();
            }
        }).join();
        MainThread().ProcessPending();
        QCoreApplication::processEvents();
        EXPECT_EQ(changed->Drawings(), changedBefore) << "drawn while nobody sees it";
        c.show(window);
        ASSERT_TRUE(PumpUntil([&] { return changed->LastDrawn() == value; })) << "the last value is not drawn when shown";
        QCoreApplication::processEvents();
        MainThread().ProcessPending();
        EXPECT_EQ(changed->Drawings(), changedBefore + 1);
        EXPECT_EQ(still->Drawings(), stillBefore);
    }
}

namespace {

// Draws nothing but the base: its style's frame and background.
class TFrameIndicator : public TIndicatorCustomControl {
public:
    DUNEL_INDICATOR_CLASS(TFrameIndicator, "frame")
    explicit TFrameIndicator(QWidget* aOwner) : TIndicatorCustomControl(aOwner) { CreateDrawBitmap(); }
    void SetDataValid(bool aValue) {
        fIsDataValid = aValue;
        Redraw();
    }
};

// Style 2: margin 2, widths left 3, top 1, right 0, bottom 2; frame blue,
// inside green; for invalid data red and white. Style 3: no values.
const char* const kFrameStyles =
    R"(<st><Styles def="1"><s cn="0" id="1" c="Простой"/>)"
    R"(<s cn="tst" id="2" c="Рамка"><p><p n="frm"><p n="fc"><v>blue</v></p><p n="%BC%"><v>green</v></p>)"
    R"(<p n="fce"><v>red</v></p><p n="%BCE%"><v>white</v></p>)"
    R"(<p n="mg"><p n="l"><v>2D</v></p><p n="t"><v>2D</v></p><p n="r"><v>2D</v></p><p n="b"><v>2D</v></p></p>)"
    R"(<p n="ws"><p n="l"><v>3D</v></p><p n="t"><v>1D</v></p><p n="r"><v>0</v></p><p n="b"><v>2D</v></p></p></p></p></s>)"
    R"(<s cn="tst" id="3" c="Пустой"/></Styles></st>)";

ILyxXmlNodePtr FrameStylesNode() {
    return ParseXmlNode(QString::fromUtf8(kFrameStyles)
                            .replace(QStringLiteral("%BCE%"), QStringLiteral("b\u0441e"))
                            .replace(QStringLiteral("%BC%"), QStringLiteral("b\u0441")));
}

} // namespace

TEST_F(DrawTest, TheFrameIsDrawnFromItsStyle) {
    const TScopedIndicatorKind kind(&TTestStyles::Class(), TFrameIndicator::Class(), QStringLiteral("Рамка"), QStringLiteral("frame"));
    tab.Styles()->LoadFromXMLNode(FrameStylesNode());
    QPalette palette = tab.Host->palette();
    palette.setColor(QPalette::Window, TColorToQColor(clYellow));
    tab.Host->setPalette(palette);
    tab.Host->setAutoFillBackground(true);
    auto* indicator = tab.Add<TFrameIndicator>(R"(<c s="2"/>)");
    indicator->setGeometry(20, 20, 60, 40);
    indicator->Init();
    indicator->CheckVisibleForUser();
    EXPECT_EQ(indicator->GetClientRect(), QRect(5, 3, 53, 33));

    // Where: margin, left bar, top bar, no right bar (width 0), bottom bar, inside.
    const struct {
        QPoint At;
        TColor Valid, Invalid;
    } pixels[] = {
        {{0, 0}, clYellow, clYellow},  {{59, 39}, clYellow, clYellow}, {{1, 20}, clYellow, clYellow},
        {{2, 20}, clBlue, clRed},      {{4, 20}, clBlue, clRed},       {{5, 20}, clLime, clWhite},
        {{30, 2}, clBlue, clRed},      {{30, 3}, clLime, clWhite},     {{57, 20}, clLime, clWhite},
        {{58, 20}, clYellow, clYellow}, {{30, 35}, clLime, clWhite},   {{30, 36}, clBlue, clRed},
        {{30, 37}, clBlue, clRed},     {{30, 38}, clYellow, clYellow},
    };
    const QImage valid = indicator->DrawBuffer().copy();
    SaveEnlarged(valid, QStringLiteral("frame-valid.png"));
    indicator->SetDataValid(false);
    const QImage invalid = indicator->DrawBuffer().copy();
    SaveEnlarged(invalid, QStringLiteral("frame-invalid.png"));
    for (const auto& p : pixels) {
        SCOPED_TRACE(testing::Message() << p.At.x() << "," << p.At.y());
        EXPECT_EQ(PixelAt(valid, p.At), p.Valid);
        EXPECT_EQ(PixelAt(invalid, p.At), p.Invalid);
    }
    // On the screen the buffer is what the indicator shows.
    EXPECT_EQ(PixelAt(indicator->grab().toImage(), QPoint(30, 36)), clRed);

    // A child on a parent whose style has an inside colour takes that colour
    // (green) as its background, not what the parent paints there (white).
    auto* child = tab.Add<TFrameIndicator>(R"(<c s="3"/>)", indicator);
    child->setGeometry(10, 10, 20, 10);
    child->Init();
    child->CheckVisibleForUser();
    EXPECT_EQ(PixelAt(child->DrawBuffer(), 0, 0), clLime);
    EXPECT_EQ(PixelAt(indicator->DrawBuffer(), 15, 15), clWhite);
}

// The frame is kept between drawings and made again when its style set
// changes, when the indicator takes another size, and when the owner's
// size changes what relative size texts give.
TEST_F(DrawTest, TheFrameFollowsItsStyleItsSizeAndItsOwner) {
    const TScopedIndicatorKind kind(&TTestStyles::Class(), TFrameIndicator::Class(), QStringLiteral("Рамка"), QStringLiteral("frame"));
    tab.Styles()->LoadFromXMLNode(FrameStylesNode());
    IIndicatorStylesPtr style;
    for (const IIndicatorStylesPtr& s : tab.Styles()->Styles()->ToArray())
        if (s->ID() == 2) style = s;
    ASSERT_NE(style, nullptr);
    auto* indicator = tab.Add<TFrameIndicator>(R"(<c s="2"/>)");
    indicator->setGeometry(20, 20, 60, 40);
    indicator->Init();
    indicator->CheckVisibleForUser();
    ASSERT_EQ(PixelAt(indicator->DrawBuffer(), 2, 20), clBlue);

    style->Props()->FindPropertyByFullName(QStringLiteral("Frame\\fc"))->SetValue(QStringLiteral("red"));
    EXPECT_EQ(PixelAt(indicator->DrawBuffer(), 2, 20), clRed);
    style->Props()->FindPropertyByFullName(QStringLiteral("Frame\\Widths\\l"))->SetValue(QStringLiteral("5D"));
    EXPECT_EQ(indicator->GetClientRect(), QRect(7, 3, 51, 33));
    EXPECT_EQ(PixelAt(indicator->DrawBuffer(), 6, 20), clRed);

    indicator->resize(80, 50);
    EXPECT_EQ(indicator->GetClientRect(), QRect(7, 3, 71, 43));
    EXPECT_EQ(PixelAt(indicator->DrawBuffer(), 40, 46), clRed) << "the bottom bar at the new bottom";
    EXPECT_EQ(PixelAt(indicator->DrawBuffer(), 40, 45), clLime);

    // A margin of 10 five-hundredths of the owner's shorter side.
    style->Props()->FindPropertyByFullName(QStringLiteral("Frame\\Margin\\l"))->SetValue(QStringLiteral("10"));
    const int before = indicator->GetClientRect().x();
    EXPECT_EQ(before, 6 + 5) << "300 * 10 / 500 and the bar";
    tab.Host->resize(500, 400);
    indicator->Redraw();
    EXPECT_EQ(indicator->GetClientRect().x(), 8 + 5);
    EXPECT_EQ(PixelAt(indicator->DrawBuffer(), 8, 20), clRed);
}

TEST_F(DrawTest, AFailedDrawingShowsItsMessageWhiteOnRed) {
    TTextValueIndicator* indicator = MakeShown(QRect(10, 10, 200, 30));
    indicator->OnDraw = [](QPainter&) { throw Exception(QStringLiteral("Сбой датчика")); };
    tab.Log->Clear();
    indicator->Redraw();
    const QImage buffer = indicator->DrawBuffer().copy();
    SaveEnlarged(buffer, QStringLiteral("error-paint.png"));
    EXPECT_EQ(tab.Log->Texts(TLogEventType::etError), QStringList{"Ошибка при отрисовке индикатора: Сбой датчика"});
    // The message's own extent is red at the top-left corner, its letters white;
    // the rest keeps what was drawn before the failure.
    const QFontMetrics metrics([&] {
        QFont font = indicator->font();
        font.setPointSize(8);
        return font;
    }());
    const QRect box(0, 0, metrics.horizontalAdvance(QStringLiteral("Сбой датчика")), metrics.height());
    int red = 0, letters = 0;
    for (int y = 0; y < box.height(); ++y)
        for (int x = 0; x < box.width(); ++x) {
            const QColor c = buffer.pixelColor(x, y);
            red += PixelAt(buffer, x, y) == clRed;
            letters += c.red() == 255 && c.green() > 160 && c.green() == c.blue();
        }
    EXPECT_GT(red, box.width() * box.height() / 2);
    EXPECT_GT(letters, 20);
    EXPECT_EQ(PixelAt(buffer, 0, 0), clRed);
    EXPECT_EQ(PixelAt(buffer, box.width() + 20, 2), clWhite);
    // The program goes on: the next drawing starts from scratch.
    indicator->OnDraw = nullptr;
    indicator->Redraw();
    EXPECT_EQ(PixelAt(indicator->DrawBuffer(), 0, 0), clWhite);
}

TEST_F(DrawTest, AHiddenIndicatorIsHatchedInDeveloperMode) {
    const auto rule = tab.AddRule(10, QStringLiteral("Связь"), crTrue);
    auto* indicator = tab.Add<TTextValueIndicator>(
        R"(<c><prs><p n="c"><p n="rv"><v>10</v></p><p n="nrv"><v>1</v></p></p></prs></c>)");
    indicator->setGeometry(10, 10, 160, 40);
    indicator->Init();
    EXPECT_FALSE(indicator->Visible());
    EXPECT_FALSE(indicator->isVisible());
    tab.DevMode()->SetValue(true);
    ASSERT_TRUE(indicator->isVisible());
    const QImage shown = indicator->grab().toImage();
    SaveEnlarged(shown, QStringLiteral("hatch.png"));
    // The border, the cross hatch away from the text, and the rule's text
    // (negated: "^" before it) in a darker grey.
    EXPECT_EQ(PixelAt(shown, 0, 0), 0x999999);
    EXPECT_EQ(PixelAt(shown, 159, 39), 0x999999);
    EXPECT_EQ(PixelAt(shown, 80, 39), 0x999999);
    std::map<TColor, int> away;
    for (int y = 24; y < 38; ++y)
        for (int x = 100; x < 158; ++x) ++away[PixelAt(shown, x, y)];
    EXPECT_EQ(away.size(), 2u);
    EXPECT_GT(away[0xCCCCCC], 0);
    int dark = 0;
    bool tooDark = false;
    for (int y = 2; y < 16; ++y)
        for (int x = 2; x < 60; ++x) {
            const QColor c = shown.pixelColor(x, y);
            dark += c.red() < 0xB0 && c.red() == c.green() && c.green() == c.blue();
            tooDark |= c.red() < 0x66;
        }
    EXPECT_GT(dark, 10);
    EXPECT_FALSE(tooDark);
    // Outside developer mode a hidden indicator is not shown at all.
    tab.DevMode()->SetValue(false);
    EXPECT_FALSE(indicator->isVisible());
    (void)rule;
}

TEST_F(DrawTest, TheBufferFollowsTheSizeButNeverShrinksToNothing) {
    TTextValueIndicator* indicator = MakeShown(QRect(10, 10, 80, 30));
    indicator->Redraw();
    EXPECT_EQ(indicator->DrawBuffer().size(), QSize(80, 30));
    indicator->resize(120, 40);
    EXPECT_EQ(indicator->DrawBuffer().size(), QSize(120, 40));
    indicator->resize(0, 40);
    indicator->Redraw();
    EXPECT_EQ(indicator->DrawBuffer().size(), QSize(120, 40));
}
