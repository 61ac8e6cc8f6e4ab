/*
 * Exercises the notification window from both ends: through its interface, with texts sent by a
 * worker thread while the test pumps the main thread, and directly, comparing heights and colours
 * with figures worked out from the list's font and size. The first test follows one window from
 * its first text to its deletion. Its last part depends on the order of steps: a text is queued,
 * the owners let go, the queue runs, and only then is the deferred deletion delivered.
 */
#include "controls/formevents.h"

#include "controls/gfxgraphutils.h"
#include "foundation/mainthread.h"
#include "generics/collections/registrylookup.h"
#include "testing/pump.h"
#include "testing/widgetinput.h"

#include <QGuiApplication>
#include <QImage>
#include <QPointer>
#include <QListWidget>
#include <QPainter>
#include <QRegularExpression>
#include <QScreen>
#include <gtest/gtest.h>
#include <memory>
#include <thread>

using namespace dunel;

namespace {

// Counts how often a window is shown.
class TShowCounter : public QObject {
public:
    int Shows = 0;
    bool eventFilter(QObject*, QEvent* aEvent) override {
        if (aEvent->type() == QEvent::Show) ++Shows;
        // False passes the event on, so counting does not disturb the window.
        return false;
    }
};

} // namespace

TEST(FormEvents, TextsFromAWorkerThreadOpenTheWindowOnceAndAreShownOnce) {
    // The tab registers it; rule actions find it there.
    TInterfaceContainer registry;
    auto events = std::make_shared<TShowEvents>();
    Reg<IShowEvents>(registry, events);
    std::shared_ptr<IShowEvents> shown = Get<IShowEvents>(registry);
    TFormEvents* form = events->Form();
    TShowCounter counter;
    form->installEventFilter(&counter);
    EXPECT_EQ(form->windowTitle(), QStringLiteral("События (оповещения)"));

    // The copy of the pointer gives the worker a reference of its own while it calls.
    std::thread worker([shown] {
        shown->Info(QStringLiteral("Температура выше нормы"));
        shown->Info(QStringLiteral("Давление газа низкое"));
    });
    // Joined before any pumping, so both texts have been handed over by the time the main thread
    // takes up its queue.
    worker.join();
    ASSERT_TRUE(PumpUntil([&] { return form->isVisible(); }));
    // Waits until no show is pending, so that a second showing would still be counted.
    PumpUntil([&] { return !form->ShowPending(); });
    EXPECT_EQ(counter.Shows, 1);
    ASSERT_EQ(form->List()->count(), 2);
    const QRegularExpression line(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d\\|Температура выше нормы$"));
    EXPECT_TRUE(line.match(form->List()->item(0)->text()).hasMatch()) << form->List()->item(0)->text().toStdString();
    EXPECT_TRUE(form->List()->item(1)->text().endsWith(QStringLiteral("|Давление газа низкое")));

    // Two thirds of the work area's width, 1/1.7 of its height, centred.
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    // Division by 1.5 leaves thirds and division by 1.7 seventeenths, never an exact half, so
    // qRound agrees with the window's own rounding.
    const QSize size(qRound(area.width() / 1.5), qRound(area.height() / 1.7));
    EXPECT_EQ(form->size(), size);
    EXPECT_EQ(form->geometry().center(), QRect(area.topLeft(), size).translated(
                                             (area.width() - size.width()) / 2, (area.height() - size.height()) / 2)
                                             .center());

    // Any key hides it and hiding empties it.
    KeyPress(form->List(), Qt::Key_Space);
    EXPECT_FALSE(form->isVisible());
    EXPECT_EQ(form->List()->count(), 0);

    // A text queued after its window's owner has gone does nothing: the
    // queued step runs without touching the window, which goes with its
    // owner.
    const QPointer<TFormEvents> window = form;
    events->Info(QStringLiteral("поздно"));
    // The test's holders are shown, the registry and events. All must let go before the queue is
    // run, or the late text would be added after all.
    shown.reset();
    registry.Unreg(QString::fromLatin1(IShowEvents::InterfaceName));
    events.reset();
    EXPECT_GE(MainThread().ProcessPending(), 1);
    // The owner's deleteLater has only posted the deletion, so the window can still be examined
    // here; the deletion is delivered by hand further down.
    ASSERT_FALSE(window.isNull());
    EXPECT_EQ(window->List()->count(), 0);
    EXPECT_FALSE(window->isVisible());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(window.isNull());
}

TEST(FormEvents, LineHeightsAndShadingFollowTheListHeight) {
    TFormEvents form;
    form.resize(600, 500);
    form.AddEvent(QStringLiteral("одна строка"));
    // Three lines in all: CR LF counts as one break, and the part after the bar is neither
    // measured nor drawn.
    form.AddEvent(QStringLiteral("первая\r\nвторая\nтретья|не показывается"));
    form.ShowNow();
    QListWidget* list = form.List();
    const int m = qRound(list->viewport()->height() / 50.0);
    // The font is put together by hand, so the expected height does not come from the code under
    // test.
    QFont bold = list->font();
    bold.setPointSize(m);
    bold.setBold(true);
    const int y = QFontMetrics(bold).boundingRect(QStringLiteral("Y")).height();
    EXPECT_EQ(form.LineHeight(0), y + 2 * m);
    EXPECT_EQ(form.LineHeight(1), 3 * y + 2 * m);
    // The list's own layout must have given the row the height that LineHeight reports.
    EXPECT_EQ(list->visualItemRect(list->item(1)).height(), 3 * y + 2 * m);

    // Odd lines are a 7 % contrast shade of the list's colour; the margin stays.
    QImage image(200, 3 * y + 2 * m, QImage::Format_RGB32);
    QPainter p(&image);
    form.DrawLine(p, image.rect(), 1, false);
    p.end();
    const TColor base = QColorToTColor(list->palette().color(QPalette::Base));
    // Opposite corners lie in the margin, where no text is drawn, so they show the bare
    // background.
    EXPECT_EQ(QColorToTColor(image.pixelColor(0, 0)), GfxContrastColor(base, 7));
    EXPECT_EQ(QColorToTColor(image.pixelColor(199, 3 * y + 2 * m - 1)), GfxContrastColor(base, 7));
    // Losing the activation hides the window too.
    QEvent deactivate(QEvent::WindowDeactivate);
    // Sent by hand, so the check does not depend on another window taking the activation.
    QApplication::sendEvent(&form, &deactivate);
    EXPECT_FALSE(form.isVisible());
}
