/*
 * Builds the problem report dialog and runs its two slow jobs, saving a zip and mailing one, off
 * the main thread. Both jobs first copy the form's values and the options, then hand a closure to
 * one shared runner, which marks the window busy, runs the closure in the pool and queues the
 * outcome back to the main thread. A weak token held by the window ties that queued call to the
 * window's lifetime. Saving ends by closing the dialog with OK, while mailing has no finishing
 * step.
 */
#include "shell/logreportform.h"

#include "controls/filedialog.h"
#include "controls/modal.h"
#include "foundation/apppaths.h"
#include "foundation/datetime.h"
#include "foundation/format.h"
#include "foundation/guard.h"
#include "foundation/mainthread.h"
#include "foundation/threadpool.h"
#include "foundation/ui/guard.h"
#include "shell/sendmail.h"

#include <QDateEdit>
#include <QFile>
#include <QFileDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimeEdit>
#include <QVBoxLayout>

namespace dunel {

namespace {
const QString kLogReportModule = QStringLiteral("TFormLogReport");
}

TFormLogReport::TFormLogReport(QWidget* aOwner, TLogReportOptions aOptions) : QDialog(aOwner), fOptions(std::move(aOptions)) {
    setObjectName(QStringLiteral("TFormLogReport"));
    setWindowTitle(QStringLiteral("Формирование отчёта о работе программы"));
    if (fOptions.SendMailIniFileName.isEmpty()) fOptions.SendMailIniFileName = ProgramPath() + QStringLiteral("sendmail.ini");

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 12, 12, 12);
    fLabelHeader = new QLabel(QStringLiteral("Формирование отчёта о работе программы для отправки разработчикам.\n"
                                             "Пожалуйста, максимально подробно опишите возникшую проблему."),
                              this);
    fLabelHeader->setObjectName(QStringLiteral("LabelHeader"));
    fLabelHeader->setWordWrap(true);
    layout->addWidget(fLabelHeader);
    layout->addSpacing(8);

    auto* when = new QHBoxLayout();
    auto* label1 = new QLabel(QStringLiteral("Дата и время, когда возникла проблема:"), this);
    label1->setObjectName(QStringLiteral("Label1"));
    when->addWidget(label1);
    fDate = new QDateEdit(this);
    fDate->setObjectName(QStringLiteral("dtpDate"));
    fDate->setCalendarPopup(true);
    fDate->setDisplayFormat(QStringLiteral("dd.MM.yyyy"));
    fTime = new QTimeEdit(this);
    fTime->setObjectName(QStringLiteral("dtpTime"));
    fTime->setDisplayFormat(QStringLiteral("HH:mm:ss"));
    when->addWidget(fDate);
    when->addWidget(fTime);
    when->addStretch(1);
    layout->addLayout(when);
    layout->addSpacing(6);

    auto* label2 = new QLabel(QStringLiteral("Описание проблемы:"), this);
    label2->setObjectName(QStringLiteral("Label2"));
    layout->addWidget(label2);
    fMemo = new QPlainTextEdit(this);
    fMemo->setObjectName(QStringLiteral("MemoNote"));
    layout->addWidget(fMemo, 1);
    layout->addSpacing(6);

    auto* signature = new QHBoxLayout();
    auto* label3 = new QLabel(QStringLiteral("Подпись:"), this);
    label3->setObjectName(QStringLiteral("Label3"));
    signature->addWidget(label3);
    fName = new QLineEdit(this);
    fName->setObjectName(QStringLiteral("edName"));
    signature->addWidget(fName, 1);
    layout->addLayout(signature);

    fStatus = new QLabel(this);
    fStatus->setObjectName(QStringLiteral("StatusLabel"));
    layout->addWidget(fStatus);

    auto* buttons = new QHBoxLayout();
    fBtnSend = new QPushButton(QStringLiteral("Отправить отчёт"), this);
    fBtnSend->setObjectName(QStringLiteral("Button1"));
    fBtnOk = new QPushButton(QStringLiteral("Сохранить отчёт в файл"), this);
    fBtnOk->setObjectName(QStringLiteral("btnOk"));
    fBtnCancel = new QPushButton(QStringLiteral("Закрыть"), this);
    fBtnCancel->setObjectName(QStringLiteral("btnCancel"));
    // In a QDialog push buttons are auto-default, so Enter in the signature field would press one
    // of them. With this off, Enter there neither saves, sends nor closes.
    for (QPushButton* b : {fBtnSend, fBtnOk, fBtnCancel}) b->setAutoDefault(false);
    buttons->addWidget(fBtnSend);
    buttons->addStretch(1);
    buttons->addWidget(fBtnOk);
    buttons->addWidget(fBtnCancel);
    layout->addLayout(buttons);

    connect(fBtnOk, &QPushButton::clicked, this, Guarded([this](bool) { SaveReport(); }, kLogReportModule));
    connect(fBtnSend, &QPushButton::clicked, this, Guarded([this](bool) { SendReport(); }, kLogReportModule));
    connect(fBtnCancel, &QPushButton::clicked, this, Guarded([this](bool) { done(mrCancel); }, kLogReportModule));
    resize(560, 460);
}

// The token goes first, before the members and child widgets are destroyed, so a result still
// queued finds it expired and does not touch this window.
TFormLogReport::~TFormLogReport() { fAlive.reset(); }

// Reads the widgets, so call it on the main thread. The result holds plain values that a pool task
// can keep after the window has closed.
TLogReportInfo TFormLogReport::Info() const {
    return {.Date = fDate->date(), .Time = fTime->time(), .Signature = fName->text(), .Note = fMemo->toPlainText()};
}

// The signature is not cleared, so a second call on the same object still shows the name typed
// before.
bool TFormLogReport::Execute() {
    const QDateTime now = CurrentLocalQDateTime();
    fDate->setDate(now.date());
    fTime->setTime(now.time());
    fMemo->clear();
    fMemo->setFocus();
    return ExecModal(*this) == mrOk;
}

void TFormLogReport::SetBusy(bool aBusy, const QString& aStatus) {
    fBusy = aBusy;
    // The close button is left out on purpose: the user can leave while a report is being built or
    // sent. The task then runs on, and its result is dropped if the window has been destroyed.
    for (QPushButton* b : {fBtnSend, fBtnOk}) b->setEnabled(!aBusy);
    fStatus->setText(aStatus);
}

// The raw window pointer is used only inside the queued call, which is tied to the token; aWork
// must not touch the window, as it runs on a pool thread and may outlast it.
void TFormLogReport::RunWork(const QString& aStatus, std::function<void()> aWork, std::function<void()> aDone) {
    SetBusy(true, aStatus);
    const std::weak_ptr<const void> alive = fAlive;
    auto* self = this;
    TTask::Run([work = std::move(aWork), done = std::move(aDone), alive, self] {
        QString error;
        const bool ok = RunLogged(work, kLogReportModule, &error);
        MainThread().Queue(
            [self, ok, error, done] {
                self->SetBusy(false, {});
                // The failure crosses threads as text and is thrown again here, so the guard
                // reports it on the main thread. The busy state is already cleared by then, so the
                // user can try again after an error, and aDone, which may close the window, comes
                // last.
                RunGuarded([&] {
                    if (!ok) throw Exception(error);
                    if (done) done();
                }, kLogReportModule);
            },
            alive);
    });
}

void TFormLogReport::SaveReport() {
    // The method is public, so the disabled button alone would not stop a second report from
    // starting.
    if (fBusy) return;
    QFileDialog dialog(this, QStringLiteral("Сохранить отчёт"));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setNameFilter(QStringLiteral("Файлы архивов (*.zip)"));
    // A name typed without an extension gets one: "report" becomes "report.zip".
    dialog.setDefaultSuffix(QStringLiteral("zip"));
    PrepareFileDialog(dialog);
    if (ExecModal(dialog) != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return;
    const QString target = dialog.selectedFiles().front();
    const TLogReportInfo info = Info();
    const TLogReportFolders folders = fOptions.Folders;
    const TLogReportLimits limits = fOptions.Limits;
    auto* self = this;
    RunWork(QStringLiteral("Формирование отчёта..."),
            [info, folders, target, limits] { MakeReportZip(info, folders, target, CurrentLocalQDateTime(), limits); },
            [self] { self->done(mrOk); });
}

void TFormLogReport::SendReport() {
    if (fBusy) return;
    const TLogReportInfo info = Info();
    const TLogReportOptions options = fOptions;
    RunWork(QStringLiteral("Отправка отчёта..."), [info, options] {
        PrepareWorkFolder(options.Folders.Work);
        // One reading of the clock serves both the file name and the report, so they agree even if
        // midnight passes during the work.
        const QDateTime now = CurrentLocalQDateTime();
        const QString zip = ReportMailFileName(options.Folders.Work, now.date());
        // The path depends only on the work folder and the date, so a second report sent on the
        // same day gets the same name, and the earlier zip is removed first. When there is none,
        // remove returns false, which is ignored.
        QFile::remove(zip);
        MakeReportZip(info, options.Folders, zip, now, options.Limits);
        TLyxIdSendMail mail;
        mail.SetSendMailIniFileName(options.SendMailIniFileName);
        mail.SetCaFile(options.CaFile);
        mail.SendMail(LogReportSubject(info), info.Note, zip);
    }, nullptr);
}

} // namespace dunel
