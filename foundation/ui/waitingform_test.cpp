#include "foundation/ui/waitingform.h"

#include "foundation/interfacecontainer.h"
#include "foundation/mainthread.h"
#include "foundation/ui/formutils.h"
#include "testing/memorylogger.h"
#include "testing/exceptiontext.h"
#include "testing/lastwindow.h"
#include "testing/pump.h"
#include "testing/qstringprint.h"

#include <QLabel>
#include <QMainWindow>
#include <QProgressBar>
#include <QPushButton>
#include <gtest/gtest.h>

#include <thread>

using namespace dunel;

namespace {

class WaitingWindow : public ::testing::Test {
protected:
    void SetUp() override {
        fMain.setGeometry(100, 80, 800, 600);
        fMain.show();
        fWaiting = std::make_shared<TLyxWaiting>();
        fForm = fWaiting->Form();
    }
    // Long intervals: a test that waits for a timer shortens the one it needs.
    void LongIntervals() {
        fWaiting->SetStartInterval(60000);
        fWaiting->SetStopInterval(60000);
    }

    QMainWindow fMain;
    std::shared_ptr<TLyxWaiting> fWaiting;
    TLyxWaitingForm* fForm = nullptr;
};

} // namespace

TEST_F(WaitingWindow, LayoutAndTexts) {
    EXPECT_EQ(fWaiting->Caption(), QStringLiteral("Ожидание завершения операции"));
    EXPECT_EQ(fWaiting->StartInterval(), 300);
    EXPECT_EQ(fWaiting->StopInterval(), 300);
    EXPECT_EQ(fForm->size(), QSize(444, 118));
    EXPECT_EQ(fForm->DescriptionLabel()->geometry(), QRect(26, 21, 391, 48));
    EXPECT_EQ(fForm->ProgressBar()->geometry(), QRect(26, 75, 391, 18));
    EXPECT_EQ(fForm->CancelButton()->geometry(), QRect(343, 71, 74, 25));
    EXPECT_EQ(fForm->CancelButton()->text(), QStringLiteral("Прервать"));
    EXPECT_TRUE(fForm->CancelButton()->isHidden());

    fWaiting->Start(QStringLiteral("Получение данных из блока"), QStringLiteral("Чтение информации из блока..."),
                    [] { return false; }, true);
    EXPECT_EQ(fForm->windowTitle(), QStringLiteral("Получение данных из блока"));
    EXPECT_EQ(fWaiting->Description(), QStringLiteral("Чтение информации из блока..."));
    EXPECT_FALSE(fForm->CancelButton()->isHidden());
    EXPECT_EQ(fForm->ProgressBar()->width(), 312);
    EXPECT_TRUE(fForm->windowFlags().testFlag(Qt::WindowCloseButtonHint));
    EXPECT_TRUE(fForm->isVisible());

    fWaiting->SetOnUserBreak(nullptr);
    EXPECT_TRUE(fForm->CancelButton()->isHidden());
    EXPECT_EQ(fForm->ProgressBar()->width(), 391);
    EXPECT_FALSE(fForm->windowFlags().testFlag(Qt::WindowCloseButtonHint));
    EXPECT_TRUE(fForm->isVisible());
    // Centred on the main window.
    const QRect m = fMain.frameGeometry();
    EXPECT_EQ(fForm->pos(), QPoint((m.left() + m.x() + m.width()) / 2 - 444 / 2, (m.top() + m.y() + m.height()) / 2 - 118 / 2));
    ASSERT_NE(fForm->Backdrop(), nullptr);
    EXPECT_EQ(fForm->Backdrop()->geometry(), fMain.geometry());

    // An empty caption keeps the window's own.
    fWaiting->Start(QString(), QString(), nullptr, true);
    EXPECT_EQ(fWaiting->Caption(), QStringLiteral("Ожидание завершения операции"));
}

TEST_F(WaitingWindow, ShortOperationShowsNothing) {
    fWaiting->SetStartInterval(20);
    fWaiting->Start(QStringLiteral("c"), QStringLiteral("d"), nullptr, false);
    EXPECT_TRUE(fForm->ShowPending());
    fWaiting->Stop();
    EXPECT_FALSE(fForm->ShowPending());
    PumpFor(100);
    EXPECT_FALSE(fForm->isVisible());
    EXPECT_EQ(fForm->Backdrop(), nullptr);
}

TEST_F(WaitingWindow, ShownAfterTheStartIntervalHiddenAfterTheStopInterval) {
    fWaiting->SetStartInterval(1);
    fWaiting->SetStopInterval(1);
    fWaiting->Start(QStringLiteral("c"), QStringLiteral("d"), nullptr, false);
    EXPECT_FALSE(fForm->isVisible());
    ASSERT_TRUE(PumpUntil([&] { return fForm->isVisible(); }));
    EXPECT_NE(fForm->Backdrop(), nullptr);
    fWaiting->Stop();
    EXPECT_TRUE(fForm->isVisible());
    ASSERT_TRUE(PumpUntil([&] { return !fForm->isVisible(); }));
    EXPECT_EQ(fForm->Backdrop(), nullptr);
}

TEST_F(WaitingWindow, NestedOperationsKeepOneWindow) {
    LongIntervals();
    fWaiting->Start(QStringLiteral("outer"), QString(), nullptr, true);
    fWaiting->Start(QStringLiteral("inner"), QString(), nullptr, false);
    EXPECT_EQ(fForm->StartCount(), 2);
    fWaiting->Stop();
    EXPECT_EQ(fForm->StartCount(), 1);
    EXPECT_FALSE(fForm->HidePending());
    EXPECT_TRUE(fForm->isVisible());

    // The last Stop schedules the hide; a Start within the stop interval
    // cancels it and the window never goes away in between.
    fWaiting->Stop();
    EXPECT_TRUE(fForm->HidePending());
    fWaiting->Start(QStringLiteral("next"), QString(), nullptr, false);
    EXPECT_FALSE(fForm->HidePending());
    EXPECT_TRUE(fForm->isVisible());
    EXPECT_EQ(fForm->StartCount(), 1);

    fWaiting->SetStopInterval(0); // 0: hidden at once
    fWaiting->Stop();
    EXPECT_FALSE(fForm->isVisible());
    EXPECT_EQ(fForm->Backdrop(), nullptr);

    // A Stop without a Start leaves the count at 0 and does no harm.
    fWaiting->Stop();
    EXPECT_EQ(fForm->StartCount(), 0);
    EXPECT_FALSE(fForm->isVisible());
}

TEST_F(WaitingWindow, CancelAsksTheBreakFunction) {
    LongIntervals();
    int asked = 0;
    bool allow = false;
    fWaiting->Start(QStringLiteral("c"), QString(), [&] { ++asked; return allow; }, true);
    fForm->CancelButton()->click();
    EXPECT_EQ(asked, 1);
    EXPECT_TRUE(fForm->isVisible());

    allow = true;
    fForm->CancelButton()->click();
    EXPECT_EQ(asked, 2);
    EXPECT_FALSE(fForm->isVisible());
    EXPECT_EQ(fForm->Backdrop(), nullptr);
    // The operation still ends with its own Stop; the normal end does not
    // ask the break function.
    EXPECT_EQ(fForm->StartCount(), 1);
    fWaiting->SetStopInterval(0);
    fWaiting->Stop();
    EXPECT_EQ(fForm->StartCount(), 0);
    EXPECT_EQ(asked, 2);
}

TEST_F(WaitingWindow, AFailingBreakFunctionIsShownAndTheWindowStays) {
    LongIntervals();
    auto log = InstallMemoryLogger();
    QStringList shown;
    const TMessageBoxHandler previous = SetMessageBoxHandler([&](const TMessageBoxRequest& aRequest) {
        shown << aRequest.Text;
        return QMessageBox::Ok;
    });
    fWaiting->Start(QStringLiteral("c"), QString(), []() -> bool { throw EAbort(QStringLiteral("Прервать нельзя")); }, true);
    fForm->CancelButton()->click();
    EXPECT_TRUE(fForm->isVisible());
    EXPECT_EQ(shown, QStringList{QStringLiteral("Прервать нельзя")});
    EXPECT_TRUE(log->Contains(QStringLiteral("[Waiting] Прервать нельзя")));
    SetMessageBoxHandler(previous);
    RegisterLogger(nullptr);
    fWaiting->SetOnUserBreak(nullptr);
    fWaiting->SetStopInterval(0);
    fWaiting->Stop();
}

TEST_F(WaitingWindow, WithoutBreakFunctionTheUserCannotClose) {
    LongIntervals();
    fWaiting->Start(QStringLiteral("c"), QString(), nullptr, true);
    EXPECT_FALSE(fForm->close());
    EXPECT_TRUE(fForm->isVisible());
    fWaiting->SetStopInterval(0);
    fWaiting->Stop();
    EXPECT_FALSE(fForm->isVisible());
}

TEST_F(WaitingWindow, ProgressAndQueuedProgress) {
    QProgressBar* bar = fForm->ProgressBar();
    fWaiting->Progress(5, 10);
    EXPECT_EQ(bar->maximum(), 10);
    EXPECT_EQ(bar->value(), 5);
    fWaiting->Progress(15, 10);
    EXPECT_EQ(bar->value(), 10);
    fWaiting->Progress(0, -1);
    EXPECT_EQ(bar->minimum(), 0);
    EXPECT_EQ(bar->maximum(), 0); // the moving bar
    fWaiting->Progress(0, 0);
    EXPECT_NE(bar->maximum(), 0);
    EXPECT_EQ(bar->value(), 0);

    // From a worker the change waits for the main thread's queue.
    fWaiting->Progress(1, 10);
    std::thread worker([w = std::static_pointer_cast<ILyxWaiting>(fWaiting)] { w->QueueProgress(7, 20); });
    worker.join();
    EXPECT_EQ(bar->value(), 1);
    MainThread().ProcessPending();
    EXPECT_EQ(bar->maximum(), 20);
    EXPECT_EQ(bar->value(), 7);
    fWaiting->QueueProgress(3, 20); // on the main thread: at once
    EXPECT_EQ(bar->value(), 3);

    // Start on a hidden window begins with the moving bar.
    LongIntervals();
    fWaiting->Start(QStringLiteral("c"), QString(), nullptr, false);
    EXPECT_EQ(bar->maximum(), 0);
}

TEST_F(WaitingWindow, RegisteredService) {
    const QString missing = ExceptionText([] { GetWaiting(); });
    EXPECT_EQ(missing, QStringLiteral("EInterfaceNotFound:Interface \"ILyxWaiting\" not found!"));
    RegisterWaitingService();
    const std::shared_ptr<ILyxWaiting> w = GetWaiting();
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(GetWaiting(), w);
    UnregisterWaitingService();
    EXPECT_EQ(ExceptionText([] { GetWaiting(); }), missing);
}

// The main window closes while an operation's window is up (the program's
// close while a polling starts or a package is read): the program's last
// window has closed, whatever the waiting window still shows, and the
// event loop ends. The main window as the program's is (a plain top-level
// widget) and as a main window class.
TEST_F(WaitingWindow, UpWhenTheMainWindowClosesItKeepsNoProgramRunning) {
    fMain.hide();
    LongIntervals();
    for (const bool plain : {true, false}) {
        SCOPED_TRACE(plain ? "a plain widget" : "a main window");
        std::unique_ptr<QWidget> main = plain ? std::make_unique<QWidget>() : std::make_unique<QMainWindow>();
        main->setGeometry(100, 80, 800, 600);
        EXPECT_TRUE(CloseEndsTheProgram(*main, [&] {
            main->show();
            fWaiting->Start(QStringLiteral("Получение данных из блока"), QString(), nullptr, true);
        }, 10000));
        EXPECT_TRUE(fForm->isVisible());
        fWaiting->SetStopInterval(0);
        fWaiting->Stop();
    }
}
