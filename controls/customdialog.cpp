/*
 * Runs modal dialogs that validate before closing, and builds their two standard layouts. Execute
 * prepares the dialog, shows it modally and calls AfterOk or AfterCancel by the result. OkClick
 * closes with mrOk only if validation leaves fDataValid set; otherwise it calls ReportInvalid,
 * which shows a message box in TCustomDialog and throws in TDialog. Both classes put a main panel
 * above a bottom button row.
 */
#include "controls/customdialog.h"

#include "controls/align.h"
#include "controls/gfxpanelex.h"
#include "foundation/exceptions.h"
#include "foundation/ui/formutils.h"
#include "foundation/ui/guard.h"

#include <QGuiApplication>
#include <QPushButton>
#include <QScreen>

namespace dunel {

namespace {

constexpr int kButtonPanelHeight = 44;
constexpr int kButtonWidth = 100;

} // namespace

TDialogBase::TDialogBase(QWidget* aOwner) : QDialog(aOwner) {}

void TDialogBase::DataValidMessageAdd(const QString& aStr) {
    // Separates messages with a carriage return, none before the first. Adding text does not
    // itself mark the data invalid; OkClick looks at fDataValid alone.
    if (!fDataValidMessage.isEmpty()) fDataValidMessage += QChar(13);
    fDataValidMessage += aStr;
}

bool TDialogBase::Execute() {
    BeforeExecute();
    UpdateControls();
    fExecuteResult = ExecModal(*this);
    if (fExecuteResult == mrOk)
        AfterOk();
    else if (fExecuteResult == mrCancel)
        AfterCancel();
    // Any result other than mrOk gives false, and one that is neither mrOk nor mrCancel runs no
    // hook.
    return fExecuteResult == mrOk;
}

void TDialogBase::OkClick() {
    if (!CanOk()) return;
    // Reset on each attempt, so an earlier failure does not block this one or leave its text
    // behind. With no handler the data counts as valid.
    fDataValid = true;
    fDataValidMessage.clear();
    if (fOnValidate) fOnValidate(this);
    if (fDataValid)
        done(mrOk);
    else
        ReportInvalid();
}

TCustomDialog::TCustomDialog(QWidget* aOwner) : TDialogBase(aOwner) {
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    fPanelButtons = new TGfxPanelEx(this);
    fPanelButtons->SetStyle(vpsGradient);
    fPanelButtons->SetGradientStart(clBtnShadow);
    fPanelButtons->resize(fPanelButtons->width(), kButtonPanelHeight);
    SetAlign(fPanelButtons, alBottom);
    fPanelMain = new TGfxPanelEx(this);
    SetAlign(fPanelMain, alClient);
    fBtnCancel = AddPanelButton(fPanelButtons, QStringLiteral("Отменить"), QMargins(6, 8, 8, 8));
    fBtnOk = AddPanelButton(fPanelButtons, QStringLiteral("Применить"), QMargins(0, 8, 0, 8));
    // Lets Enter press this button; AddPanelButton has turned auto-default off for both.
    fBtnOk->setDefault(true);
    connect(fBtnOk, &QPushButton::clicked, this, Guarded([this](bool) { OkClick(); }));
    connect(fBtnCancel, &QPushButton::clicked, this, Guarded([this](bool) { done(mrCancel); }));
    resize(420, 300);
}

void TCustomDialog::ReportInvalid() { ShowErrorBox(DataValidMessage(), QStringLiteral("Ошибка")); }

void TCustomDialog::showEvent(QShowEvent* aEvent) {
    // A dialog border: the user does not resize it.
    setFixedSize(size());
    TDialogBase::showEvent(aEvent);
}

TDialog::TDialog(QWidget* aOwner) : TDialogBase(aOwner) {
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint);
    fButtonsPanel = AddButtonPanel(this);
    SetPadding(fButtonsPanel, QMargins(10, 0, 10, 10));
    fMainPanel = new QWidget(this);
    SetAlign(fMainPanel, alClient);
    fCancelButton = AddPanelButton(fButtonsPanel, QStringLiteral("Отменить"), QMargins(6, 8, 0, 0));
    fOkButton = AddPanelButton(fButtonsPanel, QStringLiteral("Сохранить"), QMargins(0, 8, 0, 0));
    connect(fOkButton, &QPushButton::clicked, this, Guarded([this](bool) { OkClick(); }));
    connect(fCancelButton, &QPushButton::clicked, this, Guarded([this](bool) { done(mrCancel); }));
    resize(480, 360);
}

// Leaves through OkClick into the Guarded wrapper on the button's click, and the dialog stays
// open.
void TDialog::ReportInvalid() { throw Exception(DataValidMessage()); }

void CenterOnScreen(QWidget* aWindow) {
    QScreen* screen = aWindow->screen() ? aWindow->screen() : QGuiApplication::primaryScreen();
    if (!screen) return;
    const QRect area = screen->availableGeometry();
    // The size includes the window frame, which move() also positions. A 420 x 300 frame in a 1920
    // x 1040 area at the origin goes to (750, 370).
    const QSize size = aWindow->frameGeometry().size();
    aWindow->move(area.x() + (area.width() - size.width()) / 2, area.y() + (area.height() - size.height()) / 2);
}

QWidget* AddButtonPanel(QWidget* aForm) {
    auto* panel = new QWidget(aForm);
    panel->resize(panel->width(), kButtonPanelHeight);
    SetAlign(panel, alBottom);
    return panel;
}

QPushButton* AddPanelButton(QWidget* aPanel, const QString& aCaption, const QMargins& aMargins) {
    auto* button = new QPushButton(aCaption, aPanel);
    // Inside a QDialog push buttons are auto-default, so Enter would press whichever one has the
    // focus.
    button->setAutoDefault(false);
    button->resize(kButtonWidth, button->sizeHint().height());
    SetAlign(button, alRight);
    SetAlignMargins(button, aMargins);
    return button;
}

} // namespace dunel
