#include "shell/closewait.h"

#include "foundation/mainthread.h"
#include "testing/memorylogger.h"
#include "testing/pictures.h"
#include "testing/qstringprint.h"

#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QWidget>
#include <gtest/gtest.h>

using namespace dunel;

namespace {

const QString kDataFile = QStringLiteral("/home/master/.local/share/dunel/storage/XTA210990D0000001/2024-03-05/0001.d");

// The close's waits of one test: what it writes, and how it ended when it
// ended without waiting.
struct TCloseWaitCase {
    QWidget Owner;
    QStringList Ended;
    std::unique_ptr<TCloseWait> Wait;

    explicit TCloseWaitCase(int aShowAfterMs = 0) {
        TCloseWaitOptions options;
        options.Owner = &Owner;
        options.Writing = [] { return QStringList{kDataFile, QStringLiteral("останавливается восстановление записи по журналу")}; };
        options.EndNow = [this](const QString& aWhy) { Ended << aWhy; };
        options.LongAfterMs = 0;
        options.ShowAfterMs = aShowAfterMs;
        Wait = std::make_unique<TCloseWait>(std::move(options));
    }
    QString Text() const { return Wait->Window() ? Wait->Window()->findChild<QLabel*>(QStringLiteral("CloseWaitText"))->text() : QString(); }
};

// Runs aStep on the main thread, in the close's wait, once its window is up.
void OnceShown(TCloseWaitCase& aCase, std::function<void()> aStep) {
    auto* look = new QTimer(&aCase.Owner);
    QObject::connect(look, &QTimer::timeout, look, [&aCase, look, step = std::move(aStep)] {
        if (!aCase.Wait->Window()) return;
        look->stop();
        look->deleteLater();
        step();
    });
    look->start(10);
}

} // namespace

// A close's wait that goes on keeps the window's events served (a timer of
// the main thread fires in it) and shows what is being written and for how
// long, over the main window, modal, with the way to close without
// waiting; it goes when the wait ends.
TEST(CloseWait, AWaitThatGoesOnSaysWhatItWaitsForAndKeepsTheWindowServed) {
    const auto log = InstallMemoryLogger();
    TCloseWaitCase c;
    bool done = false;
    QString text;
    OnceShown(c, [&] {
        QDialog* window = c.Wait->Window();
        EXPECT_EQ(window->windowTitle(), QStringLiteral("Закрытие программы"));
        EXPECT_TRUE(window->isModal());
        EXPECT_TRUE(window->isVisible());
        EXPECT_EQ(window->parentWidget(), &c.Owner);
        const auto* end = window->findChild<QPushButton*>(QStringLiteral("CloseWaitEndButton"));
        ASSERT_NE(end, nullptr);
        EXPECT_EQ(end->text(), QStringLiteral("Закрыть, не дожидаясь"));
        text = c.Text();
#ifdef DUNEL_PICTURES_DIR
        SavePng(window->grab().toImage(), PicturePath(QStringLiteral("closewait.png")));
#endif
        done = true;
    });
    EXPECT_TRUE(MainThread().WaitServing([&] { return done; }, 60000));
    EXPECT_EQ(c.Wait->Window(), nullptr);
    EXPECT_TRUE(c.Ended.isEmpty());
    EXPECT_TRUE(text.startsWith(QStringLiteral("Программа закрывается и ждёт, пока на диск будет записано то, что она сохраняет (уже 0 с):")))
        << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("«0001.d» (клиент XTA210990D0000001, посещение 2024-03-05)")))
        << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("останавливается восстановление записи по журналу"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("запись измерения программа восстановит по её журналу при следующем запуске")))
        << text.toStdString();
    EXPECT_TRUE(log->Texts(etInfo).join(u'\n').contains(QStringLiteral("Программа закрывается и ждёт записи на диск: ") + kDataFile));
    RegisterLogger(nullptr);
}

// Closing the window (Esc, its title bar) only points to the choice; the
// button ends the program at once, whatever is still written.
TEST(CloseWait, OnlyTheChoiceEndsTheProgramWithoutWaiting) {
    TCloseWaitCase c;
    QString pointed;
    OnceShown(c, [&] {
        c.Wait->Window()->reject();
        EXPECT_TRUE(c.Wait->Window()->isVisible());
        pointed = c.Text();
        c.Wait->Window()->findChild<QPushButton*>(QStringLiteral("CloseWaitEndButton"))->click();
    });
    EXPECT_FALSE(MainThread().WaitServing([] { return false; }, 60000));
    EXPECT_TRUE(pointed.endsWith(QStringLiteral("Чтобы закрыть программу, не дожидаясь записи, нажмите «Закрыть, не дожидаясь».")))
        << pointed.toStdString();
    EXPECT_EQ(c.Ended, QStringList{QStringLiteral("выбрано «Закрыть, не дожидаясь»")});
    // The close's later waits end at once too.
    EXPECT_FALSE(MainThread().WaitServing([] { return false; }, 60000));
}

// A second close signal bounds the wait: the window says so, and the
// program ends without waiting when the bound is reached.
TEST(CloseWait, ASecondSignalBoundsTheWait) {
    TCloseWaitCase c;
    QString said;
    OnceShown(c, [&] {
        c.Wait->Bound(300, QStringLiteral("Получен повторный сигнал 15"));
        said = c.Text();
    });
    EXPECT_FALSE(MainThread().WaitServing([] { return false; }, 60000));
    EXPECT_TRUE(said.contains(QStringLiteral("Получен повторный сигнал 15: программа закроется не позже чем через ")))
        << said.toStdString();
    EXPECT_EQ(c.Ended, QStringList{QStringLiteral("Получен повторный сигнал 15")});
}

// A wait that ends soon shows nothing, and a thread's waits are never the
// close's.
TEST(CloseWait, AShortWaitShowsNothing) {
    TCloseWaitCase c(60000);
    bool done = false;
    bool shown = false;
    QTimer::singleShot(20, [&] {
        shown = c.Wait->Window() != nullptr;
        done = true;
    });
    EXPECT_TRUE(MainThread().WaitServing([&] { return done; }, 60000));
    EXPECT_FALSE(shown);
    EXPECT_TRUE(c.Ended.isEmpty());
}
