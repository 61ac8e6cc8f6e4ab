#pragma once
// Answers for widget tests, so no test ever waits for a user: while a
// TTestAnswers lives, every message box (foundation/ui/formutils.h) and
// every modal dialog run through ExecModal (controls/modal.h) is recorded
// and answered here. Earlier handlers come back when it goes.
//
//   TTestAnswers answers;
//   answers.QueueBox(QMessageBox::Yes);
//   answers.QueueDialog([](QDialog& d) { ClickOk(d); });
//
// A box takes the next queued answer, else Cancel, No or OK, whichever it
// offers first in that order. A dialog is shown without a modal loop (so it
// is laid out and painted) and the next queued script drives it; without a
// script it is rejected. A script that leaves the dialog open is a test
// failure: a real user would have been left waiting.

#include "controls/modal.h"
#include "foundation/ui/formutils.h"

#include <QDialog>
#include <deque>
#include <functional>
#include <gtest/gtest.h>
#include <vector>

namespace dunel {

class TTestAnswers {
public:
    using TScript = std::function<void(QDialog&)>;

    TTestAnswers() {
        fPreviousBox = SetMessageBoxHandler([this](const TMessageBoxRequest& aRequest) { return AnswerBox(aRequest); });
        fPreviousModal = SetModalHandler([this](QDialog& aDialog) { return RunDialog(aDialog); });
    }
    ~TTestAnswers() {
        SetMessageBoxHandler(std::move(fPreviousBox));
        SetModalHandler(std::move(fPreviousModal));
    }
    TTestAnswers(const TTestAnswers&) = delete;
    TTestAnswers& operator=(const TTestAnswers&) = delete;

    void QueueBox(QMessageBox::StandardButton aAnswer) { fBoxAnswers.push_back(aAnswer); }
    void QueueDialog(TScript aScript) { fScripts.push_back(std::move(aScript)); }

    // Every box asked for so far, in order.
    const std::vector<TMessageBoxRequest>& Boxes() const { return fBoxes; }
    // The window titles of the dialogs run so far, in order.
    const QStringList& Dialogs() const { return fDialogs; }
    void Clear() {
        fBoxes.clear();
        fDialogs.clear();
    }

private:
    QMessageBox::StandardButton AnswerBox(const TMessageBoxRequest& aRequest) {
        fBoxes.push_back(aRequest);
        if (!fBoxAnswers.empty()) {
            const QMessageBox::StandardButton answer = fBoxAnswers.front();
            fBoxAnswers.pop_front();
            return answer;
        }
        for (QMessageBox::StandardButton b : {QMessageBox::Cancel, QMessageBox::No, QMessageBox::Ok})
            if (aRequest.Buttons.testFlag(b)) return b;
        return QMessageBox::NoButton;
    }

    int RunDialog(QDialog& aDialog) {
        fDialogs << aDialog.windowTitle();
        bool finished = false;
        int result = mrNone;
        const QMetaObject::Connection c = QObject::connect(&aDialog, &QDialog::finished, [&](int aResult) {
            finished = true;
            result = aResult;
        });
        aDialog.show();
        if (!fScripts.empty()) {
            const TScript script = std::move(fScripts.front());
            fScripts.pop_front();
            script(aDialog);
            if (!finished) {
                ADD_FAILURE() << "The dialog \"" << aDialog.windowTitle().toStdString() << "\" was left open";
                aDialog.reject();
            }
        } else {
            aDialog.reject();
        }
        QObject::disconnect(c);
        return result;
    }

    TMessageBoxHandler fPreviousBox;
    TModalHandler fPreviousModal;
    std::deque<QMessageBox::StandardButton> fBoxAnswers;
    std::deque<TScript> fScripts;
    std::vector<TMessageBoxRequest> fBoxes;
    QStringList fDialogs;
};

} // namespace dunel
