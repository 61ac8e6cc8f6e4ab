/*
 * Checks the balloon's size, placement, mouse handling and painting on real widgets, by reading
 * back their geometry and pixels. Expected heights are measured at run time from the application
 * font, so they hold for whatever font is installed. Balloons without OnDone live on the stack,
 * because Done only hides them; the one with OnDone is created with new and its deferred deletion
 * is run by hand.
 */
#include "controls/msghintwindow.h"

#include "testing/widgetinput.h"

#include <QAction>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QScreen>
#include <gtest/gtest.h>

using namespace dunel;

namespace {

// The callers pass 12 and 10, the balloon's default caption and description sizes; the expected
// heights depend on these staying equal.
QFont SizedFont(int aPointSize) {
    QFont f = QApplication::font();
    f.setPointSize(aPointSize);
    return f;
}

// Balloons free themselves later; this runs the frees a test left behind.
void FlushDeletes() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

} // namespace

TEST(MsgHintWindow, SizeFollowsTheCaptionWithinItsLimitsAndStaysOnTheScreen) {
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    TMsgHintWindow balloon;
    balloon.SetMinWidth(300);
    balloon.SetMaxWidth(500);
    const int captionHeight = QFontMetrics(SizedFont(12)).height();
    auto wrappedHeight = [](const QString& aText, int aWidth) {
        // The 10000 pixel height leaves the text room to wrap, so only the width decides the
        // number of lines.
        return QFontMetrics(SizedFont(10)).boundingRect(QRect(0, 0, aWidth, 10000), Qt::TextWordWrap, aText).height();
    };
    // 250 is the minimum width of 300 less the 50 that CalcHintRect takes off for the description.
    const int lineHeight = wrappedHeight(QStringLiteral("Одна строка"), 250);

    balloon.ShowHint(QPoint(10, 10), mhcInfo, QStringLiteral("Да"), QStringLiteral("Одна строка"), nullptr, 5000);
    // The width is 300 + 14; CalcHintRect adds the 21 to the height and ActivateHint the last 4.
    EXPECT_EQ(balloon.geometry(), QRect(10, 10, 314, captionHeight + lineHeight + 21 + 4));
    EXPECT_TRUE(balloon.isVisible());
    EXPECT_TRUE(balloon.CloseTimerActive());
    EXPECT_EQ(balloon.CloseInterval(), 5000);

    // Too wide a caption: the widest balloon, the description wrapped in it.
    const QString wide(80, u'Ш');
    // Above 450, 50 + caption exceeds the maximum of 500; a narrower caption would not reach the
    // limit this case is about.
    ASSERT_GT(QFontMetrics(SizedFont(12)).horizontalAdvance(wide), 450);
    const QString words = QStringLiteral("слово ").repeated(60).trimmed();
    balloon.ShowHint(QPoint(10, 10), mhcError, wide, words, nullptr, 1000);
    const int wrapped = wrappedHeight(words, 450);
    // Makes sure the text really wraps, otherwise the height check below would show nothing about
    // wrapping.
    EXPECT_GT(wrapped, lineHeight);
    EXPECT_EQ(balloon.size(), QSize(514, captionHeight + wrapped + 25));

    // Placed by its top-right corner near the screen's bottom: moved up, same size.
    balloon.SetShowPosition(mhwpBottomRight);
    balloon.ShowHint(QPoint(screen.right() - 20, screen.bottom() - 5), mhcWarning, QStringLiteral("Внимание"),
                     QStringLiteral("Текст"), nullptr, 1000);
    EXPECT_EQ(balloon.geometry().bottom(), screen.bottom());
    // QRect::right() is the last column inside the balloon, so one more is the anchor's x: only
    // the vertical position was corrected.
    EXPECT_EQ(balloon.geometry().right() + 1, screen.right() - 20);
    EXPECT_EQ(balloon.height(), captionHeight + wrappedHeight(QStringLiteral("Текст"), 250) + 25);
    balloon.Done();
    EXPECT_FALSE(balloon.isVisible());
}

// A balloon at a control lies on the screen; where the control's window is
// wide enough it does not hang off the window's sides either (a box at the
// window's right edge gets its balloon moved left).
TEST(MsgHintWindow, ABalloonAtAControlStaysOverItsWindowAndOnTheScreen) {
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    const struct {
        const char* Name;
        QRect Window;
        QPoint Control; // in the window
        TMsgHintWindowPosition Position;
        bool InsideWindow;
    } cases[] = {
        {"a box at the window's right edge", {50, 50, 500, 300}, {380, 100}, mhwpBottomLeft, true},
        {"a box at the window's left edge, right-aligned", {50, 50, 500, 300}, {10, 100}, mhwpBottomRight, true},
        {"above a box at the window's right edge", {50, 50, 500, 300}, {380, 200}, mhwpTopLeft, true},
        {"a window running off the screen's right", {screen.right() - 200, 50, 500, 300}, {150, 100}, mhwpBottomLeft, false},
        {"a window at the screen's bottom", {50, screen.bottom() - 150, 500, 150}, {20, 110}, mhwpBottomLeft, true},
        {"above a box at the screen's top", {50, screen.top(), 500, 150}, {20, 5}, mhwpTopLeft, true},
        {"a window narrower than the balloon", {50, 50, 200, 200}, {100, 50}, mhwpBottomLeft, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        QWidget window;
        window.setGeometry(c.Window);
        QWidget control(&window);
        control.setGeometry(QRect(c.Control, QSize(100, 24)));
        window.show();
        TMsgHintWindow balloon;
        // These limits make the balloon 314 to 414 pixels wide: it fits over the windows 500 wide,
        // but not over the one of 200, where it is not moved to the window's sides.
        balloon.SetMinWidth(300);
        balloon.SetMaxWidth(400);
        balloon.SetShowPosition(c.Position);
        balloon.ShowHintAtControl(&control, mhcError, QStringLiteral("Ошибка"), QStringLiteral("Значение 'abc' не является числом!"),
                                  nullptr, 5000);
        const QRect shown = balloon.geometry();
        EXPECT_TRUE(screen.contains(shown)) << shown.x() << "," << shown.y() << " " << shown.width() << "x" << shown.height();
        // Not asked where the window leaves the screen, since the screen limit is applied last,
        // nor where the window is too narrow.
        if (c.InsideWindow) {
            EXPECT_GE(shown.left(), window.frameGeometry().left());
            EXPECT_LE(shown.right(), window.frameGeometry().right());
        }
        // Still next to its control: below or above it, or over it where the screen ends.
        const QRect at(control.mapToGlobal(QPoint(0, 0)), control.size());
        // Below, the gap of 4 puts the top at bottom() + 5, as bottom() is the control's last row.
        // Above, the 4 extra pixels of height fill the gap: for a control at y 300 and a size 80
        // high, the balloon starts at 216 and its last row is 299.
        EXPECT_TRUE(shown.top() == at.bottom() + 5 || shown.bottom() == at.top() - 1 || shown.bottom() == screen.bottom() ||
                    shown.top() == screen.top())
            << shown.top() << " " << at.top();
    }
}

TEST(MsgHintWindow, StripeDragsTheRestClicksAndRunsTheAction) {
    QAction action;
    int triggered = 0;
    QObject::connect(&action, &QAction::triggered, [&] { ++triggered; });
    // The QPointer shows at the end of the test that the balloon was freed.
    QPointer<TMsgHintWindow> balloon = new TMsgHintWindow();
    int done = 0, moved = 0;
    balloon->SetOnDone([&](TMsgHintWindow*) { ++done; });
    balloon->ShowHint(QPoint(50, 50), mhcInfo, QStringLiteral("Связь"), QStringLiteral("Блок подключен"), &action, 5000);
    // Set after ShowHint, because the first placement also goes through MoveTo and would be
    // counted as a move.
    balloon->SetOnMoved([&](TMsgHintWindow*) { ++moved; });

    // A click on the stripe neither closes nor runs anything.
    MouseClick(balloon, {4, 20});
    EXPECT_TRUE(balloon->isVisible());
    EXPECT_EQ(triggered, 0);
    // Dragging by the stripe moves it, stops the timer and tells the owner;
    // the owner's own moves do not count.
    MousePress(balloon, {4, 20});
    MouseMove(balloon, {34, 40});
    MouseRelease(balloon, {34, 40});
    // The grip is (4, 20) from the corner and the pointer goes to (84, 90) on the screen, so the
    // corner lands on (80, 70).
    EXPECT_EQ(balloon->pos(), QPoint(80, 70));
    EXPECT_FALSE(balloon->CloseTimerActive());
    EXPECT_EQ(moved, 1);
    balloon->BeginUpdate();
    balloon->MoveTo(QPoint(90, 90));
    balloon->EndUpdate();
    EXPECT_EQ(moved, 1);

    // At x 100 the click is off the stripe: it runs the action once and then Done, which reports
    // to OnDone.
    MouseClick(balloon, {100, 20});
    EXPECT_EQ(triggered, 1);
    EXPECT_EQ(done, 1);
    // Done has only queued the deletion, so the pointer turns null once the deferred deletes are
    // run.
    FlushDeletes();
    EXPECT_TRUE(balloon.isNull());

    // Without an action the click handler gets the balloon.
    TMsgHintWindow plain;
    TMsgHintWindow* clicked = nullptr;
    plain.SetOnActClick([&](TMsgHintWindow* aSender) { clicked = aSender; });
    plain.ShowHint(QPoint(50, 50), mhcInfo, QStringLiteral("А"), QStringLiteral("Б"), nullptr, 5000);
    MouseClick(&plain, {100, 20});
    EXPECT_EQ(clicked, &plain);
    EXPECT_FALSE(plain.isVisible()); // no OnDone: only hidden
}

TEST(MsgHintWindow, PaintsTheStripeInTheKindsColour) {
    const struct {
        TMsgHCode Code;
        TColor Stripe;
    } kinds[] = {{mhcInfo, RGBColor(0x00, 0x66, 0x99)}, {mhcWarning, RGBColor(0x99, 0x99, 0x00)},
                 {mhcError, RGBColor(0xCC, 0x00, 0x00)}, {mhcDebug, RGBColor(0x99, 0x99, 0x99)}};
    TMsgHintWindow balloon;
    for (const auto& k : kinds) {
        balloon.ShowHint(QPoint(0, 0), k.Code, QStringLiteral("Заголовок"), QStringLiteral("Текст"), nullptr, 5000);
        QImage image(balloon.size(), QImage::Format_RGB32);
        QPainter p(&image);
        // Paint accepts any painter, so the balloon is drawn into an image and its pixels can be
        // compared exactly.
        balloon.Paint(p);
        p.end();
        // The stripe covers columns 2 to 9 and rows 2 to height - 3, inside the frame; its two
        // opposite corners are checked here.
        EXPECT_EQ(QColorToTColor(image.pixelColor(2, 2)), k.Stripe);
        EXPECT_EQ(QColorToTColor(image.pixelColor(9, balloon.height() - 3)), k.Stripe);
        // Column 10 is the first past the stripe, and the last column belongs to the frame's dark
        // edge.
        EXPECT_EQ(QColorToTColor(image.pixelColor(10, balloon.height() / 2)), clWhite);
        EXPECT_EQ(QColorToTColor(image.pixelColor(balloon.width() - 1, balloon.height() / 2)), ColorToRGB(cl3DDkShadow));
    }
}
