#pragma once
// The close's waits for the disk. Once the close has begun, a wait of the
// main thread that goes on (a recording's save, the desktop's write, the
// files the committing thread puts in place, a fold that stops) keeps the
// program's windows served instead of holding them: after ShowAfterMs a
// small window over the main window says which files are being written
// and for how long, and offers to close without waiting («Закрыть, не
// дожидаясь»). It is modal, so nothing else of the program is worked
// meanwhile; closing it only points to that choice. Nor does the close
// wait on a question or an error box of one of its steps: those are logged
// and answered with no. A second close signal bounds the wait (Bound), and
// the window says so. Closing without waiting ends the process at once
// with status 0, logged: what was not written is what a kill would leave
// (a recording's journal, folded back by the next start; every other file
// as it was before its save).
//
// Main thread only; made when the close begins (not once the display is
// gone) and kept to the close's end.

#include "foundation/ui/formutils.h"

#include <QString>
#include <QStringList>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QDialog;
class QLabel;
class QWidget;

namespace dunel {

struct TCloseWaitOptions {
    // The window's owner: the main window.
    QWidget* Owner = nullptr;
    // What is being written now: files (full paths), or other work said as it is.
    std::function<QStringList()> Writing;
    // Ends the process at once; aWhy is why. Unset: logged, the log
    // flushed, and the process ends with status 0.
    std::function<void(const QString& aWhy)> EndNow;
    // A wait is the close's after this long; its window shows after this
    // long of the close's waits.
    int LongAfterMs = 50;
    int ShowAfterMs = 300;
};

class TCloseWait {
public:
    explicit TCloseWait(TCloseWaitOptions aOptions);
    ~TCloseWait();
    TCloseWait(const TCloseWait&) = delete;
    TCloseWait& operator=(const TCloseWait&) = delete;

    // A second close or signal: the waits end within aMs from now (the
    // process then ends at once), and the window says why (aWhy).
    void Bound(int aMs, const QString& aWhy);
    // The window while it is shown, else null (tests).
    QDialog* Window() const;

private:
    using TClock = std::chrono::steady_clock;
    bool Wait(const std::function<bool()>& aDone, TClock::time_point aDeadline);
    void Show();
    void Refresh();
    // Ends the process (EndNow); returns only where EndNow does (tests).
    void End(const QString& aWhy);

    TCloseWaitOptions fOptions;
    std::optional<TClock::time_point> fFirstWait;
    std::optional<TClock::time_point> fBound;
    QString fBoundWhy;
    bool fEndChosen = false;
    bool fPointedToChoice = false;
    std::unique_ptr<QDialog> fWindow;
    TMessageBoxHandler fBoxes; // the one the close put aside
    QLabel* fText = nullptr;
    TClock::time_point fRefreshed;
};

} // namespace dunel
