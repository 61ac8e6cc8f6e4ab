/*
 * Checks the layout of hint text and action rows, and the hint service's delays, placement and
 * ways of hiding. The layout tests call LayoutHintText and CalcHintRect without showing a window;
 * the others go through TLyxHintWindow, feed its window mouse and key input or read pixels from
 * its picture. A manual timer fires the delays on demand. Expected text sizes come from font
 * metrics at run time, so they follow whatever font is installed. A hide releases the window, so
 * Window() has to be fetched again after the next show.
 */
#include "controls/hintwindow.h"

#include "foundation/ui/colors.h"
#include "testing/manualtimer.h"
#include "testing/pictures.h"
#include "testing/pump.h"
#include "testing/qstringprint.h"
#include "testing/widgetinput.h"

#include <QGuiApplication>
#include <QPainter>
#include <QScreen>
#include <QToolTip>
#include <gtest/gtest.h>

using namespace dunel;

namespace {

// The hint runs on the very timer the test holds, so a test can inspect and fire its delays by
// name. The timer is declared first because the hint's initialiser uses it. Screen() needs a
// primary screen to exist.
struct THintFixture {
    THintFixture() : timer(std::make_shared<TManualTimer>()), hint(std::make_shared<TLyxHintWindow>(timer)) {}
    QRect Screen() const { return QGuiApplication::primaryScreen()->geometry(); }

    std::shared_ptr<TManualTimer> timer;
    std::shared_ptr<TLyxHintWindow> hint;
};

} // namespace

TEST(HintWindow, MarkupOfLines) {
    const QFont font = THintWindowActions::HintFont();
    const QFontMetrics fm(font);
    // The input mixes "\r\n", "\r" and "\n", and each counts as one line end: six ends give six
    // lines, with no extra line after the last. The blanks around "-" must not stop it from being
    // a separator.
    const THintTextLayout layout = LayoutHintText(
        QStringLiteral("*Заголовок\r\n  -  \n@Внимание\rобычная строка\n=\n\n"), font, 2000);
    ASSERT_EQ(layout.Lines.size(), 6u);
    const THintLine& heading = layout.Lines[0];
    EXPECT_EQ(heading.Text, QStringLiteral("Заголовок"));
    EXPECT_TRUE(heading.Font.bold());
    EXPECT_DOUBLE_EQ(heading.Font.pointSizeF(), font.pointSizeF() + 2);
    EXPECT_EQ(layout.Lines[1].Kind, THintLine::hlSeparator);
    // Separator heights are fixed numbers, unlike those of text and empty lines, which come from
    // the font.
    EXPECT_EQ(layout.Lines[1].Height, 7);
    EXPECT_EQ(layout.Lines[2].Text, QStringLiteral("Внимание"));
    EXPECT_TRUE(layout.Lines[2].Red && layout.Lines[2].Font.bold());
    EXPECT_EQ(layout.Lines[3].Text, QStringLiteral("обычная строка"));
    EXPECT_FALSE(layout.Lines[3].Red || layout.Lines[3].Font.bold());
    EXPECT_EQ(layout.Lines[3].Height, fm.height());
    EXPECT_EQ(layout.Lines[4].Kind, THintLine::hlDoubleSeparator);
    EXPECT_EQ(layout.Lines[4].Height, 9);
    EXPECT_EQ(layout.Lines[5].Kind, THintLine::hlEmpty);
    EXPECT_EQ(layout.Lines[5].Height, fm.height());

    int sum = 0, widest = 0;
    for (const THintLine& line : layout.Lines) {
        // Lines stack without gaps: if the heading is 20 high, the separator starts at 20 and the
        // line after it at 27.
        EXPECT_EQ(line.Top, sum);
        sum += line.Height;
        widest = std::max(widest, line.Width);
    }
    EXPECT_EQ(layout.Height, sum + 2);
    EXPECT_EQ(layout.Width, widest + 6);
    QFont bold = font;
    bold.setBold(true);
    // Each text line is measured in its own font, as bold type runs wider. Separators and the
    // empty line must add nothing to the width.
    EXPECT_EQ(widest, std::max({QFontMetrics(heading.Font).horizontalAdvance(heading.Text),
                                QFontMetrics(bold).horizontalAdvance(layout.Lines[2].Text),
                                fm.horizontalAdvance(layout.Lines[3].Text)}));

    // A narrow width wraps a line onto more lines of text.
    const THintTextLayout narrow = LayoutHintText(QStringLiteral("одно два три четыре пять"), font, 60);
    // Lower and upper bounds instead of exact values, since where the words break depends on the
    // font.
    EXPECT_GE(narrow.Lines[0].Height, 3 * fm.height());
    EXPECT_LE(narrow.Lines[0].Width, 60);
}

// Three actions of which two fit in a row: the third starts a second row at
// the left, directly below the first.
TEST(HintWindow, ActionsWrapIntoRows) {
    THintWindowActions window;
    const IHintActionsPtr actions = std::make_shared<THintActions>();
    window.SetHintActions(actions);
    const QString text = QStringLiteral("Подсказка с текстом средней длины");
    const int textWidth = LayoutHintText(text, THintWindowActions::HintFont(), 2000).Width;
    QFont underlined = THintWindowActions::HintFont();
    underlined.setUnderline(true);
    const QFontMetrics fm(underlined);
    // The longest caption of repeated letters whose three boxes do not fit.
    QString caption = QStringLiteral("m");
    while (6 + 3 * (fm.horizontalAdvance(caption) + 6) <= textWidth) caption += u'm';
    const int boxWidth = fm.horizontalAdvance(caption) + 6;
    // The caption grows until 6 + 3 * boxWidth exceeds the text width. For a text width of 200
    // that takes a box of at least 65, and two such boxes need 136, so exactly two share a row.
    // The assert stops the test where the font breaks that premise.
    ASSERT_LE(6 + 2 * boxWidth, textWidth) << "two boxes must fit";
    for (const char* name : {"a", "b", "c"}) actions->NewAction(QString::fromLatin1(name), caption, {});

    const QRect size = window.CalcHintRect(2000, text);
    const int textHeight = LayoutHintText(text, THintWindowActions::HintFont(), 2000).Height;
    const int boxHeight = fm.height() + 6;
    // The first box starts 6 in from the left and 6 below the text. Neighbouring boxes touch,
    // because the other 6 is already part of each box's width and height.
    EXPECT_EQ(actions->GetItems(0)->BoundsRect(), QRect(6, textHeight + 6, boxWidth, boxHeight));
    EXPECT_EQ(actions->GetItems(1)->BoundsRect(), QRect(6 + boxWidth, textHeight + 6, boxWidth, boxHeight));
    EXPECT_EQ(actions->GetItems(2)->BoundsRect(), QRect(6, textHeight + 6 + boxHeight, boxWidth, boxHeight));
    // The rows add height but no margin below them. With text and boxes both 20 high, the rows
    // start at 26 and 46 and the hint ends at 66. The width stays that of the text, as two boxes
    // fit within it.
    EXPECT_EQ(size, QRect(0, 0, textWidth, textHeight + 6 + 2 * boxHeight));

    // A caption wider than the text widens the hint.
    actions->Clear();
    actions->NewAction(QStringLiteral("wide"), text + text, {});
    // The 12 is the left indent of 6 plus the 6 inside the box.
    EXPECT_EQ(window.CalcHintRect(2000, text).width(), fm.horizontalAdvance(text + text) + 12);
}

TEST(HintWindow, FindByNameIgnoresCase) {
    THintActions actions;
    const IHintActionPtr params = actions.NewAction(QStringLiteral("params"), QStringLiteral("Параметры..."), {});
    const IHintActionPtr ru = actions.NewAction(QStringLiteral("сброс"), QStringLiteral("Сброс"), {});
    // Comparing pointers checks that the stored action itself comes back. The Cyrillic name makes
    // sure that case is ignored beyond ASCII, and an unknown name gives null.
    EXPECT_EQ(actions.FindByName(QStringLiteral("PARAMS")), params);
    EXPECT_EQ(actions.FindByName(QStringLiteral("СБРОС")), ru);
    EXPECT_EQ(actions.FindByName(QStringLiteral("other")), nullptr);
}

// A later request within the delay replaces the earlier one.
TEST(HintWindow, ShowDelayKeepsOnlyTheLastRequest) {
    THintFixture f;
    f.hint->SetShowInterval(200);
    const QPoint at = f.Screen().topLeft() + QPoint(100, 100);
    f.hint->ActivateHint(QStringLiteral("первая"), at, false);
    f.hint->ActivateHint(QStringLiteral("вторая"), at + QPoint(10, 0), true);
    EXPECT_FALSE(f.hint->IsVisible());
    // The second request cancelled the first one's "show". No "hide" is pending either, because
    // the hide interval defaults to 0 and is only looked at once the hint is shown.
    EXPECT_EQ(f.timer->Count(), 1u);
    EXPECT_EQ(f.timer->Interval(QStringLiteral("show")), 200);
    f.timer->Fire(QStringLiteral("show"));
    ASSERT_TRUE(f.hint->IsVisible());
    EXPECT_EQ(f.hint->Window()->HintText(), QStringLiteral("вторая"));
    // The second request asked for the cursor shift, so the hint sits half a pointer, 16 pixels,
    // right and down of its point.
    EXPECT_EQ(f.hint->HintRect().topLeft(), at + QPoint(10, 0) + QPoint(16, 16));
    const QRect size = f.hint->Window()->CalcHintRect(f.Screen().width(), QStringLiteral("вторая"));
    // The default padding of 5 gives 2 * 5 + 1 = 11 more in width and 2 * 5 - 1 = 9 more in
    // height.
    EXPECT_EQ(f.hint->HintRect().size(), QSize(size.width() + 11, size.height() + 9));
    EXPECT_EQ(f.hint->Window()->geometry(), f.hint->HintRect());
}

TEST(HintWindow, NearTheMonitorBottomItEndsSixPixelsAbove) {
    THintFixture f;
    const QRect screen = f.Screen();
    // Starting 10 pixels above the last row, a hint of two lines must pass the limit and be moved
    // up. Its left edge has to stay where it was asked for. No show interval is set, so the hint
    // is up when the call returns.
    f.hint->ActivateHint(QStringLiteral("внизу\nэкрана"), screen.left() + 50, screen.bottom() - 10, false);
    ASSERT_TRUE(f.hint->IsVisible());
    EXPECT_EQ(f.hint->HintRect().bottom(), screen.bottom() - 6);
    EXPECT_EQ(f.hint->HintRect().left(), screen.left() + 50);
}

// A click anywhere hides the hint (an action runs first), as do Esc and the
// hide delay; the window is made anew for the next show.
TEST(HintWindow, ClickEscAndDelayHide) {
    THintFixture f;
    QStringList clicked;
    f.hint->Actions()->NewAction(QStringLiteral("params"), QStringLiteral("Параметры..."),
                                 [&](const IHintActionPtr& a) { clicked << a->Name(); });
    f.hint->SetHideInterval(1500);
    const QPoint at = f.Screen().topLeft() + QPoint(40, 40);

    f.hint->ActivateHint(QStringLiteral("текст"), at, false);
    EXPECT_EQ(f.timer->Interval(QStringLiteral("hide")), 1500);
    // A QPointer turns null when the window is deleted, which lets the test see the deferred
    // deletion happen.
    QPointer<THintWindowActions> first = f.hint->Window();
    // The action's box is filled in by the layout, so it can be read only after the show.
    const QPoint onAction = f.hint->Actions()->GetItems(0)->BoundsRect().center();
    MouseMove(first, onAction, Qt::NoButton);
    EXPECT_EQ(first->cursor().shape(), Qt::PointingHandCursor);
    MouseClick(first, onAction);
    EXPECT_EQ(clicked, QStringList{QStringLiteral("params")});
    EXPECT_FALSE(f.hint->IsVisible());
    // The window is deleted through deleteLater, as the click handler may still be running in it,
    // so events must be pumped before it is gone.
    EXPECT_TRUE(PumpUntil([&] { return first.isNull(); }));

    f.hint->ActivateHint(QStringLiteral("текст"), at, false);
    // This point lies off the action: the hint hides, but the count of clicks stays at 1.
    MouseClick(f.hint->Window(), {2, 2});
    EXPECT_FALSE(f.hint->IsVisible());
    EXPECT_EQ(clicked.size(), 1);

    f.hint->ActivateHint(QStringLiteral("текст"), at, false);
    KeyPress(f.hint->Window(), Qt::Key_Escape);
    EXPECT_FALSE(f.hint->IsVisible());

    f.hint->ActivateHint(QStringLiteral("текст"), at, false);
    f.timer->Fire(QStringLiteral("hide"));
    EXPECT_FALSE(f.hint->IsVisible());
    // Window() is null right after the hide, without pumping, because the service lets go of the
    // window before its deletion.
    EXPECT_EQ(f.hint->Window(), nullptr);
}

TEST(HintWindow, AttachedToAControl) {
    THintFixture f;
    // On the heap because the test deletes the control itself, to check that the hint goes with
    // it.
    auto* control = new QWidget;
    control->setGeometry(f.Screen().left() + 200, f.Screen().top() + 300, 120, 30);
    control->show();
    const QString text = QStringLiteral("*Заголовок\r-\rзаметка");

    f.hint->ActivateHint(text, control, TControlRelativePosition::Bottom);
    // The control is 30 high, so the hint starts directly under it. HintPos and the rectangle's
    // corner agree because a hint at a control is never shifted for the cursor.
    EXPECT_EQ(f.hint->HintPos(), control->mapToGlobal(QPoint(0, 30)));
    EXPECT_EQ(f.hint->HintRect().topLeft(), control->mapToGlobal(QPoint(0, 30)));

    f.hint->ActivateHint(text, control, TControlRelativePosition::Top);
    // Measured with the same call and width that PointAtControl uses, so the expected point needs
    // no knowledge of the font.
    const int height = f.hint->Window()->CalcHintRect(f.Screen().width(), text).height();
    EXPECT_EQ(f.hint->HintPos(), control->mapToGlobal(QPoint(0, 0)) - QPoint(0, height));

    // Moving the control and updating follows it.
    control->move(control->pos() + QPoint(50, 0));
    // Moving a control does not notify the hint; UpdateHint recomputes the point from where the
    // control is now.
    f.hint->UpdateHint();
    EXPECT_EQ(f.hint->HintRect().left(), control->mapToGlobal(QPoint(0, 0)).x());

    delete control;
    // No pumping is needed: the destroyed signal reaches the hint during the delete.
    EXPECT_FALSE(f.hint->IsVisible());
    EXPECT_EQ(f.hint->Control(), nullptr);
}

TEST(HintWindow, LosingTheActivationHides) {
    THintFixture f;
    f.hint->SetFocusedHint(true);
    f.hint->ActivateHint(QStringLiteral("текст"), f.Screen().topLeft() + QPoint(40, 40), false);
    // The hint must hold the activation before it can lose it. The window system grants it through
    // events, so this step and the loss below are both pumped for.
    ASSERT_TRUE(PumpUntil([&] { return f.hint->Window()->isActiveWindow(); }));
    QWidget other;
    other.setGeometry(f.Screen().left() + 400, f.Screen().top() + 400, 100, 100);
    other.show();
    other.activateWindow();
    EXPECT_TRUE(PumpUntil([&] { return !f.hint->IsVisible(); }));
}

namespace {

// Returns the smallest rectangle around all the wanted pixels: matches at (3, 2) and (7, 5) give
// one at (3, 2), 5 wide and 4 high. With no match it is empty, so callers assert on that before
// they compare edges.
QRect Find(const QImage& aImage, const std::function<bool(QColor)>& aWanted) {
    QRect found;
    for (int y = 0; y < aImage.height(); ++y)
        for (int x = 0; x < aImage.width(); ++x)
            if (aWanted(aImage.pixelColor(x, y))) found |= QRect(x, y, 1, 1);
    return found;
}

} // namespace

// Where the picture shows red text, the separator and the underlined action.
TEST(HintWindow, PictureOfAHintWithAnAction) {
    THintFixture f;
    f.hint->Actions()->NewAction(QStringLiteral("params"), QStringLiteral("Параметры..."), {});
    const QString text = QStringLiteral("*Датчик давления\n-\n@Нет связи с блоком\nПоследнее значение: 1.25 бар");
    f.hint->ActivateHint(text, f.Screen().topLeft() + QPoint(20, 20), false);
    THintWindowActions* window = f.hint->Window();
    // Converting to one known format makes the colour comparisons independent of what grab()
    // delivers. Image and widget coordinates match only at a device pixel ratio of 1.
    const QImage image = window->grab().toImage().convertToFormat(QImage::Format_RGB32);
    SavePng(image, PicturePath(QStringLiteral("hint_window.png")));

    const THintTextLayout layout = LayoutHintText(text, THintWindowActions::HintFont(), f.Screen().width());
    const int textTop = f.hint->Padding() + 1;
    // A range instead of one exact colour, so that softened glyph edges count as red too.
    const QRect red = Find(image, [](QColor c) { return c.red() > 200 && c.green() < 80 && c.blue() < 80; });
    ASSERT_FALSE(red.isEmpty());
    // Red may appear only in the "@" line, from its top to the top of the line after it.
    EXPECT_GE(red.top(), textTop + layout.Lines[2].Top);
    EXPECT_LT(red.bottom(), textTop + layout.Lines[3].Top);

    const QColor separator = TColorToQColor(SystemColor(21));
    // The separator is 7 high, rows 0 to 6, so offset 3 is its middle row.
    const int sepY = textTop + layout.Lines[1].Top + 3;
    const int left = f.hint->Padding() + 2;
    EXPECT_EQ(image.pixelColor(left, sepY), separator);
    // Both ends are probed to show that the line spans the hint. With padding 5 and an image 200
    // wide these are x 7 and x 192.
    EXPECT_EQ(image.pixelColor(image.width() - f.hint->Padding() - 3, sepY), separator);

    const QColor hot = TColorToQColor(SystemColor(26));
    const QRect link = Find(image, [&](QColor c) { return c == hot; });
    const QRect box = f.hint->Actions()->GetItems(0)->BoundsRect();
    ASSERT_FALSE(link.isEmpty());
    // Clicks are matched against BoundsRect, so the painted caption and its underline must lie
    // inside it.
    EXPECT_TRUE(box.contains(link)) << "link pixels outside the action's box";
    EXPECT_GT(box.top(), textTop + layout.Lines[3].Top);
}
