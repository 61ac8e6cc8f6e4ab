/*
 * Builds a dialog from a prompt, a list and a button panel and runs it modally for one pick. Each
 * entry lives in the list widget, with its value under Qt::UserRole, and the choice is read back
 * from there after the dialog has closed. Execute fits the height to the content before showing,
 * so the prompt and the entries must be set before it is called.
 */
#include "controls/formlistbox.h"

#include "controls/align.h"
#include "controls/customdialog.h"
#include "controls/modal.h"
#include "foundation/ui/guard.h"

#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QScreen>
#include <algorithm>

namespace dunel {

TFormListBox::TFormListBox(QWidget* aParent) : QDialog(aParent) {
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    fPrompt = new QLabel(this);
    fPrompt->setWordWrap(true);
    SetAlign(fPrompt, alTop);
    SetAlignMargins(fPrompt, QMargins(8, 8, 8, 4));
    fButtons = AddButtonPanel(this);
    fListBox = new QListWidget(this);
    SetAlign(fListBox, alClient);
    SetAlignMargins(fListBox, QMargins(8, 0, 8, 0));
    fBtnCancel = AddPanelButton(fButtons, QStringLiteral("Отменить"), QMargins(6, 8, 8, 8));
    fBtnOk = AddPanelButton(fButtons, QStringLiteral("Выбрать"), QMargins(0, 8, 0, 8));
    fBtnOk->setDefault(true);
    connect(fBtnOk, &QPushButton::clicked, this, Guarded([this](bool) { done(mrOk); }));
    connect(fBtnCancel, &QPushButton::clicked, this, Guarded([this](bool) { done(mrCancel); }));
    // Goes through the button, so a double click and a press take the same path.
    connect(fListBox, &QListWidget::itemDoubleClicked, this, Guarded([this](QListWidgetItem*) { fBtnOk->click(); }));
    resize(360, 320);
}

void TFormListBox::AddItem(const QString& aText, const QVariant& aObject) {
    // Naming the list as parent appends the item and gives the list its ownership.
    auto* item = new QListWidgetItem(aText, fListBox);
    item->setData(Qt::UserRole, aObject);
}

int TFormListBox::SelectedIndex() const { return fListBox->currentRow(); }

QVariant TFormListBox::SelectedObject() const {
    const QListWidgetItem* item = fListBox->currentItem();
    // An entry added without a value also gives an invalid QVariant; SelectedIndex tells that
    // apart from no selection.
    return item ? item->data(Qt::UserRole) : QVariant();
}

bool TFormListBox::Execute() {
    FitToContent();
    return ExecModal(*this) == mrOk;
}

void TFormListBox::FitToContent() {
    // As high as the prompt, the entries and the buttons need (an empty
    // band of list is no use), up to two thirds of the screen, beyond which
    // the list scrolls.
    const int rows = std::max(fListBox->count(), 1);
    // The first row's height is used for all rows; an empty list is given the room of one. Five
    // rows of 18 pixels with a frame of 1 need 92.
    const int rowHeight = fListBox->count() > 0 ? fListBox->sizeHintForRow(0) : fListBox->fontMetrics().height() + 4;
    const int list = rows * rowHeight + 2 * fListBox->frameWidth();
    const bool prompted = !fPrompt->text().isEmpty();
    fPrompt->setVisible(prompted);
    // The 16 are the prompt's side margins, 8 on each side; the 12 added below are its top and
    // bottom ones, 8 and 4.
    const int promptHeight = prompted ? fPrompt->heightForWidth(width() - 16) : 0;
    fPrompt->resize(fPrompt->width(), promptHeight);
    const int prompt = prompted ? promptHeight + 12 : 0;
    const QRect available = screen() ? screen()->availableGeometry() : QRect(0, 0, 1280, 800);
    resize(width(), std::min(prompt + list + fButtons->height(), available.height() * 2 / 3));
}

// Escape and the window's close button arrive here, so they too answer mrCancel.
void TFormListBox::reject() { done(mrCancel); }

void TFormListBox::showEvent(QShowEvent* aEvent) {
    CenterOnScreen(this);
    QDialog::showEvent(aEvent);
}

} // namespace dunel
