/*
 * Keeps the main thread's event loop turning while a closing program waits for disk work, and lets
 * the user or a time bound cut that wait short. The constructor hands Wait to MainThread() as its
 * long-wait function, so control comes here from waits begun elsewhere. Each turn of Wait looks at
 * the work, the deadline, the user's choice and the bound, then shows or refreshes the window. The
 * button and Bound end nothing themselves: they set fields that a turn of Wait acts on. Those
 * fields and the start of the first wait outlast a single wait; the window does not.
 */
#include "shell/closewait.h"

#include "foundation/format.h"
#include "foundation/logger.h"
#include "foundation/mainthread.h"
#include "foundation/quicklogger.h"
#include "foundation/ui/formutils.h"

#include <QCoreApplication>
#include <QDialog>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <unistd.h>

namespace dunel {

namespace {

const QString kCloseModule = QStringLiteral("Close");

// Steps of the wait: how often it looks again (the window meanwhile
// answers at once), and how often its text is told again.
constexpr int kTickMs = 20;
constexpr int kRefreshMs = 250;

// The close's window: closing it (its button, Esc) only points to the
// choice it offers.
class TCloseWaitWindow final : public QDialog {
public:
    TCloseWaitWindow(QWidget* aOwner, std::function<void()> aAsked) : QDialog(aOwner), fAsked(std::move(aAsked)) {}
    // QDialog::reject is not called, so the dialog stays visible. Esc and the title bar's close
    // button both come through here, and QDialog ignores a close event when the dialog is still
    // visible after reject.
    void reject() override { fAsked(); }

private:
    std::function<void()> fAsked;
};

// "«0001.d» (клиент VIN1, посещение 2024-03-05)" for a file of a client's
// visit, "«dunel.desktop.xml» (/home/…/dunel)" for another file, the text
// itself for other work.
QString WritingLine(const QString& aWhat) {
    const QFileInfo file(aWhat);
    if (!file.isAbsolute()) return aWhat;
    const QDir folder = file.dir();
    // Works upwards from the file: for /x/storage/VIN1/2024-03-05/0001.d the folder is 2024-03-05,
    // its parent gives the client VIN1, and the parent of that must be named "storage" for the
    // first form to apply.
    const QString client = QFileInfo(folder.absolutePath()).dir().dirName();
    const QFileInfo storage(QFileInfo(folder.absolutePath()).dir().absolutePath());
    if (storage.dir().dirName() == QStringLiteral("storage"))
        return Format(QStringLiteral("«%s» (клиент %s, посещение %s)"), {file.fileName(), client, folder.dirName()});
    if (QFileInfo(file.path()).fileName() == QStringLiteral("storage"))
        return Format(QStringLiteral("«%s» (клиент %s)"), {file.fileName(), folder.dirName()});
    return Format(QStringLiteral("«%s» (%s)"), {file.fileName(), QDir::toNativeSeparators(file.path())});
}

} // namespace

TCloseWait::TCloseWait(TCloseWaitOptions aOptions) : fOptions(std::move(aOptions)) {
    MainThread().SetLongWait([this](const std::function<bool()>& aDone, TClock::time_point aDeadline) { return Wait(aDone, aDeadline); },
                             fOptions.LongAfterMs);
    // A close waits on no question: what a step of it would have asked or
    // shown (an error) is logged and answered with no.
    fBoxes = SetMessageBoxHandler([](const TMessageBoxRequest& aRequest) {
        if (const auto log = FindLogger())
            log->Warn(QStringLiteral("Окно «%s» не показано: программа закрывается. %s"), {aRequest.Caption, aRequest.Text}, {kCloseModule});
        return QMessageBox::NoButton;
    });
}

// The long-wait function captures this, so it has to be taken out of MainThread() before the
// object is gone.
TCloseWait::~TCloseWait() {
    SetMessageBoxHandler(fBoxes);
    MainThread().SetLongWait({}, 0);
    fWindow.reset();
}

QDialog* TCloseWait::Window() const { return fWindow.get(); }

void TCloseWait::Bound(int aMs, const QString& aWhy) {
    const TClock::time_point bound = TClock::now() + std::chrono::milliseconds(aMs);
    // A bound can only move closer, and its reason stays with it: with 3 s left, a new call for 10
    // s changes neither the time nor the text.
    if (fBound && *fBound <= bound) return;
    fBound = bound;
    fBoundWhy = aWhy;
    if (fWindow) Refresh();
}

bool TCloseWait::Wait(const std::function<bool()>& aDone, TClock::time_point aDeadline) {
    // Set once and dated back by LongAfterMs, the time the wait had already run before it came
    // here. With 50 and 300 ms the window shows about 250 ms after the first entry; a later wait
    // counts from the same start.
    if (!fFirstWait) fFirstWait = TClock::now() - std::chrono::milliseconds(fOptions.LongAfterMs);
    // Qt's loop is woken to look again in steps, whatever else comes.
    QTimer tick;
    // WaitForMoreEvents below sleeps until an event comes, and work finished on another thread may
    // post none. The tick limits that sleep, so aDone and the deadlines are looked at again about
    // every 20 ms.
    tick.start(kTickMs);
    // The window goes with the wait: the close goes on without it (a
    // later wait shows it again at once).
    struct THide {
        std::unique_ptr<QDialog>& Window;
        QLabel*& Text;
        ~THide() {
            // The label is a child of the window and dies with it, so the pointer is cleared
            // first; Refresh takes a null fText as nothing to draw.
            Text = nullptr;
            Window.reset();
        }
    } hide{fWindow, fText};
    for (;;) {
        MainThread().ProcessPending();
        // Asked before the deadline, the choice and the bound, so work that is already finished
        // counts as done even when one of them has been reached.
        if (aDone()) return true;
        const TClock::time_point now = TClock::now();
        if (now >= aDeadline) return aDone();
        if (fEndChosen || (fBound && now >= *fBound)) {
            // End may return when EndNow is set. fEndChosen and fBound are not reset, so a later
            // wait that is not yet done ends on its first turn.
            End(fEndChosen ? QStringLiteral("выбрано «Закрыть, не дожидаясь»") : fBoundWhy);
            return aDone();
        }
        if (!fWindow && now - *fFirstWait >= std::chrono::milliseconds(fOptions.ShowAfterMs)) Show();
        if (fWindow && now - fRefreshed >= std::chrono::milliseconds(kRefreshMs)) Refresh();
        // Until its window shows, no key or click reaches a window that closes.
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents |
                                        (fWindow ? QEventLoop::AllEvents : QEventLoop::ExcludeUserInputEvents));
    }
}

void TCloseWait::Show() {
    auto* window = new TCloseWaitWindow(fOptions.Owner, [this] {
        fPointedToChoice = true;
        Refresh();
    });
    // fWindow owns the dialog although it also has a Qt parent, so the owner widget must outlive
    // the wait: a parent deletes its children.
    fWindow.reset(window);
    window->setObjectName(QStringLiteral("CloseWaitWindow"));
    window->setWindowTitle(QStringLiteral("Закрытие программы"));
    window->setWindowModality(Qt::ApplicationModal);
    auto* layout = new QVBoxLayout(window);
    fText = new QLabel(window);
    fText->setObjectName(QStringLiteral("CloseWaitText"));
    fText->setWordWrap(true);
    // Paths are shown letter for letter, never taken as rich text.
    fText->setTextFormat(Qt::PlainText);
    layout->addWidget(fText);
    auto* end = new QPushButton(QStringLiteral("Закрыть, не дожидаясь"), window);
    end->setObjectName(QStringLiteral("CloseWaitEndButton"));
    QObject::connect(end, &QPushButton::clicked, window, [this] { fEndChosen = true; });
    layout->addWidget(end, 0, Qt::AlignRight);
    Refresh();
    // Sized after Refresh, because the size hint depends on the text just set.
    window->resize(std::max(window->sizeHint().width(), 560), window->sizeHint().height());
    window->show();
    window->raise();
    window->activateWindow();
    if (const auto log = FindLogger())
        log->Info(QStringLiteral("Программа закрывается и ждёт записи на диск: %s"),
                  {fOptions.Writing ? fOptions.Writing().join(QStringLiteral(", ")) : QString()}, {kCloseModule});
}

void TCloseWait::Refresh() {
    fRefreshed = TClock::now();
    if (!fText) return;
    const int64_t seconds = fFirstWait ? std::chrono::duration_cast<std::chrono::seconds>(fRefreshed - *fFirstWait).count() : 0;
    QStringList lines;
    lines << Format(QStringLiteral("Программа закрывается и ждёт, пока на диск будет записано то, что она сохраняет (уже %d с):"), {seconds});
    const QStringList writing = fOptions.Writing ? fOptions.Writing() : QStringList();
    for (const QString& what : writing) lines << QStringLiteral("    ") + WritingLine(what);
    if (writing.isEmpty()) lines << QStringLiteral("    завершаются начатые записи файлов");
    lines << QString();
    lines << QStringLiteral("Диск отвечает медленно или не отвечает. Если закрыть программу, не дожидаясь, файлы, что не успели "
                            "записаться, останутся такими, какими были до этого, а запись измерения программа восстановит по её "
                            "журналу при следующем запуске.");
    if (fBound) {
        // Whole seconds, rounded down and held at 0 once the bound has passed: 4.9 s left reads as
        // 4.
        const int64_t left = std::max<int64_t>(0, std::chrono::duration_cast<std::chrono::seconds>(*fBound - fRefreshed).count());
        lines << Format(QStringLiteral("%s: программа закроется не позже чем через %d с, не дожидаясь записи."), {fBoundWhy, left});
    }
    if (fPointedToChoice)
        lines << QStringLiteral("Чтобы закрыть программу, не дожидаясь записи, нажмите «Закрыть, не дожидаясь».");
    fText->setText(lines.join(u'\n'));
}

void TCloseWait::End(const QString& aWhy) {
    if (fOptions.EndNow) {
        fOptions.EndNow(aWhy);
        return;
    }
    const QStringList writing = fOptions.Writing ? fOptions.Writing() : QStringList();
    if (const auto log = FindLogger())
        log->Warn(QStringLiteral("Программа закрыта, не дождавшись записи на диск (%s); не записано: %s"),
                  {aWhy, writing.join(QStringLiteral(", "))}, {kCloseModule});
    // _exit runs no static destructors or atexit handlers, so the logger has to be shut down
    // before it.
    ShutdownQuickLogger();
    ::_exit(0);
}

} // namespace dunel
