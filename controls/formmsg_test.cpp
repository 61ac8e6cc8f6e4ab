#include "controls/formmsg.h"

#include "controls/linesview.h"
#include "controls/msghintwindow.h"
#include "testing/answers.h"
#include "testing/pictures.h"
#include "testing/manualtimer.h"
#include "testing/memorylogger.h"
#include "testing/pump.h"
#include "testing/widgetinput.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QMainWindow>
#include <QPainter>
#include <QScreen>
#include <QScrollBar>
#include <QToolButton>
#include <gtest/gtest.h>

using namespace dunel;

namespace {

// A main window with the message window's tool button near its top right.
struct TMainWithButton {
    QMainWindow Main;
    QToolButton* Button;
    TMainWithButton() {
        Main.setGeometry(0, 0, 800, 400);
        Button = new QToolButton(&Main);
        Button->setGeometry(700, 10, 80, 30);
        Main.show();
    }
};

void FlushDeletes() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

} // namespace

TEST(FormMsg, EveryMessageIsLoggedAndListedAndShownAsAsked) {
    TScopedMemoryLogger log;
    TTestAnswers answers;
    TFormMsg form;
    int changes = 0;
    form.SetOnChange([&](TFormMsg*) { ++changes; });

    // Hidden, balloons off, no near control: listed and logged, nothing shown.
    form.AddMsg(mhcInfo, QStringLiteral("Связь"), QStringLiteral("Порт открыт"), msmBalloon);
    EXPECT_EQ(form.LastBalloon(), nullptr);
    EXPECT_EQ(form.NearBalloon(), nullptr);
    // A debug message asked for as a dialog shows no box; a warning does.
    form.AddMsg(mhcDebug, QStringLiteral("Отладка"), QStringLiteral("x=1"), msmDialog);
    form.AddMsg(mhcWarning, QStringLiteral("Прошивка"), QStringLiteral("Файл изменён"), msmDialog);
    ASSERT_EQ(answers.Boxes().size(), 1u);
    EXPECT_EQ(answers.Boxes()[0].Icon, QMessageBox::Warning);
    EXPECT_EQ(answers.Boxes()[0].Caption, QStringLiteral("Прошивка"));
    EXPECT_EQ(answers.Boxes()[0].Text, QStringLiteral("Файл изменён"));
    EXPECT_FALSE(form.isVisible());

    EXPECT_EQ(log->Texts(etInfo), QStringList{QStringLiteral("Связь: Порт открыт")});
    EXPECT_EQ(log->Texts(etDebug), QStringList{QStringLiteral("Отладка: x=1")});
    EXPECT_EQ(log->Texts(etWarning), QStringList{QStringLiteral("Прошивка: Файл изменён")});
    // Newest first, in the history and in the list.
    ASSERT_EQ(form.TotalCount(), 3);
    EXPECT_EQ(form.History()[0].Caption, QStringLiteral("Прошивка"));
    EXPECT_EQ(form.History()[2].Code, mhcInfo);
    EXPECT_EQ(form.List()->Count(), 3);
    EXPECT_EQ(form.List()->CurrentRow(), 0);
    EXPECT_EQ(changes, 3);

    // A handler of its own replaces every way of showing, not the log.
    int handled = 0;
    form.SetOnAddMsg([&](QObject* aSender, TMsgHistoryItem& aItem) {
        EXPECT_EQ(aSender, &form);
        EXPECT_EQ(aItem.Caption, QStringLiteral("Ошибка"));
        ++handled;
    });
    form.AddMsg(mhcError, QStringLiteral("Ошибка"), QStringLiteral("Нет ответа"), msmDialog);
    form.AddMsg(mhcError, QStringLiteral("Ошибка"), QStringLiteral("Нет ответа"), msmShowForm);
    EXPECT_EQ(handled, 2);
    EXPECT_EQ(answers.Boxes().size(), 1u);
    EXPECT_FALSE(form.isVisible());
    EXPECT_EQ(log->Texts(etError).size(), 2);
    EXPECT_EQ(changes, 5);

    form.SetOnAddMsg({});
    form.AddMsg(mhcInfo, QStringLiteral("Окно"), QStringLiteral("Показать"), msmShowForm);
    EXPECT_TRUE(form.isVisible());
}

TEST(FormMsg, GlobalRoutinesReachTheWindowAndTheLogWithoutIt) {
    TScopedMemoryLogger log;
    TTestAnswers answers;
    // Before the window exists a message still reaches the log.
    AddErrorMsg(QStringLiteral("Запуск"), QStringLiteral("Нет конфигурации"), msmDialog);
    EXPECT_EQ(log->Texts(etError), QStringList{QStringLiteral("Запуск: Нет конфигурации")});
    EXPECT_TRUE(answers.Boxes().empty());
    {
        TFormMsg form;
        SetFormMsg(&form);
        AddInfoMsg(QStringLiteral("А"), QStringLiteral("1"), msmNone);
        AddWarningMsg(QStringLiteral("Б"), QStringLiteral("2"), msmNone);
        AddErrorMsg(QStringLiteral("В"), QStringLiteral("3"), msmNone);
        ASSERT_EQ(form.TotalCount(), 3);
        EXPECT_EQ(form.History()[0].Code, mhcError);
        EXPECT_EQ(form.History()[1].Code, mhcWarning);
        EXPECT_EQ(form.History()[2].Code, mhcInfo);
        EXPECT_EQ(FormMsg(), &form);
    }
    EXPECT_EQ(FormMsg(), nullptr);
    AddInfoMsg(QStringLiteral("После"), QStringLiteral("окна"), msmShowForm);
    EXPECT_TRUE(log->Contains(QStringLiteral("После: окна")));

    // Only Yes is true; the box offers Yes, No and Cancel.
    for (const auto& [answer, expected] : {std::pair{QMessageBox::Yes, true}, std::pair{QMessageBox::No, false},
                                           std::pair{QMessageBox::Cancel, false}}) {
        answers.QueueBox(answer);
        EXPECT_EQ(AskQuestion(QStringLiteral("Сохранить?"), QStringLiteral("Вопрос")), expected);
    }
    EXPECT_EQ(answers.Boxes().back().Icon, QMessageBox::Question);
    EXPECT_EQ(answers.Boxes().back().Buttons, QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
}

TEST(FormMsg, CaptionCountsWhatHasBeenDrawnAndTheWindowOpensBelowItsButton) {
    TScopedMemoryLogger log;
    TMainWithButton main;
    TFormMsg form;
    form.SetCallControl(main.Button);
    form.AddMsg(mhcInfo, QStringLiteral("Первое"), QStringLiteral("текст"), msmNone);
    form.AddMsg(mhcInfo, QStringLiteral("Второе"), QStringLiteral("текст"), msmNone);
    form.Execute();
    EXPECT_EQ(form.windowTitle(), QStringLiteral("Сообщения (всего: 2, не просмотрено: 2)"));
    // Below the button's left edge, moved left to stay on the screen.
    const QPoint below = main.Button->mapToGlobal(QPoint(0, main.Button->height() + 4));
    EXPECT_EQ(form.frameGeometry().top(), below.y());
    EXPECT_EQ(form.frameGeometry().right(), QGuiApplication::primaryScreen()->geometry().right());

    // Drawn lines become viewed a moment later.
    ASSERT_TRUE(PumpUntil([&] { return form.ViewedCount() == 2; }));
    form.hide();
    for (int i = 0; i < 3; ++i) form.AddMsg(mhcWarning, QStringLiteral("Ещё"), QString::number(i), msmNone);
    EXPECT_EQ(form.NotViewedCount(), 3);
    form.Execute();
    EXPECT_EQ(form.windowTitle(), QStringLiteral("Сообщения (всего: 5, не просмотрено: 3)"));

    // Turning elsewhere hides it, unless the user has moved it.
    QEvent deactivate(QEvent::WindowDeactivate);
    QApplication::sendEvent(&form, &deactivate);
    EXPECT_FALSE(form.isVisible());
    form.Execute();
    form.move(form.pos() - QPoint(20, 0));
    QApplication::sendEvent(&form, &deactivate);
    EXPECT_TRUE(form.isVisible());

    // The call control going away is forgotten.
    delete main.Button;
    EXPECT_EQ(form.CallControl(), nullptr);
}

TEST(FormMsg, ClickingALineCopiesItAndRunsItsAction) {
    TScopedMemoryLogger log;
    TFormMsg form;
    QAction action;
    int triggered = 0;
    QObject::connect(&action, &QAction::triggered, [&] { ++triggered; });
    form.AddMsg(mhcInfo, QStringLiteral("Без действия"), QStringLiteral("простой текст"), msmNone);
    form.AddMsg(mhcInfo, QStringLiteral("С действием"), QStringLiteral("открыть прошивку"), msmNone, &action);
    form.show();
    TLinesView* list = form.List();
    auto lineCentre = [&](int aRow) { return list->RowRect(aRow).center(); };
    // Line heights follow the wrapped description, never below the minimum.
    EXPECT_EQ(list->RowRect(0).height(), form.LineHeight(0, list->viewport()->width()));
    EXPECT_GE(form.LineHeight(0, list->viewport()->width()), TFormMsg::kMinItemHeight);

    MouseClick(list->viewport(), lineCentre(1));
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("простой текст"));
    EXPECT_TRUE(form.isVisible());
    EXPECT_EQ(triggered, 0);
    MouseClick(list->viewport(), lineCentre(0));
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("открыть прошивку"));
    EXPECT_FALSE(form.isVisible());
    EXPECT_EQ(triggered, 1);
}

TEST(FormMsg, CornerBalloonsStackBelowTheButtonAndCloseUp) {
    TScopedMemoryLogger log;
    TMainWithButton main;
    TFormMsg form;
    form.SetCallControl(main.Button);
    form.SetBalloonEnabled(true);
    int shownBalloons = 0;
    form.SetOnShowBalloon([&](QObject*, TMsgHistoryItem&) { ++shownBalloons; });
    std::vector<QPointer<TMsgHintWindow>> balloons;
    for (int i = 0; i < 3; ++i) {
        form.AddMsg(mhcInfo, QStringLiteral("Сообщение %1").arg(i), QStringLiteral("Текст"), msmBalloon);
        balloons.emplace_back(form.LastBalloon());
        ASSERT_TRUE(balloons.back());
        EXPECT_EQ(balloons.back()->CloseInterval(), TFormMsg::kBalloonInterval);
    }
    EXPECT_EQ(shownBalloons, 3);
    const QPoint corner = main.Button->mapToGlobal(QPoint(main.Button->width(), main.Button->height() + 4));
    EXPECT_EQ(balloons[0]->geometry().topRight() + QPoint(1, 0), corner);
    for (int i = 1; i < 3; ++i)
        EXPECT_EQ(balloons[size_t(i)]->geometry().topLeft(),
                  QPoint(balloons[size_t(i - 1)]->x(), balloons[size_t(i - 1)]->geometry().bottom() + 1));

    const int firstTop = balloons[0]->y();
    balloons[0]->Done();
    FlushDeletes();
    EXPECT_TRUE(balloons[0].isNull());
    EXPECT_EQ(balloons[1]->y(), firstTop);
    EXPECT_EQ(balloons[2]->y(), balloons[1]->geometry().bottom() + 1 + 4);
    EXPECT_TRUE(balloons[1]->CloseTimerActive());
    EXPECT_EQ(form.LastBalloon(), balloons[2]);

    // A balloon the user drags leaves the stack and stays; the next closes up.
    const int secondTop = balloons[1]->y();
    MousePress(balloons[1], {3, 10});
    MouseMove(balloons[1], {3, 200});
    MouseRelease(balloons[1], {3, 200});
    EXPECT_FALSE(balloons[1]->CloseTimerActive());
    EXPECT_EQ(balloons[2]->y(), secondTop);
    EXPECT_EQ(form.LastBalloon(), balloons[2]);

    // While the window is open, balloons are only for messages with a near control.
    form.show();
    form.AddMsg(mhcError, QStringLiteral("Поле"), QStringLiteral("Нужно число"), msmBalloon, nullptr, main.Button);
    TMsgHintWindow* near = form.NearBalloon();
    ASSERT_NE(near, nullptr);
    EXPECT_TRUE(near->isVisible());
    EXPECT_EQ(form.LastBalloon(), balloons[2]);
    form.AddMsg(mhcError, QStringLiteral("Ещё"), QStringLiteral("без поля"), msmBalloon);
    EXPECT_EQ(form.LastBalloon(), balloons[2]);
    EXPECT_EQ(shownBalloons, 4);
    balloons[1]->Done();
    FlushDeletes();
}

TEST(FormMsg, ABalloonNextToAControlKeepsClearOfTheCornerBalloons) {
    TScopedMemoryLogger log;
    TMainWithButton main;
    auto* field = new QLineEdit(&main.Main);
    field->setGeometry(20, 60, 140, 24);
    field->show();
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    TFormMsg form;
    form.SetCallControl(main.Button);
    form.SetBalloonEnabled(true);

    // Alone, it stands just below the field's left edge; near the screen's
    // edge it moves left as far as the screen needs.
    form.AddMsg(mhcError, QStringLiteral("Поле"), QStringLiteral("Нужно число"), msmBalloon, nullptr, main.Button);
    TMsgHintWindow* near = form.NearBalloon();
    ASSERT_NE(near, nullptr);
    EXPECT_EQ(near->y(), main.Button->mapToGlobal(QPoint(0, main.Button->height() + 4)).y());
    EXPECT_EQ(near->geometry().right(), screen.right());
    form.AddMsg(mhcError, QStringLiteral("Поле"), QStringLiteral("Нужно число"), msmBalloon, nullptr, field);
    EXPECT_EQ(near->pos(), field->mapToGlobal(QPoint(0, field->height() + 4)));
    near->Done();

    // With corner balloons open below the button, which its place would
    // cover, it stands where it covers none of them, on the screen.
    std::vector<QPointer<TMsgHintWindow>> stacked;
    for (int i = 0; i < 2; ++i) {
        form.AddMsg(mhcInfo, QStringLiteral("Сообщение %1").arg(i), QStringLiteral("Текст"), msmBalloon);
        stacked.emplace_back(form.LastBalloon());
    }
    ASSERT_TRUE(stacked[1]->geometry().intersects(QRect(near->geometry().topLeft(), near->size())));
    form.AddMsg(mhcError, QStringLiteral("Поле"), QStringLiteral("Нужно число"), msmBalloon, nullptr, field);
    ASSERT_TRUE(near->isVisible());
    EXPECT_TRUE(screen.contains(near->geometry()));
    for (const auto& b : stacked) EXPECT_FALSE(near->geometry().intersects(b->geometry()));

    // The screen as it shows them, the near balloon drawn last: the stripe
    // of every corner balloon still shows in its kind's colour.
    QImage picture(screen.size(), QImage::Format_RGB32);
    picture.fill(QColor(0x30, 0x50, 0x70));
    QPainter painter(&picture);
    painter.drawPixmap(main.Main.geometry().topLeft() - screen.topLeft(), main.Main.grab());
    for (TMsgHintWindow* balloon : {stacked[0].data(), stacked[1].data(), near})
        painter.drawPixmap(balloon->pos() - screen.topLeft(), balloon->grab());
    painter.end();
    SavePng(picture, PicturePath(QStringLiteral("balloons.png")));
    for (const auto& b : stacked)
        EXPECT_EQ(PixelAt(picture, b->pos() - screen.topLeft() + QPoint(5, b->height() / 2)), MsgKindColor(mhcInfo));
    EXPECT_EQ(PixelAt(picture, near->pos() - screen.topLeft() + QPoint(5, near->height() / 2)), MsgKindColor(mhcError));
    for (const auto& b : stacked) b->Done();
    FlushDeletes();
}

// A drawn line is marked by a timer of the window 100 ms later, once
// however often it is drawn; the window's timers go with it.
TEST(FormMsg, DrawnLinesAreMarkedViewedByTheWindowsOwnTimer) {
    TScopedMemoryLogger log;
    const auto timer = std::make_shared<TManualTimer>();
    auto form = std::make_unique<TFormMsg>(nullptr, timer);
    form->AddMsg(mhcInfo, QStringLiteral("Первое"), QStringLiteral("текст"), msmNone);
    form->AddMsg(mhcInfo, QStringLiteral("Второе"), QStringLiteral("текст"), msmNone);
    form->Execute();
    ASSERT_TRUE(PumpUntil([&] { return timer->Count() == 2; }));
    EXPECT_EQ(timer->Interval(QStringLiteral("viewed 1")), TFormMsg::kViewedDelayMs);
    EXPECT_EQ(form->ViewedCount(), 0);
    form->List()->viewport()->repaint();
    EXPECT_EQ(timer->Count(), 2);

    timer->Fire(QStringLiteral("viewed 1"));
    EXPECT_EQ(form->ViewedCount(), 1);
    timer->Fire(QStringLiteral("viewed 2"));
    EXPECT_EQ(form->ViewedCount(), 2);
    form->List()->viewport()->repaint();
    EXPECT_EQ(timer->Count(), 0);

    form->AddMsg(mhcInfo, QStringLiteral("Третье"), QStringLiteral("текст"), msmNone);
    form->List()->viewport()->repaint();
    EXPECT_EQ(timer->Count(QStringLiteral("viewed ")), 1);
    form.reset();
    EXPECT_EQ(timer->Count(), 0);
}

// Enough long messages for the list to scroll: at the window's default size
// each line is wrapped within the list's width, beside the scroll bar, and
// nothing scrolls sideways.
TEST(FormMsg, LinesWrapWithinTheListBesideItsScrollBar) {
    TFormMsg form;
    const QString text = QStringLiteral("Запись «0001» (клиент XTA210990D0000001, посещение 2024-03-05) не была сохранена до конца: "
                                        "программа была прервана. Запись восстановлена по её журналу: записей: 3067499, время "
                                        "записи: 154141,8 с.");
    for (int i = 0; i < 4; ++i) form.AddMsg(mhcInfo, QStringLiteral("Запись восстановлена"), text, msmShowForm);
    ASSERT_EQ(form.size(), QSize(533, 320));
    TLinesView* list = form.List();
    const auto fits = [&] {
        if (!list->verticalScrollBar()->isVisible()) return false;
        for (int row = 0; row < list->Count(); ++row)
            if (list->RowRect(row).right() >= list->viewport()->width()) return false;
        return true;
    };
    EXPECT_TRUE(PumpUntil(fits, 5000)) << list->RowRect(0).width() << " in " << list->viewport()->width();
    EXPECT_FALSE(list->horizontalScrollBar()->isVisible());
    SavePng(form.grab().toImage(), PicturePath(QStringLiteral("formmsg-wrapped.png")));
}

// A message costs the window the same whatever its history holds: it
// measures the wrapped text of the lines it shows, never of every line it
// keeps, at the show as at each new message (the window open, as a fold's
// notes keep it).
TEST(FormMsg, ANewMessageMeasuresOnlyTheLinesInView) {
    TScopedMemoryLogger log;
    const QString text = QStringLiteral("Запись «0001» (клиент XTA210990D0000001, посещение 2024-03-05) не была сохранена до "
                                        "конца: программа была прервана.\rЗапись восстановлена по её журналу.");
    const auto settle = [](TFormMsg& aForm) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        aForm.repaint();
        QCoreApplication::processEvents();
    };
    for (const int held : {10, 2000}) {
        SCOPED_TRACE(held);
        TFormMsg form;
        const int inView = form.height() / TFormMsg::kMinItemHeight + 2;
        for (int i = 0; i < held; ++i) form.AddMsg(mhcInfo, QStringLiteral("Запись восстановлена"), text, msmNone);
        int64_t before = form.LinesMeasured();
        form.show();
        settle(form);
        EXPECT_LE(form.LinesMeasured() - before, 2 * inView);
        for (int i = 0; i < 3; ++i) {
            before = form.LinesMeasured();
            form.AddMsg(mhcWarning, QStringLiteral("Ещё"), text, msmShowForm);
            settle(form);
            EXPECT_LE(form.LinesMeasured() - before, inView) << i;
        }
        EXPECT_EQ(form.TotalCount(), held + 3);
    }
}

namespace {

// The paints a widget takes.
class TPaintCount final : public QObject {
public:
    explicit TPaintCount(QWidget* aWidget) { aWidget->installEventFilter(this); }
    int Count = 0;

protected:
    bool eventFilter(QObject*, QEvent* aEvent) override {
        if (aEvent->type() == QEvent::Paint) ++Count;
        return false;
    }
};

// Every event a message leaves, served.
void Serve() {
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
}

} // namespace

// Notes that come one after another into the open window (a fold's, each
// served before the next) are drawn once a pause, not once a message: the
// first at once, those within the pause it starts together at its end. The
// window then looks as one that took them all before it opened; and after
// a quiet pause the next message is drawn at once again.
TEST(FormMsg, ABurstOfMessagesIsDrawnOnceAPauseNotOnceAMessage) {
    TScopedMemoryLogger log;
    const auto add = [](TFormMsg& aForm, int aIndex, TMsgShowMethod aShow = msmShowForm) {
        aForm.AddMsg(aIndex % 3 == 0 ? mhcWarning : mhcInfo, QStringLiteral("Запись восстановлена %1").arg(aIndex),
                     QStringLiteral("Запись «%1» (клиент XTA210990D0000001, посещение 2024-03-05) не была сохранена до конца: "
                                    "программа была прервана.\rЗапись восстановлена по её журналу.")
                         .arg(aIndex, 4, 16, QLatin1Char('0')),
                     aShow);
    };
    for (const int burst : {10, 300}) {
        SCOPED_TRACE(burst);
        const auto timer = std::make_shared<TManualTimer>();
        TFormMsg form(nullptr, timer);
        // Both windows alike whichever holds the focus, and at any moment.
        form.SetShowTime(false);
        form.List()->setFocusPolicy(Qt::NoFocus);
        form.show();
        Serve();
        TPaintCount paints(form.List()->viewport());
        add(form, 0);
        Serve();
        EXPECT_EQ(form.List()->Count(), 1);
        const int atOnce = paints.Count;
        EXPECT_GE(atOnce, 1);

        for (int i = 1; i <= burst; ++i) {
            add(form, i);
            Serve();
        }
        EXPECT_EQ(paints.Count, atOnce);
        EXPECT_EQ(form.TotalCount(), burst + 1);
        EXPECT_EQ(form.TotalCount() - form.List()->Count(), burst);
        ASSERT_TRUE(timer->Exists(QStringLiteral("list pause")));
        timer->Fire(QStringLiteral("list pause"));
        Serve();
        Serve();
        EXPECT_LE(paints.Count - atOnce, 2);
        EXPECT_EQ(form.List()->Count(), burst + 1);
        EXPECT_EQ(form.List()->CurrentRow(), 0);

        const auto shownAlike = std::make_shared<TManualTimer>();
        TFormMsg alike(nullptr, shownAlike);
        alike.SetShowTime(false);
        alike.List()->setFocusPolicy(Qt::NoFocus);
        for (int i = 0; i <= burst; ++i) add(alike, i, msmNone);
        alike.show();
        Serve();
        EXPECT_EQ(form.List()->verticalScrollBar()->value(), 0);
        EXPECT_EQ(alike.List()->verticalScrollBar()->value(), 0);
        const QImage shown = form.List()->viewport()->grab().toImage();
        EXPECT_TRUE(shown == alike.List()->viewport()->grab().toImage());
        if (burst == 10) SavePng(form.grab().toImage(), PicturePath(QStringLiteral("formmsg-burst.png")));

        // The pause that followed ends with nothing new: the next message
        // is drawn at once.
        ASSERT_TRUE(timer->Exists(QStringLiteral("list pause")));
        timer->Fire(QStringLiteral("list pause"));
        EXPECT_FALSE(timer->Exists(QStringLiteral("list pause")));
        const int quiet = paints.Count;
        add(form, burst + 1);
        Serve();
        EXPECT_GT(paints.Count, quiet);
        EXPECT_EQ(form.List()->Count(), form.TotalCount());
    }
}

// Far down a long history, lines measured only as they come into view
// still stand one under the other at their measured heights, and a key or
// a click reaches the line drawn where it lands: the oldest at the bottom
// after End, the newest on top after Home, the clicked one copied and
// selected. None of it lays the whole list out again.
TEST(FormMsg, DeepInALongHistoryEachLineStandsWhereItIsDrawn) {
    TScopedMemoryLogger log;
    TFormMsg form;
    for (int i = 0; i < 2000; ++i)
        form.AddMsg(mhcInfo, QStringLiteral("Сообщение %1").arg(i),
                    QStringLiteral("Строка %1 сообщения %2. ").arg(i % 7).repeated(1 + i % 9) +
                        (i % 4 == 0 ? QStringLiteral("\rВторой абзац.") : QString()),
                    msmNone);
    form.show();
    QCoreApplication::processEvents();
    TLinesView* list = form.List();
    QWidget* viewport = list->viewport();
    const int64_t relayouts = list->Relayouts(), measured = form.LinesMeasured();
    const auto linesInView = [&] {
        const int width = viewport->width();
        int row = list->indexAt(QPoint(1, 0)).row();
        EXPECT_GE(row, 0);
        for (int top = list->RowRect(row).top(); row < list->Count() && top < viewport->height(); ++row) {
            const QRect rect = list->RowRect(row);
            EXPECT_EQ(rect.top(), top) << row;
            EXPECT_EQ(rect.height(), form.LineHeight(row, width)) << row;
            top = rect.bottom() + 1;
        }
    };
    list->setFocus();
    KeyPress(list, Qt::Key_End);
    QCoreApplication::processEvents();
    EXPECT_EQ(list->CurrentRow(), 1999);
    EXPECT_EQ(list->RowRect(1999).bottom(), viewport->height() - 1);
    linesInView();

    KeyPress(list, Qt::Key_PageUp);
    KeyPress(list, Qt::Key_PageUp);
    QCoreApplication::processEvents();
    linesInView();
    const QPoint middle(40, viewport->height() / 2);
    const int row = list->indexAt(middle).row();
    ASSERT_GE(row, 0);
    MouseClick(viewport, middle);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), form.History()[row].Description);
    EXPECT_EQ(list->CurrentRow(), row);
    const QImage shown = viewport->grab().toImage();
    const QRect clicked = list->RowRect(row);
    EXPECT_EQ(PixelAt(shown, QPoint(clicked.right() - 3, std::max(0, clicked.top()) + 1)), RGBColor(0xE0, 0xE0, 0xE0));

    KeyPress(list, Qt::Key_Home);
    QCoreApplication::processEvents();
    EXPECT_EQ(list->CurrentRow(), 0);
    EXPECT_EQ(list->RowRect(0).top(), 0);
    linesInView();
    EXPECT_EQ(list->Relayouts(), relayouts);
    EXPECT_LT(form.LinesMeasured() - measured, 100);
}
