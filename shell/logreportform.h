#pragma once
// The window "Формирование отчёта о работе программы": the user describes a
// problem (date and time it happened, the description, a signature), and
// the report zip (shell/logreport.h) is saved where the user chooses
// ("Сохранить отчёт в файл", which then closes the window with OK) or mailed
// to the developers ("Отправить отчёт", the window stays open).
//
// Building the zip and mailing it run in a pool task; the window shows what
// it is doing, keeps its buttons off meanwhile and stays responsive. A
// failure is shown in an error box. Results come back by a queued call that
// is dropped once the window is gone.
//
// Main thread only.

#include "shell/logreport.h"

#include <QDialog>
#include <functional>
#include <memory>

class QDateEdit;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTimeEdit;

namespace dunel {

struct TLogReportOptions {
    TLogReportFolders Folders = TLogReportFolders::Default();
    QString SendMailIniFileName;   // the program folder's "sendmail.ini" when empty
    QString CaFile;                // authorities for the mail server; the system's when empty
    TLogReportLimits Limits = {};
};

class TFormLogReport : public QDialog {
public:
    explicit TFormLogReport(QWidget* aOwner = nullptr, TLogReportOptions aOptions = {});
    ~TFormLogReport() override;

    // Sets both pickers to now, empties and focuses the description and
    // shows the window modally; true when it closed with OK (a saved report).
    bool Execute();

    // The button actions.
    void SaveReport();
    void SendReport();
    // A report is being built or sent.
    bool Busy() const { return fBusy; }
    TLogReportInfo Info() const;

    QLabel* LabelHeader() const { return fLabelHeader; }
    QDateEdit* dtpDate() const { return fDate; }
    QTimeEdit* dtpTime() const { return fTime; }
    QPlainTextEdit* MemoNote() const { return fMemo; }
    QLineEdit* edName() const { return fName; }
    QPushButton* btnOk() const { return fBtnOk; }
    QPushButton* btnCancel() const { return fBtnCancel; }
    QPushButton* Button1() const { return fBtnSend; }
    QLabel* StatusLabel() const { return fStatus; }

private:
    // Runs aWork in a pool task with the buttons off and aStatus shown; then
    // aDone on the main thread, or the error in a box.
    void RunWork(const QString& aStatus, std::function<void()> aWork, std::function<void()> aDone);
    void SetBusy(bool aBusy, const QString& aStatus);

    TLogReportOptions fOptions;
    QLabel* fLabelHeader;
    QDateEdit* fDate;
    QTimeEdit* fTime;
    QPlainTextEdit* fMemo;
    QLineEdit* fName;
    QPushButton* fBtnOk;
    QPushButton* fBtnCancel;
    QPushButton* fBtnSend;
    QLabel* fStatus;
    bool fBusy = false;
    std::shared_ptr<int> fAlive = std::make_shared<int>(0);
};

} // namespace dunel
