#pragma once
// Modal results and the one way a modal dialog of ours is run. Every dialog
// runs through ExecModal, so a test can install a handler that drives the
// dialog (fills it, presses its buttons) instead of waiting for a user.
//
// The results keep the numbers of the platform they come from, since
// callers store and compare them as integers.

#include <QDialog>
#include <functional>

namespace dunel {

enum TModalResult : int {
    mrNone = 0,
    mrOk = 1,
    mrCancel = 2,
    mrAbort = 3,
    mrRetry = 4,
    mrIgnore = 5,
    mrYes = 6,
    mrNo = 7,
    mrClose = 8,
};

// Runs aDialog and returns its modal result.
using TModalHandler = std::function<int(QDialog& aDialog)>;

// Main thread. The handler when one is installed, else QDialog::exec.
int ExecModal(QDialog& aDialog);
// Installs aHandler (an empty one brings exec back); returns the previous.
TModalHandler SetModalHandler(TModalHandler aHandler);

} // namespace dunel
